/*
 * Stores the valid triplets of each captioned frame as one run in a shared array, with a list of
 * slots, sorted by frame, that says where each run lies. Both push methods filter into a reused
 * buffer, feed the channel scan and then call the same store, which replaces or extends the entry
 * of a frame already present. Changing an entry away from the array's end leaves dead triplets
 * behind, which are counted and later squeezed out. Lookups are binary searches, so the slots must
 * stay sorted after every push.
 */
#include "orv-captions/track.h"

#include <algorithm>

#include "lum-core/cdp.h"

namespace orv::captions {

namespace {

/// Stale triplets are dropped once they are this many and half the array.
constexpr uint64_t kCompactThreshold = 4096;

void keep_valid(std::span<const lum::CcTriplet> in, std::vector<lum::CcTriplet>& out)
{
    out.clear();
    for (const lum::CcTriplet& t : in) {
        if (lum::cc_valid(t))
            out.push_back(t);
    }
}

} // namespace

void CaptionTrack::push_cdp(uint64_t frame_index, const lum::Timecode& timecode, lum::ByteView cdp)
{
    if (!last_frame_ || *last_frame_ < frame_index)
        last_frame_ = frame_index;
    auto parsed = lum::cdp::parse_cdp(cdp);
    if (!parsed) {
        ++bad_payloads_;
        return;
    }
    if (!parsed->cc_data)
        return; // time code, service information and future sections are not kept
    keep_valid(*parsed->cc_data, scratch_);
    if (scratch_.empty())
        return;
    // Nothing is taken back out of the scan, so triplets that a later push replaces have still
    // passed through it.
    scan_.push(scratch_, timecode);
    store(frame_index, scratch_, Merge::Replace);
}

void CaptionTrack::push_cc_data(uint64_t frame_index, const lum::Timecode& timecode,
                                std::span<const lum::CcTriplet> triplets)
{
    if (!last_frame_ || *last_frame_ < frame_index)
        last_frame_ = frame_index;
    keep_valid(triplets, scratch_);
    if (scratch_.empty())
        return;
    scan_.push(scratch_, timecode);
    store(frame_index, scratch_, Merge::Append);
}

void CaptionTrack::store(uint64_t frame_index, std::span<const lum::CcTriplet> kept, Merge merge)
{
    const uint64_t end = triplets_.size();
    // Frames arrive in order from every loader: the common case appends.
    if (slots_.empty() || slots_.back().frame < frame_index) {
        triplets_.insert(triplets_.end(), kept.begin(), kept.end());
        slots_.push_back({frame_index, end, kept.size()});
        return;
    }
    auto slot = std::lower_bound(slots_.begin(), slots_.end(), frame_index,
                                 [](const Slot& s, uint64_t frame) { return s.frame < frame; });
    // A late frame gets its slot in the middle but its triplets at the tail, so slot order and
    // array order can differ.
    if (slot == slots_.end() || slot->frame != frame_index) {
        triplets_.insert(triplets_.end(), kept.begin(), kept.end());
        slots_.insert(slot, {frame_index, end, kept.size()});
        return;
    }
    // True when no triplets, live or stale, follow this entry, so it can shrink or grow in place.
    const bool at_tail = slot->offset + slot->count == end;
    if (merge == Merge::Replace) {
        if (at_tail) {
            triplets_.resize(slot->offset);
        } else {
            stale_triplets_ += slot->count;
            slot->offset = triplets_.size();
        }
        triplets_.insert(triplets_.end(), kept.begin(), kept.end());
        slot->count = kept.size();
    } else {
        if (!at_tail) {
            // Move the entry to the tail so that it stays contiguous.
            const uint64_t old_offset = slot->offset;
            // One reservation covers the moved entry and the new triplets. An entry of 2 at offset
            // 0 in an array of 5, given 1 more, is copied to 5 and 6, the new one lands at 7, and
            // the slot becomes offset 5, count 3.
            triplets_.reserve(triplets_.size() + slot->count + kept.size());
            for (uint64_t i = 0; i < slot->count; ++i)
                triplets_.push_back(triplets_[old_offset + i]);
            stale_triplets_ += slot->count;
            slot->offset = end;
        }
        triplets_.insert(triplets_.end(), kept.begin(), kept.end());
        slot->count += kept.size();
    }
    compact_if_worthwhile();
}

void CaptionTrack::compact_if_worthwhile()
{
    // Both conditions must hold: 5000 stale of 9000 compacts, 5000 of 12000 does not yet.
    if (stale_triplets_ < kCompactThreshold || stale_triplets_ * 2 < triplets_.size())
        return;
    std::vector<lum::CcTriplet> packed;
    packed.reserve(triplets_.size() - stale_triplets_);
    // Each slot's old offset is needed for the copy, so it is overwritten only afterwards.
    for (Slot& slot : slots_) {
        const uint64_t offset = packed.size();
        packed.insert(packed.end(), triplets_.begin() + std::ptrdiff_t(slot.offset),
                      triplets_.begin() + std::ptrdiff_t(slot.offset + slot.count));
        slot.offset = offset;
    }
    triplets_ = std::move(packed);
    stale_triplets_ = 0;
}

CaptionTrack::Range CaptionTrack::range(uint64_t first, uint64_t last) const
{
    const auto by_frame = [](const Slot& s, uint64_t frame) { return s.frame < frame; };
    const auto begin = std::lower_bound(slots_.begin(), slots_.end(), first, by_frame);
    auto end = begin;
    if (first <= last) {
        // The search is for the first slot past the range; last + 1 would wrap to 0 at the highest
        // index, so that case takes the end directly.
        end = last == UINT64_MAX ? slots_.end() : std::lower_bound(begin, slots_.end(), last + 1, by_frame);
    }
    return {this, size_t(begin - slots_.begin()), size_t(end - slots_.begin())};
}

std::span<const lum::CcTriplet> CaptionTrack::triplets_at(uint64_t frame_index) const
{
    const Range found = range(frame_index, frame_index);
    if (found.empty())
        return {};
    // The span points into the track's array, not into the local range, so it may be returned.
    return (*found.begin()).triplets;
}

std::optional<uint64_t> CaptionTrack::first_captioned_frame() const
{
    if (slots_.empty())
        return std::nullopt;
    return slots_.front().frame;
}

std::optional<uint64_t> CaptionTrack::last_captioned_frame() const
{
    if (slots_.empty())
        return std::nullopt;
    return slots_.back().frame;
}

TrackEntry CaptionTrack::entry(size_t index) const
{
    const Slot& slot = slots_[index];
    return {slot.frame, std::span<const lum::CcTriplet>(triplets_).subspan(slot.offset, slot.count)};
}

} // namespace orv::captions
