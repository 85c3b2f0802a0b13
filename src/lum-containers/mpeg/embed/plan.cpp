#include "lum-containers/mpeg/embed/plan.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include <fmt/format.h>

#include "lum-containers/essence/es_source.h"
#include "lum-containers/essence/picture_order.h"
#include "lum-containers/mpeg/demux.h"
#include "lum-containers/mpeg/embed/reader_ref.h"

namespace lum::mpeg::embed {

namespace {

constexpr std::string_view kEsWhat = "video elementary stream";
constexpr uint64_t kProgressSteps = 4096;

/// 90000 × denominator, the ticks of `num` frames.
uint64_t ticks_den(FrameRate rate)
{
    return 90000 * uint64_t(rate.den());
}

/// What the scan keeps of an access unit besides its timing.
struct UnitLayout {
    uint64_t au_offset = 0;
    bool has_slice = false;
};

} // namespace

std::string_view order_name(TimelineOrder order)
{
    return order == TimelineOrder::Pts ? "pts" : "gop";
}

std::string_view codec_name(VideoCodec codec)
{
    switch (codec) {
    case VideoCodec::Mpeg2: return "mpeg2";
    case VideoCodec::H264: return "h264";
    case VideoCodec::Hevc: return "hevc";
    }
    return "mpeg2";
}

uint64_t unwrap_pts(PtsUnwrapper& state, std::optional<uint64_t> pts)
{
    uint64_t t = 0;
    if (!pts) {
        t = state.last ? *state.last + state.frame_duration : 0;
    } else {
        const uint64_t p = *pts & kPtsMask;
        if (state.previous && p + kHalfPtsRange < *state.previous) {
            state.offset += kPtsWrap;
            state.previous = p;
            t = p + state.offset;
        } else if (state.previous && state.offset >= kPtsWrap && *state.previous + kHalfPtsRange < p) {
            // A late picture from before the last wrap.
            t = p - kPtsWrap + state.offset;
        } else {
            state.previous = p;
            t = p + state.offset;
        }
    }
    state.last = t;
    return t;
}

void GopOrder::add(uint64_t decode_index, std::optional<uint16_t> temporal_reference, uint32_t gop)
{
    gop_ = gop;
    pending_.push_back({decode_index, temporal_reference});
}

void GopOrder::flush(std::vector<uint64_t>& out)
{
    for (size_t i = 0; i < pending_.size(); ++i)
        out.push_back(ordered_ + (pending_[i].temporal_reference ? *pending_[i].temporal_reference : i));
    ordered_ += pending_.size();
    pending_.clear();
}

namespace {

/// The rate to plan with: the declared one checked against the spacing of
/// the first pictures' time stamps (second fields left out: they share
/// their first field's frame).
ContainerResult<FrameRate> timeline_rate(std::span<const TimedUnit> lead, VideoCodec codec,
                                         std::optional<FrameRate> rate_hint)
{
    std::vector<std::optional<uint64_t>> times(lead.size());
    PtsUnwrapper unwrapper;
    for (size_t i = 0; i < lead.size(); ++i) {
        if (!lead[i].pts)
            continue;
        const uint64_t t = unwrap_pts(unwrapper, lead[i].pts);
        if (!lead[i].second_field)
            times[i] = t;
    }
    const essence::RateChoice choice =
        TRY(essence::detect_frame_rate(rate_hint, codec != VideoCodec::Mpeg2, times));
    return choice.rate;
}

/// "gop" order: presentation indices from the GOPs and temporal_reference.
void plan_gop_order(std::span<const TimedUnit> units, Timeline& timeline)
{
    timeline.order = TimelineOrder::Gop;
    GopOrder order;
    std::vector<uint64_t> indices;
    indices.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        if (order.pending() > 0 && (order.gop() != units[i].gop_index || order.pending() >= kMaxGopBatch))
            order.flush(indices);
        order.add(i, units[i].temporal_reference, units[i].gop_index);
    }
    order.flush(indices);
    for (size_t i = 0; i < units.size(); ++i)
        timeline.frames[i] = indices[i];
}

/// The unwrapped times of the access units, with the wrap offset the base
/// takes in the same count.
struct UnitTimes {
    std::vector<uint64_t> times;
    uint64_t base_offset = 0; ///< 2^33 when the pictures dated back needed a wrap below 0.
};

/// Times of the access units in decode order. A picture without PTS follows
/// the one before by a frame; those before the first PTS (a stream cut
/// inside a PES) are dated back from it, one frame each; a second field
/// takes its first field's time.
UnitTimes unit_times(std::span<const TimedUnit> units, std::optional<uint64_t> base_pts, uint64_t d)
{
    PtsUnwrapper unwrapper{.frame_duration = d};
    UnitTimes out;
    uint64_t lead_time = 0;
    const auto first = std::find_if(units.begin(), units.end(), [](const TimedUnit& u) { return u.pts; });
    if (first != units.end()) {
        const uint64_t pts = *first->pts & kPtsMask;
        if (base_pts && pts + kHalfPtsRange < (*base_pts & kPtsMask))
            unwrapper.offset = kPtsWrap;
        const uint64_t before = uint64_t(
            std::count_if(units.begin() + 1, first + 1, [](const TimedUnit& u) { return !u.second_field; }));
        const uint64_t span = before * d;
        if (pts + unwrapper.offset < span) {
            unwrapper.offset += kPtsWrap;
            out.base_offset = kPtsWrap;
        }
        lead_time = pts + unwrapper.offset - span;
    }
    out.times.resize(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const std::optional<uint64_t> first_field = units[i].second_field ? unwrapper.last : std::nullopt;
        uint64_t t = !units[i].pts && !unwrapper.last ? lead_time : unwrap_pts(unwrapper, units[i].pts);
        if (first_field)
            t = *first_field;
        unwrapper.last = t;
        out.times[i] = t;
    }
    return out;
}

/// Pictures without PTS that have a picture order count, dated by
/// presentation order rather than decode order, which B-pictures break, as
/// the caption source dates them when the file is read.
void date_by_picture_order(std::span<const TimedUnit> units, uint64_t d, std::vector<uint64_t>& times)
{
    essence::PresentationDating dating(d);
    size_t out = 0;
    const auto take = [&] {
        while (dating.ready())
            times[out++] = dating.pop();
    };
    for (size_t i = 0; i < units.size(); ++i) {
        dating.push(
            {units[i].pts.has_value(), units[i].second_field, units[i].picture_order, units[i].order_period},
            times[i]);
        take();
    }
    dating.finish();
    take();
}

/// "pts" order: each picture's distance from the base in frames, rounded
/// half up; pictures before the base get none.
void plan_pts_order(std::span<const TimedUnit> units, std::optional<uint64_t> base_pts, Timeline& timeline)
{
    const FrameRate rate = timeline.frame_rate;
    const uint64_t d = essence::frame_duration_ticks(rate);
    UnitTimes times = unit_times(units, base_pts, d);
    date_by_picture_order(units, d, times.times);
    const uint64_t base = base_pts ? (*base_pts & kPtsMask) + times.base_offset
                                   : *std::min_element(times.times.begin(), times.times.end());
    const uint64_t num2 = 2 * uint64_t(rate.num());
    const uint64_t den = ticks_den(rate);
    for (size_t i = 0; i < units.size(); ++i)
        if (times.times[i] >= base)
            timeline.frames[i] = ((times.times[i] - base) * num2 + den) / (2 * den);
    timeline.order = TimelineOrder::Pts;
    timeline.base_pts = base;
}

} // namespace

ContainerResult<Timeline> plan_segment_timeline(std::span<const TimedUnit> units, VideoCodec codec,
                                                std::optional<FrameRate> rate_hint,
                                                std::optional<uint64_t> base_pts)
{
    const std::span<const TimedUnit> lead = units.first(std::min(units.size(), kRatePictures));
    Timeline timeline;
    timeline.frame_rate = TRY(timeline_rate(lead, codec, rate_hint));
    timeline.frames.resize(units.size());
    if (units.empty())
        return timeline;

    // A second field shares its first field's frame, so its PTS is not needed.
    const bool missing =
        std::any_of(lead.begin(), lead.end(), [](const TimedUnit& u) { return !u.pts && !u.second_field; });
    const bool unordered = std::any_of(units.begin(), units.end(), [](const TimedUnit& u) {
        return !u.pts && !u.second_field && u.order_unsupported;
    });
    if (unordered)
        return fail(ContainerError::unsupported(
            "H.264 video with pic_order_cnt_type 1 and pictures without a PTS can't be placed in "
            "presentation order"));
    if (missing && codec == VideoCodec::Mpeg2) {
        if (base_pts)
            return fail(ContainerError::unsupported(
                "MPEG-2 video without a PTS on every picture can't share a timeline with other segments"));
        plan_gop_order(units, timeline);
    } else {
        plan_pts_order(units, base_pts, timeline);
    }
    return timeline;
}

namespace {

/// What the scan gathers of the access units before their frames are known.
struct Gathered {
    std::vector<TimedUnit> timing;
    std::vector<UnitLayout> layout;
};

/// Keeps the timing and layout of one finished access unit and its existing
/// A/53 units; its bytes are dropped.
void record_unit(const essence::au::AccessUnit& unit, VideoScan& scan, Gathered& gathered)
{
    gathered.timing.push_back({unit.pts, unit.temporal_reference, unit.gop_index, unit.second_field,
                               unit.picture_order, unit.order_period, unit.order_unsupported});
    PictureEntry entry;
    UnitLayout where;
    if (unit.edits) {
        const essence::au::AuEdits& edits = *unit.edits;
        where.au_offset = edits.au_offset;
        where.has_slice = edits.first_vcl_recorded;
        entry.insert_at = edits.first_vcl_offset;
        entry.slice_header = edits.first_vcl_header;
        entry.zero_byte = edits.first_vcl_leading_zeros > 0;
        entry.first_unit = uint32_t(scan.a53_units.size());
        entry.unit_count = uint32_t(edits.edits.size());
        for (const A53Unit& a53 : edits.edits) {
            scan.unparseable_units += is_unparseable(a53) ? 1 : 0;
            scan.a53_units.push_back(a53);
        }
        scan.pictures_with_a53 += edits.edits.empty() ? 0 : 1;
    }
    scan.pictures.push_back(entry);
    gathered.layout.push_back(where);
}

/// Runs the demultiplexer to the end, recording every access unit.
ContainerResult<Gathered> gather_units(Demux& demux, const io::ByteCounter& counter, VideoScan& scan,
                                       const ProgressFn& progress)
{
    Gathered gathered;
    for (uint64_t steps = 1;; ++steps) {
        const bool more = TRY(demux.next_unit());
        if (essence::au::EsSplitter* splitter = demux.splitter()) {
            if (splitter->error())
                return fail(ContainerError::invalid(kEsWhat, *splitter->error()));
            for (const essence::au::AccessUnit& unit : splitter->take_units())
                record_unit(unit, scan, gathered);
        }
        if (steps % kProgressSteps == 0 && progress)
            progress(counter->load(), scan.input_size);
        if (!more)
            break;
    }
    if (progress)
        progress(scan.input_size, scan.input_size);
    return gathered;
}

/// On a shared timeline: the segment's indices start at 0 and its first
/// frame and base PTS move forward to its first picture.
void place_on_shared_base(Timeline& timeline, uint64_t base_pts, VideoScan& scan)
{
    std::optional<uint64_t> lowest;
    for (const auto& f : timeline.frames)
        if (f)
            lowest = lowest ? std::min(*lowest, *f) : *f;
    const uint64_t w = lowest.value_or(0);
    if (w > 0)
        for (auto& f : timeline.frames)
            if (f)
                *f -= w;
    const FrameRate rate = timeline.frame_rate;
    const uint64_t shift = w * ticks_den(rate) / rate.num(); // w frames of at most 2^34 ticks: no overflow
    scan.base_pts = ((base_pts & kPtsMask) + shift) & kPtsMask;
    scan.first_frame = w;
}

/// Gives each picture its caption frame, in decode order; a frame already
/// taken (a second field) and a picture without one get none. Frames that no
/// picture takes are bounded, so that one wild PTS cannot make the plan hold
/// a slot for every frame of a gap of hours.
ContainerResult<void> assign_frames(const Timeline& timeline, const std::vector<UnitLayout>& layout,
                                    VideoScan& scan)
{
    const FrameRate rate = timeline.frame_rate;
    const uint64_t max_empty = kMaxGapSeconds * rate.num() / rate.den();
    uint64_t captioned = 0;
    std::optional<uint64_t> last_given;
    for (size_t k = 0; k < timeline.frames.size(); ++k) {
        PictureEntry& entry = scan.pictures[k];
        const std::optional<uint64_t> f = timeline.frames[k];
        if (f && *f > kMaxFrameIndex)
            return fail(ContainerError::invalid(kEsWhat, fmt::format("frame {} is past 2^32", *f)));
        if (!layout[k].has_slice)
            return fail(ContainerError::invalid(
                kEsWhat, fmt::format("picture {} (at ES byte {}) has no slice", k, layout[k].au_offset)));
        if (!f || (*f < scan.wanted_frames.size() && scan.wanted_frames[*f])) {
            ++scan.pictures_without_captions;
            continue;
        }
        if (*f >= scan.wanted_frames.size()) {
            if (*f - captioned > max_empty)
                return fail(ContainerError::invalid(
                    kEsWhat,
                    fmt::format("picture {} lands on frame {}, which leaves over {} minutes of frames "
                                "without a picture (a PTS jump?)",
                                k, *f, kMaxGapSeconds / 60)));
            scan.wanted_frames.resize(size_t(*f) + 1, 0);
        }
        scan.wanted_frames[size_t(*f)] = 1;
        ++captioned;
        if (last_given && *f < *last_given)
            scan.reordered = true;
        last_given = *f;
        entry.gets_captions = true;
        entry.frame = uint32_t(*f);
    }
    return {};
}

} // namespace

ContainerResult<VideoScan> scan_video(io::Reader& input, const ContainerKind& kind, uint64_t input_size,
                                      std::optional<uint64_t> base_pts, const ProgressFn& progress)
{
    TRY(input.seek(0));
    const io::ByteCounter counter = std::make_shared<std::atomic<uint64_t>>(0);
    Demux demux =
        TRY(Demux::open(std::make_unique<io::CountingReader>(std::make_unique<ReaderRef>(input), counter),
                        kind, true, false));

    VideoScan scan;
    scan.kind = kind;
    scan.input_size = input_size;
    if (const auto* ts = kind.get_if<ContainerKind::MpegTs>()) {
        scan.is_ts = true;
        scan.packet_size = ts->packet_size;
    }
    const Gathered gathered = TRY(gather_units(demux, counter, scan, progress));

    essence::au::EsSplitter* splitter = demux.splitter();
    if (!splitter)
        return fail(demux.no_video_error());
    if (gathered.timing.empty())
        return fail(ContainerError::invalid(kEsWhat, "no pictures found"));
    scan.codec = splitter->codec();
    if (scan.is_ts)
        scan.video_id = demux.video_pid();
    else if (const auto id = demux.video_stream_id())
        scan.video_id = *id;

    Timeline timeline =
        TRY(plan_segment_timeline(gathered.timing, scan.codec, splitter->frame_rate(), base_pts));
    scan.order = timeline.order;
    scan.frame_rate = timeline.frame_rate;
    scan.every_picture_has_pts = std::all_of(gathered.timing.begin(), gathered.timing.end(),
                                             [](const TimedUnit& u) { return u.pts || u.second_field; });
    if (base_pts)
        place_on_shared_base(timeline, *base_pts, scan);
    else if (timeline.base_pts)
        scan.base_pts = *timeline.base_pts & kPtsMask;

    TRY(assign_frames(timeline, gathered.layout, scan));
    scan.picture_count = scan.pictures.size();
    scan.frames = scan.wanted_frames.size();
    if (const auto& tc = splitter->first_gop_timecode()) {
        scan.gop_timecode = *tc;
        scan.gop_timecode->drop_frame = tc->drop_frame && timeline.frame_rate.supports_drop_frame();
    }
    return scan;
}

namespace {

std::array<uint8_t, 2> new_unit_header(VideoCodec codec, const std::array<uint8_t, 2>& slice)
{
    switch (codec) {
    case VideoCodec::Mpeg2: return {0xB2, 0};
    case VideoCodec::H264: return {0x06, 0};
    case VideoCodec::Hevc:
        // Prefix SEI (type 39) in the slice's layer and temporal sub-layer.
        return {uint8_t(0x4E | (slice[0] & 1)), (slice[1] & 7) != 0 ? slice[1] : uint8_t(0x01)};
    }
    return {0, 0};
}

} // namespace

ContainerResult<std::vector<Edit>> plan_access_units(const VideoScan& scan, bool replace, EmbedStats& stats)
{
    std::vector<Edit> edits;
    edits.reserve(scan.pictures.size());
    std::vector<Edit> picture_edits;
    for (const PictureEntry& picture : scan.pictures) {
        picture_edits.clear();
        std::optional<A53Insert> pending;
        if (picture.gets_captions)
            pending = A53Insert{picture.frame, new_unit_header(scan.codec, picture.slice_header),
                                picture.zero_byte};
        if (replace) {
            for (uint32_t i = 0; i < picture.unit_count; ++i) {
                const A53Unit& unit = scan.a53_units[picture.first_unit + i];
                Edit edit{unit.offset, unit.length, {}};
                if (pending && unit.offset < picture.insert_at) {
                    pending->zero_byte = unit.leading_zeros > 0;
                    edit.inserts.emplace_back(*pending);
                    pending.reset();
                }
                if (const auto* rebuilt = std::get_if<essence::sei::Replace>(&unit.action)) {
                    BytesInsert bytes;
                    bytes.bytes.assign(size_t(unit.leading_zeros) + 2, 0);
                    bytes.bytes.push_back(0x01);
                    bytes.bytes.insert(bytes.bytes.end(), rebuilt->nal.begin(), rebuilt->nal.end());
                    edit.inserts.emplace_back(std::move(bytes));
                    ++stats.units_rebuilt;
                } else {
                    ++stats.units_removed;
                }
                picture_edits.push_back(std::move(edit));
            }
        }
        if (pending)
            picture_edits.push_back(Edit{picture.insert_at, 0, {*pending}});
        std::stable_sort(picture_edits.begin(), picture_edits.end(),
                         [](const Edit& a, const Edit& b) { return a.at < b.at; });
        for (Edit& edit : picture_edits) {
            if (!edits.empty() && edit.at < edits.back().at + edits.back().remove)
                return fail(ContainerError::invalid(kEsWhat, "access units overlap"));
            edits.push_back(std::move(edit));
        }
    }
    return edits;
}

} // namespace lum::mpeg::embed
