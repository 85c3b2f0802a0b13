/*
 * Turns the access units of a video elementary stream into numbered caption frames in presentation
 * order. Before reading starts, plan_placement picks a placement mode and a base time from the
 * first units, and scan_frame_rate can derive the rate from their PTS spacing. After that next()
 * pulls: refill moves finished units from the demultiplexer into queue_, place_queue gives them
 * frame indexes by PTS or by GOP, and reorder sorts them through a bounded heap into ready_.
 * CcBacklog then spreads caption triplets over the frames so that none exceeds the limit for the
 * rate. Clock, dating, heap and backlog carry state from picture to picture, so units must pass
 * through once and in decode order.
 */
#include "lum-containers/essence/es_source.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "lum-base/checked.h"
#include "lum-core/cdp.h"

namespace lum::essence {

namespace {

/// PES time stamps have 33 bits (ISO/IEC 13818-1, 2.4.3.7).
constexpr uint64_t kPtsWrap = uint64_t(1) << 33;
constexpr uint64_t kPtsMask = kPtsWrap - 1;
/// A jump of more than half the PTS range is a wrap, not a step.
constexpr uint64_t kHalfPtsRange = uint64_t(1) << 32;
constexpr uint64_t kTicksPerSecond = 90000;

/// Temporal references have 10 bits (ISO/IEC 13818-2, 6.3.9).
constexpr size_t kTemporalReferences = 1024;

constexpr const char* kEsWhat = "video elementary stream";

// Both callers evaluate this before the unit is moved into a queue, because it reads the unit's
// fields.
OrderedPicture ordered(const au::AccessUnit& unit)
{
    return {unit.pts.has_value(), unit.second_field, unit.picture_order, unit.order_period};
}

} // namespace

// ---------------------------------------------------------------------------
// Caption carry

std::vector<CcTriplet> CcBacklog::take_frame(const std::optional<CcData>& cc_data)
{
    // Carried triplets go in front of the new ones, so caption bytes keep their stream order.
    // pending_ is emptied here because the overflow step below may fill it again.
    std::vector<CcTriplet> out(pending_.begin(), pending_.end());
    pending_.clear();
    if (cc_data && cc_data->process_cc_data) {
        if (out.size() + cc_data->triplets.size() > limit_) {
            // Short of room: padding is not worth carrying.
            for (const CcTriplet& t : cc_data->triplets)
                if (cc_valid(t))
                    out.push_back(t);
        } else {
            out.insert(out.end(), cc_data->triplets.begin(), cc_data->triplets.end());
        }
    }
    // At most two further frames' worth is carried and the rest is dropped. With a limit of 20 and
    // 70 triplets, the excess is 50: the first 20 are returned, the next 40 wait and the last 10
    // are counted as dropped.
    if (out.size() > limit_) {
        ++overflow_frames_;
        const size_t excess = out.size() - limit_;
        const size_t carried = std::min(excess, 2 * limit_);
        pending_.assign(out.begin() + ptrdiff_t(limit_), out.begin() + ptrdiff_t(limit_ + carried));
        dropped_triplets_ += excess - carried;
        out.resize(limit_);
    }
    return out;
}

// Applies no limit of its own; take_frame enforces it when the held triplets are next taken.
void CcBacklog::hold(std::span<const CcTriplet> triplets)
{
    pending_.insert(pending_.end(), triplets.begin(), triplets.end());
}

// Hands out the oldest triplets first, and fewer than count when fewer are waiting.
std::vector<CcTriplet> CcBacklog::release(size_t count)
{
    const size_t n = std::min(count, pending_.size());
    std::vector<CcTriplet> out(pending_.begin(), pending_.begin() + ptrdiff_t(n));
    pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(n));
    return out;
}

// Counts what it discards, so the overflow note's total of dropped triplets includes it.
void CcBacklog::drop_pending()
{
    dropped_triplets_ += pending_.size();
    pending_.clear();
}

// ---------------------------------------------------------------------------
// Frame rate

std::optional<FrameRate> scan_frame_rate(std::span<const std::optional<uint64_t>> times)
{
    std::vector<uint64_t> sorted;
    sorted.reserve(times.size());
    for (const auto& t : times)
        if (t)
            sorted.push_back(*t);
    // Times arrive in decode order, where reordered pictures would give negative steps; sorting
    // makes neighbours adjacent in presentation.
    std::sort(sorted.begin(), sorted.end());
    std::vector<uint64_t> diffs;
    diffs.reserve(sorted.size());
    // Equal times are skipped, since a zero difference would pull the median down and says nothing
    // about spacing.
    for (size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i] != sorted[i - 1])
            diffs.push_back(sorted[i] - sorted[i - 1]);
    if (diffs.empty())
        return std::nullopt;
    std::sort(diffs.begin(), diffs.end());
    // With an even count this is the upper of the two middle values. A median of 3003 ticks gives
    // 90000/3003, which is 30000/1001 fps.
    const uint64_t median = diffs[diffs.size() / 2];
    if (auto rate = FrameRate::from_ratio(kTicksPerSecond, median))
        return rate;

    // Jittery spacing: the mean of the differences close to the median, if
    // they are the majority and every difference is a whole number of frames.
    uint64_t close = 0;
    uint64_t close_sum = 0;
    for (const uint64_t d : diffs) {
        if (std::fabs(double(d) - double(median)) <= 0.25 * double(median)) {
            ++close;
            close_sum += d;
        }
    }
    // The close differences must make up at least half of the total; exactly half still passes.
    if (2 * close < diffs.size() || close_sum == 0)
        return std::nullopt;
    // The mean spacing is close_sum / close ticks, so its inverse is the rate. Differences of
    // 2970, 2970 and 3060 are all close to the median 2970 and sum to 9000, giving 270000/9000 =
    // 30 fps.
    const auto candidate = FrameRate::from_ratio(close * kTicksPerSecond, close_sum);
    if (!candidate)
        return std::nullopt;
    const double frame = double(kTicksPerSecond) * candidate->den() / candidate->num();
    for (const uint64_t d : diffs) {
        // k is the number of frames the gap spans, at least one so that a very short gap is
        // measured against a full frame. With 3000-tick frames a gap of 6010 gives k = 2 and is 10
        // ticks off, within the tolerance of 1500.
        const double k = std::max(1.0, std::round(double(d) / frame));
        if (std::fabs(double(d) - k * frame) > 0.25 * k * frame)
            return std::nullopt;
    }
    return candidate;
}

ContainerResult<RateChoice> detect_frame_rate(std::optional<FrameRate> header_rate, bool from_sps,
                                              std::span<const std::optional<uint64_t>> times)
{
    // Without a header rate the PTS spacing is the sole source, so failing to find a rate there is
    // an error.
    if (!header_rate) {
        if (const auto scanned = scan_frame_rate(times))
            return RateChoice{*scanned, std::nullopt};
        return fail(ContainerError::invalid(kEsWhat, "cannot determine the frame rate"));
    }
    // A rate that did not come from an SPS is taken as it is, with no check against the PTS and no
    // note.
    if (!from_sps)
        return RateChoice{*header_rate, std::nullopt};
    // An SPS rate is checked against the picture spacing. The spacing wins when the two disagree;
    // when no rate can be scanned, the SPS rate stands.
    const auto scanned = scan_frame_rate(times);
    if (!scanned || *scanned == *header_rate)
        return RateChoice{*header_rate,
                          fmt::format("frame rate {} fps from the SPS VUI timing", *header_rate)};
    return RateChoice{*scanned,
                      fmt::format("the SPS VUI timing says {} fps but pictures are {} fps apart by PTS; "
                                  "using {}",
                                  *header_rate, *scanned, *scanned)};
}

// ---------------------------------------------------------------------------
// Presentation times

PtsClock::PtsClock(uint64_t frame_duration, const std::deque<au::AccessUnit>& lead)
    : frame_duration_(frame_duration)
{
    // A stream cut inside a PES packet starts with pictures that have no PTS
    // of their own: they come before the first stamped one, one frame each
    // (a second field adds none).
    const auto first = std::find_if(lead.begin(), lead.end(), [](const au::AccessUnit& u) { return u.pts; });
    if (first == lead.end())
        return;
    // Counts the frame steps from the first picture to the first stamped one, so the range leaves
    // out the former and includes the latter. Three unstamped frames before a PTS of 9000, at 3000
    // ticks each, give a span of 9000 and a lead time of 0.
    const uint64_t frames_before = uint64_t(
        std::count_if(lead.begin() + 1, first + 1, [](const au::AccessUnit& u) { return !u.second_field; }));
    const uint64_t span = frames_before * frame_duration;
    const uint64_t pts = *first->pts & kPtsMask;
    if (pts < span) {
        // Those pictures lie before PTS 0: count from one wrap up so that
        // they keep their places.
        wrap_offset_ = kPtsWrap;
    }
    // The offset is added before the span is subtracted, which keeps the unsigned result from
    // going below zero. A PTS of 3000 with a span of 6000 gives 2^33 - 3000, and the stamped
    // picture itself later lands on 2^33 + 3000.
    lead_time_ = pts + wrap_offset_ - span;
}

// Each call advances the clock, so it must be called exactly once per unit, in decode order.
// Unstamped units are dated one frame after the previous unit, or at the lead time when they come
// first.
uint64_t PtsClock::time_of(const au::AccessUnit& unit)
{
    const std::optional<uint64_t> first_field = unit.second_field ? last_time_ : std::nullopt;
    uint64_t t = 0;
    if (!unit.pts) {
        t = last_time_ ? *last_time_ + frame_duration_ : lead_time_;
    } else {
        // last_raw_pts_ and wrap_offset_ stay untouched for a late picture, so the pictures after
        // it are still compared with the time after the wrap. Requiring an offset of at least one
        // wrap keeps the subtraction from underflowing.
        const uint64_t p = *unit.pts & kPtsMask;
        if (last_raw_pts_ && p > *last_raw_pts_ + kHalfPtsRange && wrap_offset_ >= kPtsWrap) {
            // A late picture from before the last wrap.
            t = wrap_offset_ - kPtsWrap + p;
        } else {
            // A large backward step means the 33-bit counter restarted. From 8589934000 to 1000
            // the offset grows by 2^33, so the time becomes 8589935592 and keeps rising.
            if (last_raw_pts_ && p + kHalfPtsRange < *last_raw_pts_)
                wrap_offset_ += kPtsWrap;
            last_raw_pts_ = p;
            t = p + wrap_offset_;
        }
    }
    // A second field takes the time of its first field. This comes after the PTS handling so that
    // the field's own stamp still updates the wrap state.
    if (first_field)
        t = *first_field;
    last_time_ = t;
    return t;
}

std::vector<std::optional<uint64_t>> extended_times(const std::deque<au::AccessUnit>& units)
{
    // A frame duration of zero is enough here: times of unstamped pictures are not returned, and
    // the clock serves just to undo wraps.
    PtsClock clock(0, units);
    std::vector<std::optional<uint64_t>> out;
    out.reserve(units.size());
    for (const au::AccessUnit& unit : units) {
        const uint64_t t = clock.time_of(unit);
        // Second fields and unstamped units leave an empty slot, so the result has one entry per
        // unit. time_of has run for them all the same, to keep the clock in step.
        out.push_back(unit.pts && !unit.second_field ? std::optional<uint64_t>(t) : std::nullopt);
    }
    return out;
}

PlacementPlan plan_placement(VideoCodec codec, const std::deque<au::AccessUnit>& units, FrameRate rate)
{
    PlacementPlan plan;
    plan.frame_duration = frame_duration_ticks(rate);
    const size_t missing =
        size_t(std::count_if(units.begin(), units.end(), [](const auto& u) { return !u.pts; }));
    if (missing == 0) {
        plan.notes.push_back("pictures placed by PES PTS (decode → presentation order)");
    } else if (codec == VideoCodec::Mpeg2) {
        // Returns without a base time, because GOP placement counts frames from the start and does
        // not read base_pts.
        plan.placement = Placement::GopOrder;
        plan.notes.push_back(
            fmt::format("{} of the first {} pictures have no PTS; placed by GOP and temporal_reference",
                        missing, units.size()));
        return plan;
    } else {
        // A second field needs no count of its own, since it is dated with its first field.
        const bool ordered_by_count = std::all_of(units.begin(), units.end(), [](const auto& u) {
            return u.pts || u.second_field || u.picture_order;
        });
        plan.notes.push_back(
            fmt::format("{} of the first {} pictures have no PTS; {}", missing, units.size(),
                        ordered_by_count ? "placed by picture order count from the nearest picture with one"
                                         : "assumed to follow the previous picture"));
        const auto first = std::find_if(units.begin(), units.end(), [](const auto& u) { return u.pts; });
        if (!ordered_by_count && first != units.begin() && first != units.end())
            plan.notes.push_back(fmt::format("{} picture(s) before the first PTS are dated back from it",
                                             first - units.begin()));
    }
    // Frame 0 is the earliest picture read, each dated as the source dates it.
    PtsClock clock(plan.frame_duration, units);
    // Clock and dating are set up as in EsCaptionSource, with the same duration and the same
    // leading units. If the two ever differ, frame 0 no longer falls on the earliest picture.
    PresentationDating dating(plan.frame_duration);
    std::optional<uint64_t> earliest;
    // Dating can hold pictures back until later ones arrive, so it is drained after each push and
    // once more after finish().
    const auto take = [&] {
        while (dating.ready()) {
            const uint64_t t = dating.pop();
            earliest = earliest ? std::min(*earliest, t) : t;
        }
    };
    for (const au::AccessUnit& unit : units) {
        dating.push(ordered(unit), clock.time_of(unit));
        take();
    }
    dating.finish();
    take();
    plan.base_pts = earliest.value_or(0);
    return plan;
}

// ---------------------------------------------------------------------------
// The source

EsCaptionSource::EsCaptionSource(EsSourceSetup setup)
    : reader_(std::move(setup.reader)), reader_ended_(setup.reader_ended), queue_(std::move(setup.queue)),
      placement_(setup.placement), clock_(setup.frame_duration, queue_), dating_(setup.frame_duration),
      base_pts_(setup.base_pts), rate_(setup.rate), backlog_(setup.rate.cc_count()),
      start_timecode_(setup.start_timecode), notes_(std::move(setup.notes))
{
    // clock_ is built from the member queue_, as setup.queue has already been moved from; queue_
    // must therefore be declared ahead of clock_. The reserved size is only a starting capacity:
    // reorder adds a whole batch before it removes anything.
    reorder_.reserve(kReorderWindow + 1);
}

// Returns true once units were added to the queue, false at the end of the stream, or an error. A
// splitter error is reported ahead of units still waiting in the splitter.
ContainerResult<bool> EsCaptionSource::refill(EsDemux& reader, bool& reader_ended,
                                              std::deque<au::AccessUnit>& queue)
{
    for (;;) {
        if (au::EsSplitter* splitter = reader.state()) {
            if (splitter->error())
                return fail(ContainerError::invalid(kEsWhat, *splitter->error()));
            if (splitter->has_units()) {
                splitter->drain_units(queue);
                return true;
            }
        }
        if (reader_ended)
            return false;
        const bool more = TRY(reader.next_unit());
        if (!more) {
            // The loop goes round once more after the end is noted, so units completed by the end
            // of the stream are still drained before false is returned.
            reader_ended = true;
            if (!reader.state())
                return fail(reader.no_video_error());
        }
    }
}

extract::CaptionItem EsCaptionSource::next()
{
    for (;;) {
        if (!ready_.empty()) {
            // A picture is used up here even when it yields no frame, but its index has already
            // counted in the placement, so gaps in the frame numbers are normal.
            Placed placed = ready_.pop_front();
            // A picture without captions yields a frame only while carried
            // triplets wait.
            if (placed.second.cc_data || !backlog_.empty())
                return frame(placed.first, placed.second.cc_data);
            continue;
        }
        if (done_) {
            // Carried triplets left at the end go out one frame per call, numbered after the
            // highest frame written. Each such frame takes up to the limit, so the backlog runs
            // empty.
            if (!backlog_.empty())
                return frame(written_any_ ? highest_written_ + 1 : 0, std::nullopt);
            note_overflow();
            return std::nullopt;
        }
        if (queue_.empty()) {
            const auto more = refill(*reader_, reader_ended_, queue_);
            if (!more) {
                // After a read error the pictures already placed are discarded and reading stops;
                // later calls deliver just the carried triplets and then the end.
                done_ = true;
                ready_.clear();
                return fail(more.error());
            }
            if (!*more) {
                finish_stream();
                continue;
            }
        }
        batch_.clear();
        place_queue(batch_);
        reorder(batch_, kReorderWindow);
    }
}

void EsCaptionSource::place_queue(std::vector<Placed>& batch)
{
    while (!queue_.empty()) {
        au::AccessUnit unit = std::move(queue_.front());
        queue_.pop_front();
        ++pictures_;
        if (placement_ == Placement::PtsOrder) {
            place_by_pts(std::move(unit), batch);
            continue;
        }
        // The group is closed before the unit that starts the next GOP is added. The size limit
        // bounds memory when no new GOP header arrives.
        if ((group_gop_ && *group_gop_ != unit.gop_index) || group_.size() >= kMaxGroup)
            place_group(batch);
        group_gop_ = unit.gop_index;
        group_.push_back(std::move(unit));
    }
}

void EsCaptionSource::place_by_pts(au::AccessUnit unit, std::vector<Placed>& batch)
{
    // The dating and dating_units_ run in parallel, one entry each per unit. Pushing to or popping
    // from one without the other would give pictures the wrong times.
    dating_.push(ordered(unit), clock_.time_of(unit));
    dating_units_.push_back(std::move(unit));
    place_dated(batch);
}

void EsCaptionSource::place_dated(std::vector<Placed>& batch)
{
    while (dating_.ready()) {
        const uint64_t t = dating_.pop();
        au::AccessUnit unit = std::move(dating_units_.front());
        dating_units_.pop_front();
        place_at(t, std::move(unit), batch);
    }
}

void EsCaptionSource::place_at(uint64_t t, au::AccessUnit unit, std::vector<Placed>& batch)
{
    // Must come before the subtraction below, which is unsigned and would turn an earlier time
    // into a huge index.
    if (t < base_pts_) {
        ++skipped_before_zero_;
        return;
    }
    // r × num / (90000 × den), rounded to the nearest frame, halves up.
    const uint64_t r = std::min<uint64_t>(t - base_pts_, uint64_t(std::numeric_limits<int64_t>::max()));
    // At 30000/1001 fps a distance of 6006 ticks is frame 2, and 7500 ticks, or 2.4975 frames,
    // also rounds to frame 2.
    const uint64_t index = mul_div_round(r, rate_.num(), kTicksPerSecond * rate_.den());
    batch.emplace_back(index, std::move(unit));
}

void EsCaptionSource::place_group(std::vector<Placed>& batch)
{
    // Both fields of a field-coded frame share its temporal_reference, so the
    // GOP spans as many frames as it has distinct references.
    std::bitset<kTemporalReferences> seen;
    uint64_t frames = 0;
    for (size_t i = 0; i < group_.size(); ++i) {
        au::AccessUnit& unit = group_[i];
        const auto tr = unit.temporal_reference;
        if (!tr) {
            ++frames;
        } else if (!seen.test(*tr % kTemporalReferences)) {
            seen.set(*tr % kTemporalReferences);
            ++frames;
        }
        // A picture without a reference falls back to its position in the group. After 30 earlier
        // frames, references 2, 0, 1 become indexes 32, 30, 31.
        batch.emplace_back(frames_before_ + (tr ? *tr : i), std::move(unit));
    }
    // Added only after the loop, as every index in the group counts from the same start.
    // References 0, 0, 1, 1 of two field pairs add 2 frames, not 4.
    frames_before_ += frames;
    group_.clear();
    group_gop_.reset();
}

void EsCaptionSource::reorder(std::vector<Placed>& batch, size_t keep)
{
    // The standard heap keeps its largest element on top, so the reversed comparison puts the
    // lowest index there. Arrival order breaks ties, which keeps the two fields of one frame in
    // decode order.
    const auto later = [](const ReorderEntry& a, const ReorderEntry& b) {
        return a.index != b.index ? a.index > b.index : a.arrival > b.arrival;
    };
    for (Placed& placed : batch) {
        reorder_.push_back(ReorderEntry{placed.first, arrival_counter_++, std::move(placed.second)});
        std::push_heap(reorder_.begin(), reorder_.end(), later);
    }
    // Holding back `keep` pictures lets late ones overtake. With keep = 2, arrivals 0, 3, 1, 2
    // release 0 and 1 while 2 and 3 wait.
    while (reorder_.size() > keep) {
        std::pop_heap(reorder_.begin(), reorder_.end(), later);
        ReorderEntry entry = std::move(reorder_.back());
        reorder_.pop_back();
        // A picture below an index already released is counted but still delivered, so frame
        // indexes can step backwards here.
        if (placed_any_ && entry.index < highest_placed_)
            ++late_pictures_;
        highest_placed_ = std::max(highest_placed_, entry.index);
        placed_any_ = true;
        ready_.push_back(Placed{entry.index, std::move(entry.unit)});
    }
}

void EsCaptionSource::finish_stream()
{
    // Pictures held in the open group or the dating must be placed first; reordering with a window
    // of 0 then empties the heap into ready_, which next() still delivers although done_ is set.
    batch_.clear();
    if (placement_ == Placement::GopOrder) {
        place_group(batch_);
    } else {
        dating_.finish();
        place_dated(batch_);
    }
    reorder(batch_, 0);
    done_ = true;
    extract::push_note(notes_, fmt::format("{} pictures in the video stream", pictures_));
    if (late_pictures_ != 0)
        extract::push_note(notes_,
                           fmt::format("{} picture(s) arrived more than {} pictures late and are out of "
                                       "presentation order",
                                       late_pictures_, kReorderWindow));
    if (placement_ == Placement::PtsOrder && skipped_before_zero_ != 0)
        extract::push_note(notes_,
                           fmt::format("skipped {} picture(s) presented before frame 0 (PTS discontinuity?)",
                                       skipped_before_zero_));
}

void EsCaptionSource::note_overflow()
{
    if (backlog_.overflow_frames() == 0)
        return;
    extract::push_note(
        notes_,
        fmt::format("{} frame(s) had more cc_data than {} fps allows ({} triplets); the excess "
                    "was moved to the following frames, and {} triplet(s) were dropped",
                    backlog_.overflow_frames(), rate_, backlog_.limit(), backlog_.dropped_triplets()));
    // next() comes here on every call after the end, and clearing the count keeps the note from
    // being added again.
    backlog_.clear_overflow_frames();
}

ContainerResult<CaptionFrame> EsCaptionSource::frame(uint64_t index, const std::optional<CcData>& cc_data)
{
    written_any_ = true;
    // The maximum is kept because a late picture may carry a lower index, and the frames that
    // drain the backlog must follow all others.
    highest_written_ = std::max(highest_written_, index);
    // Taking the triplets changes the backlog, so they are already used up if building the packet
    // fails.
    const std::vector<CcTriplet> triplets = backlog_.take_frame(cc_data);
    auto bytes = cdp::next_frame_packet(rate_, sequence_counter_, triplets);
    if (!bytes)
        return fail(
            ContainerError::invalid("A/53 cc_data", fmt::format("frame {}: {}", index, bytes.error())));
    return caption_frame_at(std::move(*bytes), index, start_timecode_, rate_);
}

} // namespace lum::essence
