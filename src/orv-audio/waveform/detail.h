#pragma once
/// Single samples for a waveform zoomed in below one level-0 bin per pixel
/// column: the job decodes the visible stretch on demand, with its own
/// decoder over the overview's channels, and the timeline draws the minimum
/// and maximum sample of every column.
///
/// Positions are the overview's (levels.h): sample indexes from the first
/// decoded sample, position p at the overview's start_time + p / rate.
///
/// Threads: the user interface calls `request_detail`, `detail_result` and
/// `detail_columns`; the thread "orv-wave-detail" serves the windows, the
/// newest pending one winning. It decodes without holding any lock and
/// holds the result slot's mutex only to replace the result. Dropping the
/// `DetailJob` closes its channel: the thread finishes the window it is
/// serving and ends at its next wait.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "lum-base/channel.h"
#include "orv-captions/jobs.h"
#include "orv-media/audio/channels.h"
#include "orv-media/audio/decoder.h"

namespace orv::audio::waveform {

/// The most samples per channel decoded for one window.
inline constexpr uint64_t kMaxDetailSamples = 192000;

/// A stretch of positions to decode, end exclusive.
struct DetailWindow {
    uint64_t start = 0;
    uint64_t end = 0;
    bool operator==(const DetailWindow&) const = default;
};

struct DetailResult {
    /// One list per channel of the decoder (at least one), all of one length,
    /// in the order of the audio choice.
    std::vector<std::vector<float>> channels;
    uint64_t start = 0; ///< The position of the first sample of every list.

    /// Whether the samples from `first` to `last` (exclusive) are all here.
    bool covers(uint64_t first, uint64_t last) const;
};

struct SampleRange {
    float min = 0.0f;
    float max = 0.0f;
    bool operator==(const SampleRange&) const = default;
};

/// One pixel column of a detail drawing: the sample range to draw, or nothing.
using DetailColumn = std::optional<SampleRange>;

/// The last result published: shared and never changed once published, so
/// that a poll every frame copies a reference, not up to 192000 samples a
/// channel.
using DetailSlot = captions::jobs::SharedState<std::shared_ptr<const DetailResult>>;

/// How far the thread has got with the windows sent to it, written by the
/// thread and read by the user interface.
struct DetailProgress {
    /// Windows taken and finished: published, dropped after a failed seek,
    /// or superseded by a newer one.
    std::atomic<uint64_t> answered{0};
    /// The thread has ended (its file could not be opened, or the handle
    /// went): nothing sent is answered any more.
    std::atomic<bool> ended{false};
};

/// The handle of one detail job, held by the `Session` of the opened file.
class DetailJob {
public:
    DetailJob(lum::Sender<DetailWindow> requests, std::shared_ptr<DetailSlot> result,
              std::shared_ptr<DetailProgress> progress = std::make_shared<DetailProgress>());

    /// The result slot; the thread holds another share until it ends.
    const std::shared_ptr<DetailSlot>& slot() const { return result_; }

private:
    friend void request_detail(DetailJob& job, uint64_t first, uint64_t last);
    friend bool detail_awaited(const DetailJob& job);

    struct LastWindow {
        std::mutex mutex;
        std::optional<DetailWindow> window;
        uint64_t sent = 0; ///< Windows the thread was given.
    };

    lum::Sender<DetailWindow> requests_;
    std::shared_ptr<DetailSlot> result_;
    std::shared_ptr<DetailProgress> progress_;
    std::unique_ptr<LastWindow> last_ = std::make_unique<LastWindow>();
};

/// Starts "orv-wave-detail" over the file's `choice` with the overview's
/// start time (seconds) and rate (Hz). The handle is returned even when the
/// thread cannot be started; such a job never publishes a result.
DetailJob start_detail(const std::filesystem::path& path, const media::audio::AudioChoice& choice,
                       double start_time, uint32_t rate);

/// The window that serves the visible stretch first..last (exclusive):
/// twice its length, centred on it and not before 0, at most
/// `kMaxDetailSamples` long.
DetailWindow widen_request(uint64_t first, uint64_t last);

/// Asks for the samples of the visible stretch, widened by `widen_request`,
/// unless the last window sent already contains it. Never waits.
void request_detail(DetailJob& job, uint64_t first, uint64_t last);

/// The last result published, or null while there is none.
std::shared_ptr<const DetailResult> detail_result(const DetailJob& job);

/// Whether an answer is still to come: a window was sent that the thread,
/// still running, has not finished. Once this is false the slot holds all
/// there will be for the windows sent so far, whether or not it covers
/// them (a failed seek, the end of the audio, a decoder that landed late),
/// so a caller waiting for detail can stop looking.
bool detail_awaited(const DetailJob& job);

/// Exactly `columns` columns of one channel, column i covering
/// left + i · samples_per_column onwards; each valid column holds at least
/// one sample. NaN samples are ignored. A column outside the result, or any
/// column of a channel the result does not have, is empty.
std::vector<DetailColumn> detail_columns(const DetailResult& result, size_t channel, double left,
                                         double samples_per_column, size_t columns);
/// The same into `out`, one column per element, for callers that draw every
/// frame and keep their buffer.
void detail_columns(const DetailResult& result, size_t channel, double left, double samples_per_column,
                    std::span<DetailColumn> out);

/// Decodes the samples of `window` after a seek to it: at most
/// `kMaxDetailSamples` per channel, fewer at the end of the audio or at a
/// decoding error. The result's start is where the first block landed.
/// The body of "orv-wave-detail" for one window; runs on the caller's thread.
std::optional<DetailResult> read_window(media::audio::AudioDecoder& decoder, DetailWindow window,
                                        double start_time, uint32_t rate);

} // namespace orv::audio::waveform
