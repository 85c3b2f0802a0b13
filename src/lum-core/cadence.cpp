#include "lum-core/cadence.h"

#include <algorithm>

#include "lum-base/checked.h"

namespace lum::cadence {

namespace {

/// Index of the first slot of a grid with slots of `length` ticks whose
/// centre is at or after `start`.
uint64_t first_slot_at_or_after(uint64_t start, uint64_t length)
{
    const uint64_t half = length / 2;
    if (start <= half)
        return 0;
    return (start - half + length - 1) / length;
}

uint64_t slot_centre(uint64_t index, uint64_t length)
{
    return length / 2 + index * length;
}

/// The slots [first, …) of a grid whose centres lie below `end`, handed to
/// `emit` in order; returns the index after the last one.
template <typename Emit>
uint64_t slots_before(uint64_t first, uint64_t length, uint64_t end, Emit&& emit)
{
    uint64_t k = first;
    for (;; ++k) {
        const uint64_t centre = slot_centre(k, length);
        if (centre >= end || centre < slot_centre(first, length)) // the second test stops at a wrap
            break;
        emit(CaptionSlot{(k & 1) != 0, centre});
    }
    return k;
}

/// Source times come from outside; sums near the end of the range stop there.
int64_t add_clamped(int64_t a, int64_t b)
{
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

bool is_null_pair(const CcTriplet& t)
{
    return (t[1] & 0x7F) == 0 && (t[2] & 0x7F) == 0;
}

/// Centres of a source frame's slots by field. A frame lasts at most 5005
/// ticks and a slot at least 2000, so a frame holds at most three slots.
struct FieldSlots {
    std::array<int64_t, 4> times{};
    size_t count = 0;

    void add(uint64_t t)
    {
        if (count < times.size())
            times[count++] = int64_t(t);
    }
    /// The i-th slot, the last for an index past the end, `fallback` when the
    /// frame has no slot of this field.
    int64_t time_of(size_t i, int64_t fallback) const
    {
        if (count == 0)
            return fallback;
        return times[std::min(i, count - 1)];
    }
};

} // namespace

std::vector<CaptionSlot> caption_slots(FrameRate rate, uint64_t start, uint64_t end)
{
    std::vector<CaptionSlot> slots;
    const uint64_t length = rate.slot_length();
    slots_before(first_slot_at_or_after(start, length), length, end,
                 [&](CaptionSlot slot) { slots.push_back(slot); });
    return slots;
}

std::vector<CaptionSlot> SlotClock::take_until(uint64_t end)
{
    std::vector<CaptionSlot> slots;
    next_slot = slots_before(next_slot, slot_length, end, [&](CaptionSlot slot) { slots.push_back(slot); });
    return slots;
}

CadenceConverter::CadenceConverter(FrameRate rate, std::optional<uint64_t> frame_limit)
    : rate_(rate), frame_duration_(rate.frame_ticks()), slot_length_(rate.slot_length()),
      frame_limit_(frame_limit)
{
}

int64_t CadenceConverter::frame_start() const
{
    return int64_t(frame_index_ * frame_duration_);
}

int64_t CadenceConverter::frame_end() const
{
    return frame_start() + int64_t(frame_duration_);
}

bool CadenceConverter::begin_frame()
{
    if (ended_)
        return false;
    if (frame_limit_ && frame_index_ >= *frame_limit_) {
        stats_.left_over = queues_[Field1].size() + queues_[Field2].size() + queues_[Dtvcc].size();
        ended_ = true;
        return false;
    }
    return true;
}

void CadenceConverter::take_in(SourceFrame frame)
{
    const int64_t duration = int64_t(frame.rate.frame_ticks());
    ++stats_.source_frames;
    if (frame.time < stats_.latest_time)
        ++stats_.out_of_order;
    stats_.latest_time = std::max(stats_.latest_time, frame.time);
    stats_.latest_end = std::max(stats_.latest_end, add_clamped(frame.time, duration));
    if (frame.time < 0) {
        ++stats_.negative;
        return;
    }
    if (frame.svc_info)
        svc_info_ = std::move(frame.svc_info);
    caption_service_active_ = frame.caption_service_active;
    if (frame.cc_data)
        queue_pairs(frame, duration);
}

void CadenceConverter::queue_pairs(const SourceFrame& frame, int64_t duration)
{
    const std::vector<CcTriplet>& triplets = *frame.cc_data;
    if (!second_field_seen_)
        second_field_seen_ = std::any_of(triplets.begin(), triplets.end(), [](const CcTriplet& t) {
            return cc_type(t) == CcType::Cea608Field2;
        });

    // Each pair keeps the time of the source slot it was sent in.
    std::array<FieldSlots, 2> slots;
    const uint64_t start = uint64_t(frame.time);
    const uint64_t length = frame.rate.slot_length();
    slots_before(first_slot_at_or_after(start, length), length, saturating_add(start, uint64_t(duration)),
                 [&](CaptionSlot slot) { slots[slot.second_field].add(slot.time); });

    std::array<size_t, 2> pair_index{};
    const int64_t dtvcc_time = add_clamped(frame.time, duration / 2 - 1);
    for (const CcTriplet& t : triplets) {
        if (!cc_valid(t))
            continue;
        switch (cc_type(t)) {
        case CcType::Cea608Field1:
        case CcType::Cea608Field2: {
            const size_t field = size_t(cc_type(t));
            const size_t i = pair_index[field]++;
            // A null pair holds its slot but carries nothing.
            if (!is_null_pair(t))
                queues_[field].push_back({slots[field].time_of(i, frame.time), t});
            break;
        }
        case CcType::DtvccData:
        case CcType::DtvccStart: queues_[Dtvcc].push_back({dtvcc_time, t}); break;
        }
    }
}

void CadenceConverter::take_entry(Queue queue, int64_t start, std::vector<CcTriplet>& out)
{
    const QueuedData entry = queues_[queue].pop_front();
    const uint64_t latency = entry.time < start ? uint64_t(start - entry.time) : 0;
    stats_.max_latency = std::max(stats_.max_latency, latency);
    if (latency > frame_duration_)
        ++stats_.late;
    if (queue == Dtvcc)
        ++stats_.dtvcc_out;
    else
        ++stats_.pairs_out[queue];
    out.push_back(entry.bytes);
}

std::optional<cdp::FrameCaptions> CadenceConverter::finish_frame()
{
    const int64_t start = frame_start();
    const int64_t end = frame_end();
    const bool queues_empty = queues_[Field1].empty() && queues_[Field2].empty() && queues_[Dtvcc].empty();
    if (!frame_limit_ && source_done_ && queues_empty &&
        start + int64_t(frame_duration_ / 2) >= stats_.latest_end) {
        ended_ = true;
        return std::nullopt;
    }

    cdp::FrameCaptions frame;
    const size_t quota = rate_.cc_count();
    frame.cc_data.reserve(quota);
    next_slot_ = slots_before(next_slot_, slot_length_, uint64_t(end), [&](CaptionSlot slot) {
        const Queue field = slot.second_field ? Field2 : Field1;
        if (field == Field2 && !second_field_seen_)
            return;
        const RingQueue<QueuedData>& queue = queues_[field];
        if (!queue.empty() && queue.front().time < int64_t(slot.time + slot_length_))
            take_entry(field, start, frame.cc_data);
        else
            frame.cc_data.push_back(field == Field1 ? kNullField1 : kNullField2);
    });
    while (frame.cc_data.size() < quota && !queues_[Dtvcc].empty() && queues_[Dtvcc].front().time < end)
        take_entry(Dtvcc, start, frame.cc_data);
    frame.cc_data.resize(quota, kPaddingTriplet);

    frame.svc_info = svc_info_;
    frame.frame = frame_index_;
    frame.caption_service_active = caption_service_active_;
    ++stats_.frames_out;
    ++frame_index_;
    return frame;
}

} // namespace lum::cadence
