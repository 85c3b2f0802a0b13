/*
 * Runs a whole-file scan as a background job and hands its outcome to a pollable handle.
 * `start_scan` creates the shared state and the cancel flag and spawns `scan_thread`, which calls
 * `scan_file` and publishes what it returns. `scan_file` feeds decoded chunks to a `ScanMeter`,
 * which cuts them into 100 ms blocks, adds a curve point per complete block and assembles the
 * result in `finish`. Job and handle each hold the state and the flag, so neither has to outlive
 * the other.
 */
#include "orv-audio/loudness/scan.h"

#include <algorithm>
#include <utility>

#include "orv-media/audio/decoder.h"
#include "orv-media/error.h"

namespace orv::audio::loudness {

namespace {

constexpr uint32_t kBlocksPerSecond = 10;
constexpr uint32_t kBlockMilliseconds = 1000 / kBlocksPerSecond;
/// The curve point of the block that ends at 3 s is the first whose
/// short-term window is filled with programme (EBU Tech 3342); the bound sits
/// just below 3 so that rounding of the frame count cannot drop it.
constexpr double kRangeStartSeconds = 2.999999999;

constexpr std::string_view kSetupFailed = "could not set up the loudness meter";

std::vector<std::string> channel_labels(const media::audio::AudioChoice& choice)
{
    std::vector<std::string> labels;
    labels.reserve(choice.channels.size());
    for (const auto& channel : choice.channels)
        labels.push_back(std::string(media::short_name(channel.role)) + " " + channel.label);
    return labels;
}

// With 4800-frame blocks at 48 kHz, the point at 2.9 s is left out and the one at 3.0 s is the
// first counted. A shorter programme gives an empty list and so no range.
std::optional<double> curve_range(std::span<const CurvePoint> curve)
{
    std::vector<double> values;
    for (const CurvePoint& point : curve) {
        if (point.seconds >= kRangeStartSeconds && point.short_term)
            values.push_back(*point.short_term);
    }
    return loudness_range(values);
}

// Takes the outcome by value so that the visitor can move the result out of it. Behind a shared
// pointer, the curve is not copied each time the state is polled.
ScanState published(ScanOutcome outcome)
{
    struct Publish {
        ScanState operator()(LoudnessResult& result) const
        {
            return ScanDone{std::make_shared<const LoudnessResult>(std::move(result))};
        }
        ScanState operator()(ScanCancelled& cancelled) const { return cancelled; }
        ScanState operator()(ScanFailed& failed) const { return std::move(failed); }
    };
    return std::visit(Publish{}, outcome);
}

} // namespace

std::optional<ScanMeter> ScanMeter::create(const media::audio::AudioChoice& choice, uint32_t sample_rate)
{
    auto state = new_meter(choice.channels, sample_rate, kScanMeasurements);
    if (!state)
        return std::nullopt;
    return ScanMeter(std::move(*state), choice, sample_rate);
}

// The lower bounds of 1 keep `add` from dividing by zero channels and from looping forever on
// pieces of zero frames. At 44100 Hz a block is 4410 frames.
ScanMeter::ScanMeter(MeterState state, const media::audio::AudioChoice& choice, uint32_t sample_rate)
    : state_(std::move(state)), choice_label_(choice.label), channel_labels_(channel_labels(choice)),
      channels_(std::max<uint64_t>(choice.channels.size(), 1)),
      block_length_(std::max<uint64_t>(sample_rate / kBlocksPerSecond, 1)), sample_rate_(sample_rate)
{
}

lum::Result<void, std::string> ScanMeter::add(std::span<const float> samples)
{
    samples = samples.first(samples.size() / channels_ * channels_);
    while (!samples.empty()) {
        // A piece never crosses a block boundary, because `complete_block` reads the loudness of
        // the last 100 ms added. With 4000 of 4800 frames filled, a chunk of 1024 frames is split
        // into 800, which complete the block, and 224, which begin the next.
        const uint64_t piece = std::min<uint64_t>(samples.size() / channels_, block_length_ - block_frames_);
        const auto piece_samples = samples.first(piece * channels_);
        // The counters below move only after the library has accepted the piece.
        TRY(state_.add_frames(piece_samples));
        samples = samples.subspan(piece_samples.size());
        total_ += piece;
        block_frames_ += piece;
        if (block_frames_ == block_length_)
            complete_block();
    }
    return {};
}

void ScanMeter::complete_block()
{
    block_frames_ = 0;
    // Stored as energy, since the windows are averages and LUFS values are logarithmic. The index
    // must advance before `windows` runs, which takes the slot just before `next_energy_` as the
    // newest.
    energies_[next_energy_] = loudness_to_energy(state_.window_loudness(kBlockMilliseconds));
    next_energy_ = (next_energy_ + 1) % kShortTermBlocks;
    const auto [momentary, short_term] = windows();
    // The first finite reading starts the maximum; a start at 0 would hide the usual negative
    // values.
    if (momentary)
        momentary_max_ = std::max(momentary_max_.value_or(*momentary), *momentary);
    if (short_term)
        short_term_max_ = std::max(short_term_max_.value_or(*short_term), *short_term);
    // `add` has already counted this block in `total_`, so the time is the block's end: 0.1 s for
    // the first 4800 frames at 48 kHz.
    curve_.push_back({static_cast<double>(total_) / sample_rate_, short_term});
}

std::pair<std::optional<double>, std::optional<double>> ScanMeter::windows() const
{
    // Before 3 s the windows are partly silence, as the library's are.
    double momentary = 0.0;
    double short_term = 0.0;
    for (size_t age = 0; age < kShortTermBlocks; ++age) {
        // Walks back from the newest block. Adding the ring size first keeps the unsigned index
        // from wrapping below zero: with `next_energy_` at 0, age 0 reads slot 29 and age 29 reads
        // slot 0.
        const double energy = energies_[(next_energy_ + kShortTermBlocks - 1 - age) % kShortTermBlocks];
        short_term += energy;
        if (age < kMomentaryBlocks)
            momentary += energy;
    }
    // The divisors stay fixed while the ring fills, and unfilled slots count as zero energy. After
    // one block the momentary value is therefore about 6 LU below that block's loudness and the
    // short-term value about 14.8 LU below.
    return {present_if_finite(energy_to_loudness(momentary / kMomentaryBlocks)),
            present_if_finite(energy_to_loudness(short_term / kShortTermBlocks))};
}

// A last block that is not full adds no curve point but still counts for the duration and the true
// peaks: 10.05 s at 48 kHz gives 100 points, the last at 10.0 s.
LoudnessResult ScanMeter::finish(const std::filesystem::path& path) const
{
    LoudnessResult result;
    result.integrated = present_if_finite(state_.integrated());
    result.loudness_range = curve_range(curve_);
    result.momentary_max = momentary_max_;
    result.short_term_max = short_term_max_;
    result.path = path;
    result.choice_label = choice_label_;
    result.channel_labels = channel_labels_;
    for (uint32_t c = 0; c < channels_; ++c)
        result.channel_true_peaks.push_back(peak_to_db(state_.true_peak(c)));
    result.curve = curve_;
    result.duration_seconds = static_cast<double>(total_) / std::max<uint32_t>(sample_rate_, 1);
    return result;
}

ScanOutcome scan_file(const std::filesystem::path& path, const media::audio::AudioChoice& choice,
                      std::optional<double> duration, SharedScanState& state, const std::atomic<bool>& cancel)
{
    auto decoder = media::audio::open_audio(path, choice);
    if (!decoder)
        return ScanFailed{media::to_string(decoder.error())};
    const uint32_t rate = decoder->sample_rate();
    auto meter = ScanMeter::create(choice, rate);
    if (!meter)
        return ScanFailed{std::string(kSetupFailed)};
    const bool reports_progress = duration && *duration > 0;
    for (;;) {
        auto chunk = media::audio::decode_packets(*decoder);
        if (!chunk)
            return ScanFailed{media::to_string(chunk.error())};
        if (!*chunk)
            break;
        // Checked after the end-of-file test, so a scan that has already decoded everything still
        // delivers its result. Relaxed order is enough because the flag carries no other data.
        if (cancel.load(std::memory_order_relaxed))
            return ScanCancelled{};
        if (auto added = meter->add((*chunk)->samples); !added)
            return ScanFailed{std::move(added).error()};
        if (reports_progress) {
            const double seconds = static_cast<double>(meter->frames()) / rate;
            // Capped because the decoded audio can run longer than the stated duration.
            state.publish(ScanRunning{std::min(seconds / *duration, 1.0)});
        }
    }
    return meter->finish(path);
}

void scan_thread(const std::filesystem::path& path, const media::audio::AudioChoice& choice,
                 std::optional<double> duration, SharedScanState& state, const std::atomic<bool>& cancel)
{
    // `scan_file` has returned before this publish, so no progress update can overwrite the final
    // state.
    state.publish(published(scan_file(path, choice, duration, state, cancel)));
}

LoudnessScan::LoudnessScan(std::shared_ptr<SharedScanState> state, captions::jobs::CancelFlag cancel)
    : state_(std::move(state)), cancel_(std::move(cancel))
{
}

// Cancels the scan held so far, which would otherwise run on with no handle to stop it. The
// self-assignment test keeps a handle from cancelling its own scan. `other` is left without a
// state and must not be polled.
LoudnessScan& LoudnessScan::operator=(LoudnessScan&& other) noexcept
{
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
        cancel_ = std::move(other.cancel_);
    }
    return *this;
}

LoudnessScan::~LoudnessScan()
{
    cancel();
}

void LoudnessScan::cancel()
{
    if (cancel_)
        cancel_->store(true, std::memory_order_relaxed);
}

LoudnessScan start_scan(const std::filesystem::path& path, const media::audio::AudioChoice& choice,
                        std::optional<double> duration)
{
    // Starts as running at progress 0, so the handle can be polled before the job has begun.
    auto state = std::make_shared<SharedScanState>(ScanRunning{});
    auto cancel = captions::jobs::make_cancel_flag();
    // Everything is captured by copy: the job may outlive the caller's `path` and `choice` as well
    // as the handle.
    captions::jobs::spawn(
        "orv-loudness-scan", "spawn loudness scan",
        [path, choice, duration, state, cancel] { scan_thread(path, choice, duration, *state, *cancel); });
    return LoudnessScan(std::move(state), std::move(cancel));
}

} // namespace orv::audio::loudness
