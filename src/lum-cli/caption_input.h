#pragma once
/// Caption input: an MCC file turned into exactly one CDP per video frame.
///
/// `open_caption_input` reads the MCC header and its first CDP line, settles
/// the rate of the MCC timeline, places every CDP on a time axis that starts
/// at the media's start timecode and re-times the caption data onto the
/// video's own frame grid with the caption cadence (lum-core/cadence.h).
/// `CaptionFrames::next` then yields one serialised CDP (SMPTE 334-2) per
/// video frame, in frame order, at the video's rate and cc_count.
///
/// Errors met while iterating do not interrupt the caller's loop: the
/// iteration ends and the error waits in the shared error slot, which the
/// run reads first after its loop (and reports under "conforming {}").
/// The statistics are published into the shared record once the frame
/// limit is reached. A run opens the input twice — a measuring pass and a
/// writing pass — and both give identical CDPs.
///
/// Times are ticks of 1/120000 s. Single-threaded: the shared cells are
/// plain reference-counted values read after (not during) the loop.

#include <cstdint>
#include <memory>
#include <optional>

#include "lum-base/bytes.h"
#include "lum-cli/args.h"
#include "lum-cli/error.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"

namespace lum::cli::embed {

/// The per-video-frame iterator of one pass. It keeps the caption file open
/// until it is dropped.
class CaptionFrames {
public:
    struct State;
    explicit CaptionFrames(std::unique_ptr<State> state);
    CaptionFrames(CaptionFrames&&) noexcept;
    CaptionFrames& operator=(CaptionFrames&&) noexcept;
    ~CaptionFrames();

    /// The next video frame's CDP, or nothing once the frame limit is
    /// reached or an error was stored (then for good).
    std::optional<Bytes> next();

private:
    std::unique_ptr<State> state_;
};

/// What `open_caption_input` returns.
struct CaptionInput {
    CaptionFrames frames;
    /// Empty, or the first error that ended the iteration.
    std::shared_ptr<std::optional<Error>> error;
    /// All zero until the iteration reached the frame limit.
    std::shared_ptr<CaptionTimingStats> stats;
    /// MCC data lines whose packet is not a CDP.
    std::shared_ptr<uint64_t> skipped_lines;
    /// The rate of the MCC timeline.
    FrameRate mcc_rate = FrameRate::Fps29_97;
    /// The media's start timecode on the MCC timeline.
    Timecode captions_start;
};

/// Opens a pass over `args.captions` (using `args.source_rate`) for a video
/// of `video_frames` frames at `video_rate` starting at `start`. Failures of
/// the header and the first CDP line are returned here, not in the slot.
Result<CaptionInput> open_caption_input(const EmbedArgs& args, FrameRate video_rate, Timecode start,
                                        uint64_t video_frames);

/// Fails with NoCaptions when a finished pass (`stats`) met no caption data
/// within the `video_frames` frames of a video starting at `start`.
Result<void> require_caption_data(const EmbedArgs& args, const CaptionTimingStats& stats,
                                  uint64_t video_frames, Timecode start);

/// The start timecode `start` (frames at `video_rate`) as a label of a
/// timeline at `caption_rate`: frames scaled with rounding, limited to the
/// last frame of the second, and, on a drop-frame timeline, raised to the
/// first label that exists in that minute.
Timecode start_on_timeline(Timecode start, FrameRate video_rate, FrameRate caption_rate, bool drop_frame);

/// The frame number of a label on a timeline at `rate` (nominal frames per
/// second), counting drop frame when `drop_frame` and the rate has it.
int64_t label_frame_number(const Timecode& label, FrameRate rate, bool drop_frame);

/// Frames in 24 hours of labels at `rate`, counting drop frame likewise.
int64_t frames_per_day(FrameRate rate, bool drop_frame);

} // namespace lum::cli::embed
