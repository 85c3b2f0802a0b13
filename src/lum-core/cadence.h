#pragma once
/// The caption cadence: caption transmission slots on a time line, and the
/// converter that re-times caption data from source frames at one rate into
/// output frames at another (or the same) rate, the way a caption encoder
/// places CEA-608 byte pairs on the slots of the output video.
///
/// Times are ticks of 1/120000 s. A slot is one video field at 59.94 Hz (2002
/// ticks), 60 Hz (2000) or 50 Hz (2400); slot k of a grid is centred at
/// L/2 + k × L and belongs to the second field when k is odd.
///
/// Every 608 pair keeps the time of the source slot in which it was sent,
/// waits in a queue of its field and leaves in the first output slot of that
/// field that is due; DTVCC data leaves in the first output frame that reaches
/// the middle of its source frame and has room left. Nothing is reordered on the way; null pairs,
/// invalid triplets and padding are dropped or added, and data is lost only
/// where it comes before time 0 or still waits when a frame limit ends the
/// output (both are counted in the stats).
///
/// The converter is a plain value run on its caller's thread. Its callers (an
/// MCC file embedded into media, a caption track played out to SDI) pull one
/// output frame at a time and build a CDP from it with `cdp::Cdp::make`.

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "lum-base/ring_queue.h"
#include "lum-core/cdp.h"
#include "lum-core/frame_rate.h"
#include "lum-core/triplet.h"

namespace lum::cadence {

/// One caption transmission slot.
struct CaptionSlot {
    /// The slot's index on the time line is odd.
    bool second_field = false;
    /// The slot's centre in ticks.
    uint64_t time = 0;

    friend bool operator==(const CaptionSlot&, const CaptionSlot&) = default;
};

/// The slots of the rate's grid whose centres lie in [start, end) ticks, in
/// time order.
std::vector<CaptionSlot> caption_slots(FrameRate rate, uint64_t start, uint64_t end);

/// A running slot counter over one grid.
struct SlotClock {
    /// Ticks per slot.
    uint64_t slot_length = 2002;
    /// Index of the next slot not yet handed out.
    uint64_t next_slot = 0;

    /// The following slots whose centres lie before `end`; advances the clock
    /// past them.
    std::vector<CaptionSlot> take_until(uint64_t end);
};

/// One frame of caption data as the caller feeds it.
struct SourceFrame {
    /// Start of the frame in ticks; a negative time drops the frame.
    int64_t time = 0;
    /// The frame's own rate: gives its duration and its slot grid.
    FrameRate rate = FrameRate::Fps29_97;
    /// The frame's triplets in transmission order.
    std::optional<std::vector<CcTriplet>> cc_data;
    std::optional<cdp::CcSvcInfo> svc_info;
    bool caption_service_active = false;
};

/// One waiting triplet: its bytes as received and the time it was sent.
struct QueuedData {
    int64_t time = 0;
    CcTriplet bytes{};
};

/// What a conversion did, for the operator's report.
struct CadenceStats {
    uint64_t source_frames = 0;
    /// Source frames whose time is below the largest time seen before them.
    uint64_t out_of_order = 0;
    /// Source frames with a negative time (dropped whole).
    uint64_t negative = 0;
    /// Largest source time seen.
    int64_t latest_time = std::numeric_limits<int64_t>::min();
    /// Largest source time + source frame duration seen.
    int64_t latest_end = 0;
    /// 608 pairs put into output frames, for field 1 and field 2.
    std::array<uint64_t, 2> pairs_out{};
    /// DTVCC triplets put into output frames.
    uint64_t dtvcc_out = 0;
    /// Largest wait (output frame start − entry time, at least 0), in ticks.
    uint64_t max_latency = 0;
    /// Entries that waited more than one output frame duration.
    uint64_t late = 0;
    uint64_t frames_out = 0;
    /// Entries still queued when the frame limit ended the output.
    uint64_t left_over = 0;

    friend bool operator==(const CadenceStats&, const CadenceStats&) = default;
};

/// Null 608 pairs written into slots that have nothing due.
inline constexpr CcTriplet kNullField1 = {0xFC, 0x80, 0x80};
inline constexpr CcTriplet kNullField2 = {0xFD, 0x80, 0x80};

/// Anything that hands out the next source frame, or nothing at the end. It
/// is called only while the converter needs more, never again after it has
/// returned nothing.
template <typename F>
concept FrameSource =
    std::invocable<F&> && std::same_as<std::invoke_result_t<F&>, std::optional<SourceFrame>>;

/// Re-times caption data into the frames of one output stream. It moves
/// through the output frames in order and never goes back; once the output
/// has ended, `next_frame` stays empty.
class CadenceConverter {
public:
    /// An empty converter for the output rate. With a frame limit exactly that
    /// many frames come out; without one the output runs until the source is
    /// drained, the queues are empty and the last source frame has ended.
    explicit CadenceConverter(FrameRate rate, std::optional<uint64_t> frame_limit = std::nullopt);

    /// The caption data of the next output frame, padded to the output rate's
    /// cc_count, pulling from `source` the frames that start before this output
    /// frame ends (one read ahead is kept for a later frame). Empty once the
    /// output has ended.
    template <FrameSource Source>
    std::optional<cdp::FrameCaptions> next_frame(Source&& source)
    {
        if (!begin_frame())
            return std::nullopt;
        const int64_t end = frame_end();
        while (!source_done_) {
            if (!pending_) {
                pending_ = source();
                if (!pending_) {
                    source_done_ = true;
                    break;
                }
            }
            if (pending_->time >= end)
                break;
            take_in(std::move(*pending_));
            pending_.reset();
        }
        return finish_frame();
    }

    const CadenceStats& stats() const { return stats_; }
    FrameRate rate() const { return rate_; }
    /// Index of the next output frame, which is also the count made so far.
    uint64_t frame_index() const { return frame_index_; }
    /// The output has ended: `next_frame` gives nothing more.
    bool ended() const { return ended_; }

private:
    enum Queue : size_t { Field1 = 0, Field2 = 1, Dtvcc = 2 };

    bool begin_frame();
    int64_t frame_start() const;
    int64_t frame_end() const;
    void take_in(SourceFrame frame);
    void queue_pairs(const SourceFrame& frame, int64_t duration);
    std::optional<cdp::FrameCaptions> finish_frame();
    void take_entry(Queue queue, int64_t start, std::vector<CcTriplet>& out);

    FrameRate rate_;
    uint64_t frame_duration_;
    uint64_t slot_length_;
    uint64_t next_slot_ = 0;
    uint64_t frame_index_ = 0;
    std::optional<uint64_t> frame_limit_;
    bool second_field_seen_ = false;
    std::array<RingQueue<QueuedData>, 3> queues_;
    std::optional<cdp::CcSvcInfo> svc_info_;
    bool caption_service_active_ = false;
    std::optional<SourceFrame> pending_;
    bool source_done_ = false;
    bool ended_ = false;
    CadenceStats stats_;
};

} // namespace lum::cadence
