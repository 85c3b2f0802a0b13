#pragma once
/// The caption track: all 608/708 caption data of one source as the valid
/// cc_data triplets of every video frame that carries any, in frame order,
/// with a running channel and service scan. Every consumer of decoded
/// captions (decoder state, cue builder, export, embed, SDI burn-in) reads
/// one.
///
/// Frames come from a container, one CDP each (`push_cdp`), or from a
/// caption file as triplets (`push_cc_data`). Frame indices are video frames
/// in presentation order at the source's own rate; the track keeps neither
/// the rate nor the start timecode (they belong to the source's report).
///
/// The triplets of all frames sit in one array and each captioned frame is a
/// small slot pointing into it, so a long programme costs a few bytes per
/// frame and frames without captions cost nothing. Appending frames in
/// order, as every loader does, never moves existing entries.
///
/// Threads: a plain value. The track of an opened media file lives behind a
/// read-write lock (`lum::RwGuarded`, see track_loader.h): the loader adds
/// frames under the write lock a batch at a time, and readers hold the read
/// lock while they use spans or ranges taken from the track, which the next
/// push may invalidate.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-core/channels.h"
#include "lum-core/timecode.h"
#include "lum-core/triplet.h"

namespace orv::captions {

/// One captioned frame of a track: its index and its valid triplets in
/// stream order (never empty).
struct TrackEntry {
    uint64_t frame = 0;
    std::span<const lum::CcTriplet> triplets;
};

class CaptionTrack {
    struct Slot {
        uint64_t frame;
        uint64_t offset; ///< first triplet in `triplets_`
        uint64_t count;  ///< at least 1
    };

public:
    /// An ascending run of entries, as `range` and `entries` give it.
    class Range {
    public:
        class iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = TrackEntry;
            using difference_type = std::ptrdiff_t;
            using pointer = void;
            using reference = TrackEntry;

            iterator() = default;
            TrackEntry operator*() const { return track_->entry(index_); }
            iterator& operator++()
            {
                ++index_;
                return *this;
            }
            iterator operator++(int)
            {
                iterator before = *this;
                ++index_;
                return before;
            }
            friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }

        private:
            friend class Range;
            iterator(const CaptionTrack* track, size_t index) : track_(track), index_(index) {}
            const CaptionTrack* track_ = nullptr;
            size_t index_ = 0;
        };

        iterator begin() const { return {track_, first_}; }
        iterator end() const { return {track_, last_}; }
        bool empty() const { return first_ == last_; }
        size_t size() const { return last_ - first_; }

    private:
        friend class CaptionTrack;
        Range(const CaptionTrack* track, size_t first, size_t last)
            : track_(track), first_(first), last_(last)
        {
        }
        const CaptionTrack* track_;
        size_t first_;
        size_t last_;
    };

    /// Adds one frame read from a container. `last_frame` rises to
    /// `frame_index` whatever the bytes hold; a CDP that does not parse is
    /// only counted in `bad_payloads`. The frame's valid triplets, when it
    /// has any, go through the scan and replace the frame's entry.
    void push_cdp(uint64_t frame_index, const lum::Timecode& timecode, lum::ByteView cdp);

    /// Adds triplets for one frame (the caption-file readers). `last_frame`
    /// rises to `frame_index`; the valid triplets, when there are any, go
    /// through the scan and are appended to the frame's entry.
    void push_cc_data(uint64_t frame_index, const lum::Timecode& timecode,
                      std::span<const lum::CcTriplet> triplets);

    /// The entries whose frame lies in [first, last], ascending.
    Range range(uint64_t first, uint64_t last) const;
    /// Every entry, ascending.
    Range entries() const { return {this, 0, slots_.size()}; }
    /// The triplets of one frame; empty when it has none.
    std::span<const lum::CcTriplet> triplets_at(uint64_t frame_index) const;

    /// The highest frame index ever pushed, captioned or not; nothing while
    /// nothing was pushed.
    std::optional<uint64_t> last_frame() const { return last_frame_; }
    /// Marks the load as stopped early: from `frame` on the captions are
    /// unknown, and nothing of the track is to be shown there.
    void stop_at(uint64_t frame) { unknown_from_ = std::min(unknown_from_.value_or(frame), frame); }
    /// The first frame whose captions are unknown because the load stopped
    /// there; nothing for a track read to its end (or still being read).
    std::optional<uint64_t> unknown_from() const { return unknown_from_; }
    /// The first and last captioned frames; nothing for a track without captions.
    std::optional<uint64_t> first_captioned_frame() const;
    std::optional<uint64_t> last_captioned_frame() const;
    /// The number of captioned frames.
    uint64_t captioned_frames() const { return slots_.size(); }
    bool empty() const { return slots_.empty(); }
    /// CDPs that did not parse.
    uint64_t bad_payloads() const { return bad_payloads_; }

    const lum::channels::ChannelScan& scan() const { return scan_; }
    /// The active 608 tracks and 708 services.
    std::vector<lum::channels::ChannelSummary> channel_summary() const { return scan_.summary(); }

private:
    enum class Merge : uint8_t { Replace, Append };

    TrackEntry entry(size_t index) const;
    /// Stores `kept` (valid, non-empty) for the frame.
    void store(uint64_t frame_index, std::span<const lum::CcTriplet> kept, Merge merge);
    /// Drops the triplets that no slot points at any more, once they weigh.
    void compact_if_worthwhile();

    std::optional<uint64_t> last_frame_;
    std::optional<uint64_t> unknown_from_;
    lum::channels::ChannelScan scan_;
    std::vector<Slot> slots_; ///< ascending frame
    std::vector<lum::CcTriplet> triplets_;
    uint64_t stale_triplets_ = 0; ///< in `triplets_`, no longer referenced
    uint64_t bad_payloads_ = 0;
    std::vector<lum::CcTriplet> scratch_;
};

} // namespace orv::captions
