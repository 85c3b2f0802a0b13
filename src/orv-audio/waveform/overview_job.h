#pragma once
/// The background job that reads all the audio of a media file once, from
/// the first sample to the last, into a `WaveOverview` (overview.h).
///
/// The job runs on the thread "orv-waveform", the state's only writer. It
/// holds the write lock for one decoded block at a time and once at the end,
/// so readers (the user interface, every frame) see the waveform grow
/// between blocks. Dropping the `OverviewJob` cancels the job: the thread
/// notices before its next block, closes the open bins, marks the state
/// `Cancelled` and ends, releasing its reference to the state.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "lum-base/result.h"
#include "lum-base/rw_guarded.h"
#include "orv-audio/waveform/overview.h"
#include "orv-captions/jobs.h"
#include "orv-media/audio/channels.h"
#include "orv-media/audio/decoder.h"

namespace orv::audio::waveform {

using SharedOverview = std::shared_ptr<lum::RwGuarded<WaveOverview>>;

/// The handle of one overview job, held by the `Session` of the opened file.
class OverviewJob {
public:
    OverviewJob(std::filesystem::path path, media::audio::AudioChoice choice, SharedOverview state,
                captions::jobs::CancelFlag cancel);
    OverviewJob(OverviewJob&&) noexcept = default;
    OverviewJob& operator=(OverviewJob&& other) noexcept;
    OverviewJob(const OverviewJob&) = delete;
    OverviewJob& operator=(const OverviewJob&) = delete;
    /// Raises the cancel flag.
    ~OverviewJob();

    /// The file the job reads, for the detail job to open the same.
    const std::filesystem::path& path() const { return path_; }
    /// The channels analysed, for the detail job to decode the same.
    const media::audio::AudioChoice& choice() const { return choice_; }
    /// The shared state; take its read lock to look inside.
    const SharedOverview& state() const { return state_; }
    const captions::jobs::CancelFlag& cancel_flag() const { return cancel_; }

private:
    void cancel();

    std::filesystem::path path_;
    media::audio::AudioChoice choice_;
    SharedOverview state_;
    captions::jobs::CancelFlag cancel_;
};

/// The channels the overview analyses: the file's "All tracks" choice cut to
/// its first `kMaxChannels`. Nothing when the file has no audio channel; the
/// media error's text when it cannot be opened.
lum::Result<std::optional<media::audio::AudioChoice>, std::string>
overview_choice(const std::filesystem::path& path);

/// The shortest dropout in samples: rate × min_quiet_seconds rounded, at
/// least 1. Two frame durations of 25 fps at 48 kHz are 3840 samples.
uint64_t min_run_samples(uint32_t rate, double min_quiet_seconds);

/// Opens the file's audio and starts "orv-waveform" over it. `duration`
/// (seconds) serves only for the progress; `min_quiet_seconds` is the
/// shortest dropout worth reporting. Nothing when the file has no audio
/// channel; the media error's text, or the system's when the thread cannot
/// be started.
lum::Result<std::optional<OverviewJob>, std::string>
start_overview(const std::filesystem::path& path, std::optional<double> duration, double min_quiet_seconds);

/// The state a job starts from: one fresh channel per entry of `choice`,
/// `Running` (with progress 0 when a duration is known), nothing analysed.
WaveOverview new_overview(const media::audio::AudioChoice& choice, uint32_t rate, uint64_t min_run,
                          std::optional<double> duration);

/// The job's body, which "orv-waveform" runs: decodes every block into
/// `state` until the end, an error or `cancel`, then closes the open bins and
/// stores the final status. Runs on the caller's thread.
void run_overview(media::audio::AudioDecoder& decoder, std::optional<double> duration,
                  lum::RwGuarded<WaveOverview>& state, const std::atomic<bool>& cancel);

} // namespace orv::audio::waveform
