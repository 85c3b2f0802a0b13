#include "orv-audio/loudness/live_meter.h"

#include <algorithm>

namespace orv::audio::loudness {

namespace {

/// The history and the curve advance in blocks of 100 ms.
constexpr uint32_t kBlocksPerSecond = 10;
/// EBU Tech 3342: a short-term value enters the range only once its 3 s
/// window is filled with programme.
constexpr uint64_t kRangeWarmUpSeconds = 3;

/// Restarts a state; one that cannot be made anew is dropped.
void restart(std::optional<MeterState>& state)
{
    if (state && !state->reset())
        state.reset();
}

} // namespace

LiveMeter::LiveMeter(std::span<const media::audio::ChoiceChannel> channels, uint32_t sample_rate)
    : fast_(new_meter(channels, sample_rate, kFastMeasurements)),
      gated_(new_meter(channels, sample_rate, kGatedMeasurements)),
      channels_(std::max<uint64_t>(channels.size(), 1)),
      block_length_(std::max<uint64_t>(sample_rate / kBlocksPerSecond, 1)), sample_rate_(sample_rate)
{
    push_peaks_.assign(channels_, 0.0);
}

void LiveMeter::push(std::span<const float> samples, uint64_t seek_count)
{
    if (key_ != seek_count) {
        // After a seek the windows must not mix audio from both sides of it.
        key_ = seek_count;
        restart(fast_);
        block_frames_ = 0;
        frames_since_start_ = 0;
    }
    if (samples.size() < channels_)
        return;
    const uint64_t frames = samples.size() / channels_;
    const size_t range_size = range_values_.size();
    feed(samples.first(frames * channels_));
    readings_.measured_seconds += static_cast<double>(frames) / std::max<uint32_t>(sample_rate_, 1);
    if (fast_)
        read_fast_state();
    if (gated_)
        read_gated_state(range_values_.size() != range_size);
}

void LiveMeter::feed(std::span<const float> samples)
{
    std::fill(push_peaks_.begin(), push_peaks_.end(), 0.0);
    while (!samples.empty()) {
        const uint64_t left = samples.size() / channels_;
        const uint64_t piece = std::min(left, block_length_ - block_frames_);
        const auto piece_samples = samples.first(piece * channels_);
        if (fast_) {
            // Whole frames of the configured count are never refused.
            (void)fast_->add_frames(piece_samples);
            for (uint32_t c = 0; c < push_peaks_.size(); ++c)
                push_peaks_[c] = std::max(push_peaks_[c], fast_->last_true_peak(c));
        }
        if (gated_)
            (void)gated_->add_frames(piece_samples);
        samples = samples.subspan(piece_samples.size());
        block_frames_ += piece;
        frames_since_start_ += piece;
        if (block_frames_ == block_length_)
            complete_block();
    }
}

void LiveMeter::complete_block()
{
    block_frames_ = 0;
    const std::optional<double> short_term = fast_ ? present_if_finite(fast_->short_term()) : std::nullopt;
    history_.push_back(short_term);
    if (short_term && frames_since_start_ >= kRangeWarmUpSeconds * sample_rate_)
        range_values_.push_back(*short_term);
    if (history_.size() > kHistoryBlocks)
        history_.pop_front();
}

void LiveMeter::read_fast_state()
{
    readings_.momentary = present_if_finite(fast_->momentary());
    readings_.short_term = present_if_finite(fast_->short_term());
    readings_.channel_true_peaks.resize(channels_);
    for (size_t c = 0; c < channels_; ++c)
        readings_.channel_true_peaks[c] = peak_to_db(push_peaks_[c]);
    if (readings_.momentary)
        readings_.momentary_max =
            std::max(readings_.momentary_max.value_or(*readings_.momentary), *readings_.momentary);
    if (readings_.short_term)
        readings_.short_term_max =
            std::max(readings_.short_term_max.value_or(*readings_.short_term), *readings_.short_term);
}

void LiveMeter::read_gated_state(bool range_changed)
{
    readings_.integrated = present_if_finite(gated_->integrated());
    // The range changes only with its values; sorting them again for every
    // push would cost more the longer the operator listens.
    if (range_changed)
        readings_.loudness_range = loudness_range(range_values_);
    double highest = 0.0;
    for (uint32_t c = 0; c < gated_->channels(); ++c)
        highest = std::max(highest, gated_->true_peak(c));
    readings_.true_peak_max = highest > 0 ? std::optional<double>(peak_to_db(highest)) : std::nullopt;
}

void LiveMeter::reset()
{
    restart(fast_);
    restart(gated_);
    readings_ = LiveReadings{};
    history_.clear();
    range_values_.clear();
    block_frames_ = 0;
    frames_since_start_ = 0;
}

} // namespace orv::audio::loudness
