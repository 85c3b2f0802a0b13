#include "lum-containers/essence/picture_order.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace lum::essence {

void PresentationDating::push(const OrderedPicture& picture, uint64_t time)
{
    entries_.push_back(Entry{picture, time});
}

bool PresentationDating::ready() const
{
    if (next_ >= entries_.size())
        return false;
    return finished_ || entries_.size() - next_ - 1 >= kWindow ||
           entries_.back().picture.order_period != entries_[next_].picture.order_period;
}

uint64_t PresentationDating::pop()
{
    const Entry& entry = entries_[next_];
    uint64_t t = entry.time;
    if (entry.picture.second_field && last_time_) {
        t = *last_time_;
    } else if (!entry.picture.has_pts && entry.picture.picture_order) {
        if (const auto dated = by_presentation_order(next_))
            t = *dated;
    }
    last_time_ = t;
    ++next_;
    while (next_ > kWindow) {
        entries_.pop_front();
        --next_;
    }
    return t;
}

std::optional<uint64_t> PresentationDating::by_presentation_order(size_t i) const
{
    const OrderedPicture& me = entries_[i].picture;
    const size_t lo = i >= kWindow ? i - kWindow : 0;
    const size_t hi = std::min(entries_.size(), i + kWindow + 1);
    // Presentation order: by order count, equal counts in decode order.
    const auto before = [&](size_t a, size_t b) {
        const int64_t pa = *entries_[a].picture.picture_order;
        const int64_t pb = *entries_[b].picture.picture_order;
        return pa != pb ? pa < pb : a < b;
    };
    const auto ranked = [&](size_t j) {
        const OrderedPicture& p = entries_[j].picture;
        return j != i && !p.second_field && p.picture_order && p.order_period == me.order_period;
    };

    // The nearest pictures with a PTS on either side in presentation order.
    std::optional<size_t> earlier;
    std::optional<size_t> later;
    for (size_t j = lo; j < hi; ++j) {
        if (!ranked(j) || !entries_[j].picture.has_pts)
            continue;
        if (before(j, i)) {
            if (!earlier || before(*earlier, j))
                earlier = j;
        } else if (!later || before(j, *later)) {
            later = j;
        }
    }
    if (!earlier && !later)
        return std::nullopt;

    // Frames to each: one per picture between them and one to step over;
    // or, where the order counts advance in steps of two or more and every
    // gap between neighbouring counts is a whole number of steps (two a
    // frame, as H.264 encoders count), the counts between them in steps, so
    // that a frame the encoder skipped keeps its time. A step of one cannot
    // tell a skipped frame from H.264's counting of non-reference pictures
    // in decode order (pic_order_cnt_type 2), so there the pictures count.
    std::array<int64_t, 2 * kWindow + 1> counts{};
    size_t n = 0;
    for (size_t j = lo; j < hi; ++j)
        if (j == i || ranked(j))
            counts[n++] = *entries_[j].picture.picture_order;
    std::sort(counts.begin(), counts.begin() + ptrdiff_t(n));
    int64_t step = 0;
    for (size_t k = 1; k < n; ++k)
        if (const int64_t gap = counts[k] - counts[k - 1]; gap > 0 && (step == 0 || gap < step))
            step = gap;
    bool by_counts = step >= 2;
    for (size_t k = 1; k < n && by_counts; ++k)
        by_counts = (counts[k] - counts[k - 1]) % step == 0;

    int64_t to_earlier = 1;
    int64_t to_later = 1;
    if (by_counts) {
        const int64_t mine = *me.picture_order;
        if (earlier)
            to_earlier = std::max<int64_t>(1, (mine - *entries_[*earlier].picture.picture_order) / step);
        if (later)
            to_later = std::max<int64_t>(1, (*entries_[*later].picture.picture_order - mine) / step);
    } else {
        for (size_t j = lo; j < hi; ++j) {
            if (!ranked(j))
                continue;
            if (earlier && before(*earlier, j) && before(j, i))
                ++to_earlier;
            if (later && before(i, j) && before(j, *later))
                ++to_later;
        }
    }
    const bool use_later = later && (!earlier || to_later < to_earlier);
    const size_t anchor = use_later ? *later : *earlier;
    const int64_t frames = use_later ? -to_later : to_earlier;
    const int64_t t = int64_t(entries_[anchor].time) + frames * int64_t(frame_duration_);
    if (t < 0)
        return std::nullopt;
    return uint64_t(t);
}

} // namespace lum::essence
