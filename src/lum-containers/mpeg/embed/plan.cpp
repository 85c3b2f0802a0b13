#include "lum-containers/mpeg/embed/plan.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include <fmt/format.h>

#include "lum-containers/essence/es_source.h"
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

ContainerResult<Timeline> plan_segment_timeline(std::span<const TimedUnit> units, VideoCodec codec,
                                                std::optional<FrameRate> rate_hint,
                                                std::optional<uint64_t> base_pts)
{
    const size_t lead = std::min(units.size(), kRatePictures);

    // The rate from the declared one and the spacing of the first pictures.
    std::vector<std::optional<uint64_t>> times(lead);
    {
        PtsUnwrapper unwrapper;
        for (size_t i = 0; i < lead; ++i) {
            if (!units[i].pts)
                continue;
            const uint64_t t = unwrap_pts(unwrapper, units[i].pts);
            if (!units[i].second_field)
                times[i] = t;
        }
    }
    const essence::RateChoice choice =
        TRY(essence::detect_frame_rate(rate_hint, codec != VideoCodec::Mpeg2, times));
    Timeline timeline;
    timeline.frame_rate = choice.rate;
    timeline.frames.resize(units.size());

    // A second field shares its first field's frame, so its PTS is not needed.
    const bool missing = std::any_of(units.begin(), units.begin() + ptrdiff_t(lead),
                                     [](const TimedUnit& u) { return !u.pts && !u.second_field; });
    if (missing && codec == VideoCodec::Mpeg2) {
        if (base_pts)
            return fail(ContainerError::unsupported(
                "MPEG-2 video without a PTS on every picture can't share a timeline with other segments"));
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
        return timeline;
    }

    const FrameRate rate = choice.rate;
    const uint64_t d = essence::frame_duration_ticks(rate);
    PtsUnwrapper unwrapper{.frame_duration = d};

    // Pictures before the first PTS (a stream cut inside a PES) are dated
    // back from it, one frame each; a second field adds none.
    const auto first = std::find_if(units.begin(), units.end(), [](const TimedUnit& u) { return u.pts; });
    uint64_t lead_time = 0;
    if (first != units.end()) {
        const uint64_t pts = *first->pts & kPtsMask;
        if (base_pts && pts + kHalfPtsRange < (*base_pts & kPtsMask))
            unwrapper.offset = kPtsWrap;
        const uint64_t before = uint64_t(
            std::count_if(units.begin() + 1, first + 1, [](const TimedUnit& u) { return !u.second_field; }));
        const uint64_t span = before * d;
        if (pts + unwrapper.offset < span)
            unwrapper.offset += kPtsWrap;
        lead_time = pts + unwrapper.offset - span;
    }

    std::vector<uint64_t> unit_times(units.size());
    std::optional<uint64_t> earliest;
    for (size_t i = 0; i < units.size(); ++i) {
        const std::optional<uint64_t> first_field = units[i].second_field ? unwrapper.last : std::nullopt;
        uint64_t t = !units[i].pts && !unwrapper.last ? lead_time : unwrap_pts(unwrapper, units[i].pts);
        if (first_field)
            t = *first_field;
        unwrapper.last = t;
        unit_times[i] = t;
        earliest = earliest ? std::min(*earliest, t) : t;
    }

    const uint64_t base = base_pts ? (*base_pts & kPtsMask) : earliest.value_or(0);
    const uint64_t num2 = 2 * uint64_t(rate.num());
    const uint64_t den = ticks_den(rate);
    for (size_t i = 0; i < units.size(); ++i) {
        if (unit_times[i] < base)
            continue;
        // (t − base) in frames, rounded half up.
        timeline.frames[i] = ((unit_times[i] - base) * num2 + den) / (2 * den);
    }
    timeline.order = TimelineOrder::Pts;
    timeline.base_pts = base;
    return timeline;
}

ContainerResult<VideoScan> scan_video(io::Reader& input, const ContainerKind& kind, uint64_t input_size,
                                      std::optional<uint64_t> base_pts, const ProgressFn& progress)
{
    TRY(input.seek(0));
    auto counter = std::make_shared<std::atomic<uint64_t>>(0);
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

    std::vector<TimedUnit> timed;
    std::vector<UnitLayout> layout;
    uint64_t steps = 0;
    for (;;) {
        const bool more = TRY(demux.next_unit());
        if (essence::au::EsSplitter* splitter = demux.splitter()) {
            if (splitter->error())
                return fail(ContainerError::invalid(kEsWhat, *splitter->error()));
            for (essence::au::AccessUnit& unit : splitter->take_units()) {
                timed.push_back({unit.pts, unit.temporal_reference, unit.gop_index, unit.second_field});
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
                layout.push_back(where);
            }
        }
        if (++steps % kProgressSteps == 0 && progress)
            progress(counter->load(), input_size);
        if (!more)
            break;
    }
    if (progress)
        progress(input_size, input_size);

    essence::au::EsSplitter* splitter = demux.splitter();
    if (!splitter)
        return fail(demux.no_video_error());
    if (timed.empty())
        return fail(ContainerError::invalid(kEsWhat, "no pictures found"));
    scan.codec = splitter->codec();
    if (scan.is_ts)
        scan.video_id = demux.video_pid();
    else if (const auto id = demux.video_stream_id())
        scan.video_id = *id;

    Timeline timeline = TRY(plan_segment_timeline(timed, scan.codec, splitter->frame_rate(), base_pts));
    scan.order = timeline.order;
    scan.frame_rate = timeline.frame_rate;
    if (base_pts) {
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
        const uint64_t shift = w * ticks_den(rate) / rate.num(); // w < 2^32: no overflow
        scan.base_pts = ((*base_pts & kPtsMask) + shift) & kPtsMask;
        scan.first_frame = w;
    } else if (timeline.base_pts) {
        scan.base_pts = *timeline.base_pts & kPtsMask;
    }

    // Frames that no picture takes: bounded, so one wild PTS cannot make the
    // plan hold a slot for every frame of a gap of hours.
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
    scan.picture_count = scan.pictures.size();
    scan.frames = scan.wanted_frames.size();
    if (const auto& tc = splitter->first_gop_timecode()) {
        scan.gop_timecode = *tc;
        scan.gop_timecode->drop_frame = tc->drop_frame && rate.supports_drop_frame();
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
