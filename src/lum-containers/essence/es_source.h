#pragma once
/// The caption source of the video stream of an MPEG transport or program
/// stream: access units are pulled from the container's video reader, each
/// picture is placed at its frame index in presentation order, and every
/// picture that carries A/53 caption data yields one CDP with exactly the
/// frame rate's number of triplets. Caption data beyond a frame's share moves
/// on to the following frames. At the end of the stream the source adds its
/// statistics to the extraction's shared note list.
///
/// Also here: the frame-rate detection of such streams and the placement
/// choice that the extraction front end makes before it creates the source.
/// Times are 90 kHz ticks; "extended" times are PES PTS values unwrapped past
/// the 2^33 wrap. A source belongs to one thread at a time; only its note list
/// is shared.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lum-base/ring_queue.h"
#include "lum-containers/essence/au.h"
#include "lum-containers/essence/picture_order.h"
#include "lum-containers/extract/types.h"
#include "lum-containers/io.h"
#include "lum-core/caption_frame.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"
#include "lum-core/triplet.h"

namespace lum::essence {

/// The video reader of an MPEG-TS or MPEG-PS demultiplexer, as the caption
/// source drains it.
class EsDemux {
public:
    virtual ~EsDemux() = default;
    /// Reads further input into the reader's splitter: true when more may
    /// follow, false at the end of input (the splitter is then finished, its
    /// last access unit included; later calls return false at once).
    virtual ContainerResult<bool> next_unit() = 0;
    /// The reader's splitter; null while no video stream has been found.
    virtual au::EsSplitter* state() = 0;
    /// The error to report when the input ended without a video stream.
    virtual ContainerError no_video_error() const = 0;
};

/// Triplets carried from one frame to the next when a picture holds more
/// than a frame may send.
class CcBacklog {
public:
    explicit CcBacklog(size_t limit) : limit_(limit) {}

    /// The triplets of one frame, at most `limit`: the carried ones first,
    /// then the picture's when it is present and asks for processing (only its
    /// valid ones when both together exceed the limit). Of the excess, up to
    /// twice the limit waits for the next frames and the rest is dropped.
    std::vector<CcTriplet> take_frame(const std::optional<CcData>& cc_data);

    /// Queues triplets that are to go out on the following frames, without
    /// the cap of `take_frame`: the caller decides when they are late.
    void hold(std::span<const CcTriplet> triplets);
    /// Up to `count` of the queued triplets, oldest first.
    std::vector<CcTriplet> release(size_t count);
    /// Drops what still waits, counting it as dropped.
    void drop_pending();

    bool empty() const { return pending_.empty(); }
    size_t pending() const { return pending_.size(); }
    size_t limit() const { return limit_; }
    /// Frames that had more triplets than the limit.
    uint64_t overflow_frames() const { return overflow_frames_; }
    /// Triplets discarded because the carry would have exceeded twice the limit.
    uint64_t dropped_triplets() const { return dropped_triplets_; }
    /// Forgets the overflow count once it has been reported.
    void clear_overflow_frames() { overflow_frames_ = 0; }

private:
    std::deque<CcTriplet> pending_;
    size_t limit_;
    uint64_t overflow_frames_ = 0;
    uint64_t dropped_triplets_ = 0;
};

/// A frame rate with the note that explains where it came from.
struct RateChoice {
    FrameRate rate;
    std::optional<std::string> note;
};

/// The rate of a video elementary stream. `header_rate` is what the stream
/// headers declare; `from_sps` tells SPS timing (H.264, HEVC, checked against
/// the PTS spacing) from an MPEG-2 sequence header (taken as it is). `times`
/// are the pictures' extended times, absent for pictures without PTS. Fails
/// with "cannot determine the frame rate" when neither gives a rate.
ContainerResult<RateChoice> detect_frame_rate(std::optional<FrameRate> header_rate, bool from_sps,
                                              std::span<const std::optional<uint64_t>> times);

/// The standard rate that the PTS spacing of the pictures shows, if any.
std::optional<FrameRate> scan_frame_rate(std::span<const std::optional<uint64_t>> times);

/// One frame in 90 kHz ticks, rounded down: 3753, 3750, 3600, 3003, 3000,
/// 1800, 1501, 1500 for the eight rates.
constexpr uint64_t frame_duration_ticks(FrameRate rate)
{
    return 90000 * uint64_t(rate.den()) / rate.num();
}

/// Extends 33-bit PTS values past their wrap, picture by picture in decode
/// order. A picture more than 2^32 ticks ahead of the last PTS just after a
/// wrap is taken to come from before it. A picture without PTS follows the
/// previous picture by one frame (in decode order: `PresentationDating`
/// then dates those that have a picture order count); the pictures before
/// the first PTS of the stream are dated back from that PTS, one frame each. The second field of a
/// frame takes its first field's time, PTS or not: it is the same frame.
class PtsClock {
public:
    /// `lead` are the first pictures of the stream (those the creator read),
    /// searched for the first PTS.
    PtsClock(uint64_t frame_duration, const std::deque<au::AccessUnit>& lead);

    /// The extended time of the next picture.
    uint64_t time_of(const au::AccessUnit& unit);

private:
    uint64_t frame_duration_;
    std::optional<uint64_t> last_raw_pts_;
    uint64_t wrap_offset_ = 0;
    std::optional<uint64_t> last_time_;
    /// The time of the first picture when it has no PTS.
    uint64_t lead_time_ = 0;
};

/// The extended time of each picture with a PTS (absent for the others, and
/// for second fields, whose PTS lies half a frame after their frame's), as
/// `detect_frame_rate` takes them.
std::vector<std::optional<uint64_t>> extended_times(const std::deque<au::AccessUnit>& units);

/// How the source turns pictures into frame indexes.
enum class Placement : uint8_t {
    /// By extended PTS against the time of frame 0.
    PtsOrder,
    /// By GOP and temporal_reference (MPEG-2 pictures without PTS).
    GopOrder,
};

/// The creator's choice of placement over the first pictures read.
struct PlacementPlan {
    Placement placement = Placement::PtsOrder;
    /// The time of frame 0: the earliest picture read (`PtsOrder` only).
    uint64_t base_pts = 0;
    uint64_t frame_duration = 0;
    /// "pictures placed by PES PTS (decode → presentation order)", or how
    /// pictures without PTS are placed.
    std::vector<std::string> notes;
};

/// `PtsOrder` when every picture has a PTS, or when some lack one in H.264
/// and HEVC (those dated by picture order count where it is known);
/// `GopOrder` for MPEG-2 pictures without PTS.
PlacementPlan plan_placement(VideoCodec codec, const std::deque<au::AccessUnit>& units, FrameRate rate);

/// What the creator hands the source.
struct EsSourceSetup {
    std::unique_ptr<EsDemux> reader;
    /// Whether the reader already reported the end of its input.
    bool reader_ended = false;
    /// The access units already read, in decode order.
    std::deque<au::AccessUnit> queue;
    Placement placement = Placement::PtsOrder;
    uint64_t base_pts = 0;       ///< `PtsOrder` only.
    uint64_t frame_duration = 0; ///< `PtsOrder` only.
    FrameRate rate = FrameRate::Fps29_97;
    /// Timecode of frame 0.
    Timecode start_timecode;
    extract::NoteList notes;
};

class EsCaptionSource final : public extract::CaptionSource {
public:
    /// Pictures held back to restore presentation order.
    static constexpr size_t kReorderWindow = 128;
    /// Pictures of one GOP placed together at most.
    static constexpr size_t kMaxGroup = 4096;

    explicit EsCaptionSource(EsSourceSetup setup);

    extract::CaptionItem next() override;

    /// Moves the reader's finished access units to the back of `queue`,
    /// advancing the reader as needed. False when the input has ended and no
    /// units are left; the splitter's failure, a reader error, or input that
    /// ended without a video stream are errors.
    static ContainerResult<bool> refill(EsDemux& reader, bool& reader_ended,
                                        std::deque<au::AccessUnit>& queue);

private:
    using Placed = std::pair<uint64_t, au::AccessUnit>;
    struct ReorderEntry {
        uint64_t index;
        uint64_t arrival;
        au::AccessUnit unit;
    };

    ContainerResult<CaptionFrame> frame(uint64_t index, const std::optional<CcData>& cc_data);
    void place_queue(std::vector<Placed>& batch);
    void place_by_pts(au::AccessUnit unit, std::vector<Placed>& batch);
    void place_dated(std::vector<Placed>& batch);
    void place_at(uint64_t time, au::AccessUnit unit, std::vector<Placed>& batch);
    void place_group(std::vector<Placed>& batch);
    void reorder(std::vector<Placed>& batch, size_t keep);
    void finish_stream();
    void note_overflow();

    std::unique_ptr<EsDemux> reader_;
    bool reader_ended_;
    std::deque<au::AccessUnit> queue_;
    Placement placement_;

    // GopOrder.
    std::vector<au::AccessUnit> group_;
    std::optional<uint32_t> group_gop_;
    uint64_t frames_before_ = 0;

    // PtsOrder.
    PtsClock clock_;
    PresentationDating dating_;
    /// The pictures fed to `dating_` and not yet taken out, in decode order.
    std::deque<au::AccessUnit> dating_units_;
    uint64_t base_pts_;
    uint64_t skipped_before_zero_ = 0;

    FrameRate rate_;
    std::vector<Placed> batch_;         ///< Reused by every placement step.
    std::vector<ReorderEntry> reorder_; ///< A min-heap on (index, arrival).
    uint64_t arrival_counter_ = 0;
    RingQueue<Placed> ready_;
    bool placed_any_ = false;
    uint64_t highest_placed_ = 0;
    bool written_any_ = false;
    uint64_t highest_written_ = 0;
    CcBacklog backlog_;
    uint16_t sequence_counter_ = 0;
    Timecode start_timecode_;
    extract::NoteList notes_;
    uint64_t pictures_ = 0;
    uint64_t late_pictures_ = 0;
    bool done_ = false;
};

} // namespace lum::essence
