#pragma once
/// The presentation time of H.264 and HEVC pictures that carry no PTS of
/// their own. A PES packet may hold several pictures and stamp only the
/// first, and with B-pictures the pictures after it in the packet are not
/// the ones presented after it: such a picture is dated instead from the
/// nearest picture with a PTS in presentation order (by picture order count,
/// within one order period), a frame for each picture between them, or as
/// many frames as the order counts say where they count frames in steps of
/// two or more (so that a skipped frame keeps its time). The MPEG
/// caption source and the MPEG embed planning both date their pictures here,
/// so that a file reads back with its captions where the embed put them.
///
/// Pictures are fed in decode order with their decode-order time (a
/// picture without PTS following the one before by a frame) and taken out
/// in the same order with their final time, at most `kWindow` pictures
/// behind the last fed: the neighbours that presentation order can bring
/// next to a picture lie that close in decode order. Times are 90 kHz ticks,
/// unwrapped past 2^33. One dater belongs to one thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace lum::essence {

/// What the dating needs of one picture.
struct OrderedPicture {
    bool has_pts = false;
    /// The second field of a frame whose first field is the picture before:
    /// it takes that picture's time.
    bool second_field = false;
    /// The picture order count, comparable within one `order_period`.
    std::optional<int64_t> picture_order;
    uint32_t order_period = 0;
};

class PresentationDating {
public:
    /// Pictures looked at on either side of the one being dated.
    static constexpr size_t kWindow = 64;

    explicit PresentationDating(uint64_t frame_duration) : frame_duration_(frame_duration) {}

    /// The next picture in decode order, with its decode-order time.
    void push(const OrderedPicture& picture, uint64_t time);
    /// No more pictures follow: every picture fed can be taken out.
    void finish() { finished_ = true; }
    /// Whether the oldest picture not yet taken out can be dated: enough
    /// pictures follow it, its order period has ended, or the input has.
    bool ready() const;
    /// The final time of the oldest picture not yet taken out; only when
    /// `ready`.
    uint64_t pop();
    /// Pictures fed and not yet taken out.
    size_t pending() const { return entries_.size() - next_; }

private:
    struct Entry {
        OrderedPicture picture;
        uint64_t time;
    };

    /// The time of entry `i` from the nearest picture with a PTS in
    /// presentation order; nothing when the window holds none.
    std::optional<uint64_t> by_presentation_order(size_t i) const;

    uint64_t frame_duration_;
    /// Up to `kWindow` pictures already taken out, then those still pending.
    std::deque<Entry> entries_;
    size_t next_ = 0;
    bool finished_ = false;
    std::optional<uint64_t> last_time_;
};

} // namespace lum::essence
