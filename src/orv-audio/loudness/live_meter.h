#pragma once
/// The live loudness meter: the loudness of what the operator hears, fed
/// with the samples the audio player has played on the monitored channels.
/// It keeps momentary and short-term loudness (ITU-R BS.1770, EBU R128), the
/// gated integrated loudness, a loudness range, per-channel and highest true
/// peaks, the maxima reached and two minutes of short-term history.
///
/// Units: LUFS, LU and dBTP as 64-bit floats; a reading is absent until it
/// has a finite value. Owned and used by the user-interface thread only.

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "orv-audio/loudness/meter.h"
#include "orv-media/audio/channels.h"

namespace orv::audio::loudness {

/// What the meter shows.
struct LiveReadings {
    std::optional<double> momentary;      ///< After the last push.
    std::optional<double> short_term;     ///< After the last push.
    std::optional<double> integrated;     ///< Since creation or reset; survives seeks.
    std::optional<double> loudness_range; ///< Of the short-term values collected.
    std::optional<double> true_peak_max;  ///< Highest of any channel since creation or reset.
    std::optional<double> momentary_max;
    std::optional<double> short_term_max;
    /// Per channel, the true peak of the audio of the last push; minus
    /// infinity for silence.
    std::vector<double> channel_true_peaks;
    double measured_seconds = 0.0; ///< Audio fed since creation or reset.
};

class LiveMeter {
public:
    /// Entries of history: one short-term reading per 100 ms block, 2 minutes.
    static constexpr size_t kHistoryBlocks = 1200;

    /// A meter for the channels of a choice at `sample_rate` Hz. Never fails:
    /// a state the library refuses is simply absent, and the readings it
    /// would give stay absent.
    LiveMeter(std::span<const media::audio::ChoiceChannel> channels, uint32_t sample_rate);

    /// Feeds interleaved frames of `channels()` samples in the choice's order;
    /// `seek_count` is the player's count of seeks that came with them. A new
    /// count restarts the momentary and short-term measurement; a partial
    /// frame at the end is ignored.
    void push(std::span<const float> samples, uint64_t seek_count);

    /// Starts every reading, the history and the measured time afresh. The
    /// seek count last seen is kept.
    void reset();

    const LiveReadings& readings() const { return readings_; }
    /// Oldest first; absent where a block was silent.
    const std::deque<std::optional<double>>& history() const { return history_; }
    const std::vector<double>& range_values() const { return range_values_; }
    std::optional<uint64_t> key() const { return key_; }
    uint64_t channels() const { return channels_; }
    uint32_t sample_rate() const { return sample_rate_; }
    bool has_fast_state() const { return fast_.has_value(); }
    bool has_gated_state() const { return gated_.has_value(); }

private:
    void restart_fast_state();
    void feed(std::span<const float> frames);
    void complete_block();
    void read_fast_state();
    void read_gated_state(bool range_changed);

    std::optional<uint64_t> key_;
    LiveReadings readings_;
    std::optional<MeterState> fast_;  ///< Momentary, short-term, peaks; restarted on seeks.
    std::optional<MeterState> gated_; ///< Integrated and highest true peak.
    std::deque<std::optional<double>> history_;
    std::vector<double> range_values_;
    std::vector<double> push_peaks_; ///< Linear true peak per channel over the current push.
    uint64_t channels_;
    uint64_t block_length_; ///< 100 ms in frames, at least 1.
    uint64_t block_frames_ = 0;
    uint64_t frames_since_start_ = 0; ///< Since creation, reset or the last seek.
    uint32_t sample_rate_;
};

} // namespace orv::audio::loudness
