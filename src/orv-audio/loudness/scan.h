#pragma once
/// The whole-file loudness scan: decodes the audio of one choice from the
/// start of the file to its end on the background job "orv-loudness-scan",
/// as fast as decoding allows, and yields one `LoudnessResult` (EBU R128:
/// integrated loudness, loudness range, maxima, per-channel true peaks and
/// the short-term curve in 100 ms steps).
///
/// Threads: the job owns its decoder and measurement; it shares only the
/// published `ScanState` (behind the job's mutex) and the cancel flag with
/// the handle, which the user interface polls every frame.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lum-base/result.h"
#include "orv-audio/loudness/meter.h"
#include "orv-captions/jobs.h"
#include "orv-media/audio/channels.h"

namespace orv::audio::loudness {

/// One point of the short-term curve.
struct CurvePoint {
    double seconds;                   ///< End of the 100 ms block, from the start of the decoded audio.
    std::optional<double> short_term; ///< LUFS; absent when not finite.
    bool operator==(const CurvePoint&) const = default;
};

/// The measurement of a whole programme; immutable once built.
struct LoudnessResult {
    std::optional<double> integrated;     ///< LUFS; absent when no block passed the gates.
    std::optional<double> loudness_range; ///< LU; absent for less than 3 s of programme.
    std::optional<double> momentary_max;  ///< LUFS, at 100 ms block boundaries.
    std::optional<double> short_term_max; ///< LUFS, at 100 ms block boundaries.
    std::filesystem::path path;
    std::string choice_label;
    /// Per channel of the choice: role name, a blank, the entry's label ("LFE Track 4").
    std::vector<std::string> channel_labels;
    /// dBTP per channel (at least one); minus infinity for a silent channel.
    std::vector<double> channel_true_peaks;
    std::vector<CurvePoint> curve;
    double duration_seconds = 0.0; ///< Frames decoded over the sample rate.
};

struct ScanRunning {
    double progress = 0.0; ///< 0 to 1; stays 0 when the duration is unknown.
    bool operator==(const ScanRunning&) const = default;
};
struct ScanDone {
    std::shared_ptr<const LoudnessResult> result;
    bool operator==(const ScanDone&) const = default;
};
struct ScanFailed {
    std::string message;
    bool operator==(const ScanFailed&) const = default;
};
struct ScanCancelled {
    bool operator==(const ScanCancelled&) const = default;
};

/// What a scan has published: running, then exactly one of the others.
using ScanState = std::variant<ScanRunning, ScanDone, ScanFailed, ScanCancelled>;
using SharedScanState = captions::jobs::SharedState<ScanState>;

/// The handle of one scan. Dropping it cancels the scan, which stops at its
/// next decoded block; nothing waits for it.
class LoudnessScan {
public:
    LoudnessScan(std::shared_ptr<SharedScanState> state, captions::jobs::CancelFlag cancel);
    LoudnessScan(LoudnessScan&&) noexcept = default;
    LoudnessScan& operator=(LoudnessScan&& other) noexcept;
    LoudnessScan(const LoudnessScan&) = delete;
    LoudnessScan& operator=(const LoudnessScan&) = delete;
    ~LoudnessScan();

    /// A copy of the published state; a `ScanDone` shares the result.
    ScanState poll() const { return state_->snapshot(); }
    /// Asks the job to stop; its state turns `Cancelled` once it notices.
    void request_cancel() { cancel(); }

private:
    void cancel();

    std::shared_ptr<SharedScanState> state_;
    captions::jobs::CancelFlag cancel_;
};

/// Starts the scan of `choice` in the file at `path`. `duration` is the media
/// duration in seconds when known; it only drives the progress.
LoudnessScan start_scan(const std::filesystem::path& path, const media::audio::AudioChoice& choice,
                        std::optional<double> duration);

inline ScanState poll_scan(const LoudnessScan& scan)
{
    return scan.poll();
}

/// How `scan_file` ends.
using ScanOutcome = std::variant<LoudnessResult, ScanCancelled, ScanFailed>;

/// The measurement itself, on the caller's thread: writes progress into
/// `state` (when the duration is known and above 0) and checks `cancel`
/// after every decoded block.
ScanOutcome scan_file(const std::filesystem::path& path, const media::audio::AudioChoice& choice,
                      std::optional<double> duration, SharedScanState& state,
                      const std::atomic<bool>& cancel);

/// The body of the job: runs `scan_file` and publishes its outcome into
/// `state` once, as `ScanDone`, `ScanFailed` or `ScanCancelled`.
void scan_thread(const std::filesystem::path& path, const media::audio::AudioChoice& choice,
                 std::optional<double> duration, SharedScanState& state, const std::atomic<bool>& cancel);

/// The measuring half of the scan, fed with decoded blocks; exposed so that
/// the curve and the range can be checked without a file.
class ScanMeter {
public:
    /// Absent when the library refuses the channels or the rate.
    static std::optional<ScanMeter> create(const media::audio::AudioChoice& choice, uint32_t sample_rate);

    /// Adds interleaved frames in the choice's order; a trailing partial
    /// frame is ignored. Fails with the library's error text.
    lum::Result<void, std::string> add(std::span<const float> samples);
    /// Frames added so far.
    uint64_t frames() const { return total_; }
    /// The result for everything added.
    LoudnessResult finish(const std::filesystem::path& path) const;

private:
    ScanMeter(MeterState state, const media::audio::AudioChoice& choice, uint32_t sample_rate);
    void complete_block();
    /// Momentary and short-term loudness after the last complete block.
    std::pair<std::optional<double>, std::optional<double>> windows() const;

    /// Momentary (400 ms) and short-term (3 s) windows in 100 ms blocks.
    static constexpr size_t kMomentaryBlocks = 4;
    static constexpr size_t kShortTermBlocks = 30;

    MeterState state_;
    /// Energy of the last 30 blocks, oldest first from `next_energy_`; the
    /// windows are their means, as the library's own would be but without
    /// summing 3 s of samples at every block.
    std::array<double, kShortTermBlocks> energies_{};
    size_t next_energy_ = 0;
    std::string choice_label_;
    std::vector<std::string> channel_labels_;
    std::vector<CurvePoint> curve_;
    std::optional<double> momentary_max_;
    std::optional<double> short_term_max_;
    uint64_t channels_;
    uint64_t block_length_;
    uint64_t block_frames_ = 0;
    uint64_t total_ = 0;
    uint32_t sample_rate_;
};

} // namespace orv::audio::loudness
