/*
 * Reads the top-level box headers and the moov of an input, refuses layouts that embedding cannot
 * handle, and gathers the rest into a plan. Control runs from the box scan through the fragment
 * check to the movie header, the tracks, the video timing, the start timecode and finally the
 * boxes that hold media. The steps fill one shared plan in a fixed order, because later ones read
 * the timescale, frame rate and box list that earlier ones stored. A separate chunk map covers
 * caption tracks as well and also refuses overlaps. The first failing step ends the analysis with
 * its error.
 */
#include "lum-containers/mp4/embed/analysis.h"

#include <algorithm>

#include <fmt/format.h>

#include "lum-containers/mp4/edit_list.h"
#include "lum-containers/mp4/embed/box_writer.h"
#include "lum-containers/mp4/embed/track_embed.h"
#include "lum-containers/mp4/sample_table.h"
#include "lum-containers/mp4/tmcd.h"

namespace lum::mp4::embed {
namespace {

using namespace boxes::types;
using boxes::BoxHeader;
using boxes::Track;

/// A tkhd payload of version 0 or 1 ends with width and height.
constexpr size_t kMinTkhdPayload = 84;

ContainerError invalid(std::string_view what, std::string msg)
{
    return ContainerError::invalid(what, std::move(msg));
}

std::optional<size_t> first_of(std::span<const BoxHeader> top, FourCC type)
{
    for (size_t i = 0; i < top.size(); ++i)
        if (top[i].fourcc == type)
            return i;
    return std::nullopt;
}

ContainerResult<bool> has_chunk_offsets(ByteView stbl)
{
    return TRY(boxes::find_child(stbl, kStco)).has_value() || TRY(boxes::find_child(stbl, kCo64)).has_value();
}

/// The index of the top-level box whose payload holds the chunk.
ContainerResult<size_t> box_of_chunk(std::span<const BoxHeader> top, uint32_t track_id, uint64_t offset,
                                     uint64_t size)
{
    // upper_bound finds the first box that starts after the offset, so the candidate is the one
    // before it. This relies on the boxes being in ascending offset order, as the scan leaves
    // them.
    const auto after = std::upper_bound(top.begin(), top.end(), offset,
                                        [](uint64_t x, const BoxHeader& box) { return x < box.offset; });
    const auto outside = [&] {
        return invalid("chunk offsets",
                       fmt::format("track {}: {}-byte chunk at {} is not inside one box's payload", track_id,
                                   size, offset));
    };
    if (after == top.begin())
        return fail(outside());
    const BoxHeader& box = *(after - 1);
    const uint64_t end = offset + size;
    // The first test catches a sum that wrapped around 64 bits. For a box at 32 with an 8-byte
    // header and size 1000, a chunk at 40 may be up to 992 bytes long, ending exactly at 1032; one
    // starting at 39 would lie in the header and is refused.
    if (end < offset || offset < box.offset + box.header_len || end > box.offset + box.size)
        return fail(outside());
    return size_t(after - 1 - top.begin());
}

ContainerResult<std::vector<sample_table::Chunk>> track_chunks(const Track& track)
{
    // A track without an stbl or without an offset table counts as having no chunks instead of
    // failing the whole map.
    if (track.stbl.empty() || !TRY(has_chunk_offsets(track.stbl)))
        return std::vector<sample_table::Chunk>{};
    return sample_table::chunks(track.stbl);
}

ContainerResult<void> check_fragments(const TopLevel& top)
{
    // Either sign is enough: a moov with an mvex is refused even when no moof follows it at the
    // top level.
    if (first_of(top.boxes, kMoof))
        return fail(ContainerError::unsupported("fragmented MP4 (moof/mvex)"));
    if (TRY(boxes::find_child(top.moov, kMvex)))
        return fail(ContainerError::unsupported("fragmented MP4 (moof/mvex)"));
    return {};
}

ContainerResult<bool> is_quicktime(io::Reader& input, const BoxHeader& first)
{
    if (first.fourcc != kFtyp)
        return true;
    // The min keeps the read inside a ftyp payload shorter than 4 bytes. Such a brand then fails
    // the size test below, and the file counts as not QuickTime.
    const Bytes brand =
        TRY(io::read_at(input, first.payload_offset(), std::min<uint64_t>(4, first.payload_size())));
    return brand.size() == 4 && brand == Bytes{'q', 't', ' ', ' '};
}

ContainerResult<void> read_video_timing(MoovPlan& plan, const Track& video, uint64_t file_size)
{
    const sample_table::SampleTable samples = TRY(sample_table::build(video.stbl, file_size));
    if (!video.sample_delta)
        return fail(invalid("mp4", "video track has no stts"));
    if (samples.empty())
        return fail(ContainerError::unsupported("video track has no samples"));
    const uint32_t delta = *video.sample_delta;
    // The last sample is left out of the comparison, since its duration often differs: 1001, 1001,
    // 0 passes, while 1001, 1000, 1001 is refused. A single sample passes without any comparison.
    for (size_t i = 0; i + 1 < samples.size(); ++i)
        if (samples[i].duration != delta)
            return fail(ContainerError::unsupported("variable frame rate video (stts is not uniform)"));
    const std::optional<FrameRate> rate = FrameRate::from_ratio(video.timescale, delta);
    if (!rate)
        return fail(
            ContainerError::unsupported(fmt::format("video frame rate {}/{}", video.timescale, delta)));
    const int64_t earliest = sample_table::earliest_presentation(samples).value_or(0);
    const int64_t edit = TRY(edit_list_offset(video, plan.movie_timescale));
    plan.video_timescale = video.timescale;
    plan.frame_duration = delta;
    plan.frame_rate = *rate;
    plan.video_sample_count = samples.size();
    // The two parts can cancel out: when the edit cuts 2002 units (edit is -2002) and the earliest
    // presentation time is 2002, the video starts at 0. The sum is formed unsigned because signed
    // overflow would be undefined.
    plan.presentation_offset = int64_t(uint64_t(edit) + uint64_t(earliest));
    return {};
}

ContainerResult<void> read_video_boxes(MoovPlan& plan, ByteView trak)
{
    const std::optional<ByteView> tkhd = TRY(boxes::find_child(trak, kTkhd));
    if (!tkhd)
        return fail(invalid("mp4", "video has no tkhd"));
    if (tkhd->size() < kMinTkhdPayload)
        return fail(invalid("tkhd", "truncated"));
    // Counting from the end finds width and height in both tkhd versions without a branch; the
    // size check above keeps end() - 8 inside the payload.
    std::copy_n(tkhd->end() - 8, 8, plan.video_size.begin());
    const std::optional<ByteView> dinf =
        TRY(boxes::find_path(trak, {fourcc("mdia"), fourcc("minf"), fourcc("dinf")}));
    if (!dinf)
        return fail(invalid("mp4", "video track has no dinf"));
    plan.video_dinf = boxes::make_box(fourcc("dinf"), *dinf);
    return {};
}

ContainerResult<void> read_start_timecode(MoovPlan& plan, io::Reader& input, std::span<const Track> tracks,
                                          uint64_t file_size)
{
    for (const Track& track : tracks) {
        if (track.sample_entry != kTmcd)
            continue;
        const auto timecode =
            TRY(tmcd::TimecodeTrack::read(input, track, plan.movie_timescale, plan.frame_rate, file_size));
        if (timecode)
            plan.start_timecode = timecode->start_timecode();
        // Only the first tmcd track is consulted. If it yields no timecode, start_timecode stays
        // unset and later tmcd tracks are not tried.
        return {};
    }
    return {};
}

ContainerResult<void> map_media_boxes(MoovPlan& plan, std::span<const Track> tracks)
{
    size_t cursor = 0;
    // The cursor has already moved past the returned track, so the continue below cannot loop on
    // the same one.
    while (const Track* track = next_media_track(tracks, cursor)) {
        if (!TRY(has_chunk_offsets(track->stbl)))
            continue;
        for (const sample_table::Chunk& chunk : TRY(sample_table::chunks(track->stbl))) {
            // An empty chunk occupies no bytes, so its offset is not checked and it marks no box.
            if (chunk.size == 0)
                continue;
            const size_t index = TRY(box_of_chunk(plan.boxes, track->track_id, chunk.offset, chunk.size));
            if (index == plan.moov_index)
                return fail(ContainerError::unsupported(
                    fmt::format("track {} keeps media inside moov", track->track_id)));
            plan.media_boxes.insert(index);
        }
    }
    return {};
}

} // namespace

ContainerResult<TopLevel> scan_top_level(io::Reader& input, uint64_t file_size)
{
    TopLevel top;
    uint64_t pos = 0;
    std::array<uint8_t, 16> head{};
    // The first test keeps file_size - 8 from wrapping for files under 8 bytes. A tail of 1 to 7
    // bytes after the last box ends the loop without an error.
    while (file_size >= 8 && pos <= file_size - 8) {
        if (top.boxes.size() == kMaxTopLevelBoxes)
            return fail(invalid("mp4", "too many top-level boxes"));
        // Up to 16 bytes are read because a header with a 64-bit size is that long; near the end
        // of the file fewer are left, and parse_header gets the shorter view.
        const size_t n = size_t(std::min<uint64_t>(16, file_size - pos));
        TRY(io::read_exact_at(input, pos, std::span(head.data(), n)));
        const BoxHeader header = TRY(boxes::parse_header(ByteView(head.data(), n), pos, file_size - pos));
        top.boxes.push_back(header);
        pos = header.offset + header.size;
    }
    const std::optional<size_t> moov = first_of(top.boxes, kMoov);
    if (!moov)
        return fail(invalid("mp4", "no moov box"));
    const BoxHeader& box = top.boxes[*moov];
    if (box.payload_size() > kMaxMoovPayload)
        return fail(
            ContainerError::unsupported(fmt::format("moov of {} bytes is too large", box.payload_size())));
    top.moov = TRY(io::read_exact_at(input, box.payload_offset(), box.payload_size()));
    return top;
}

ContainerResult<MoovPlan> read_moov(io::Reader& input, uint64_t file_size)
{
    TopLevel top = TRY(scan_top_level(input, file_size));
    TRY(check_fragments(top));
    MoovPlan plan;
    // Boxes and moov are moved before anything is parsed from the moov, so the views taken below
    // point into the buffer that the plan owns.
    plan.boxes = std::move(top.boxes);
    plan.moov = std::move(top.moov);
    // The dereference holds because scan_top_level fails when there is no moov.
    plan.moov_index = *first_of(plan.boxes, kMoov);
    const std::optional<size_t> first_mdat = first_of(plan.boxes, kMdat);
    if (!first_mdat)
        return fail(invalid("mp4", "no mdat box"));
    for (size_t i = 0; i < plan.boxes.size(); ++i)
        if (plan.boxes[i].fourcc == kMdat)
            plan.last_mdat_index = i;
    plan.moov_after_media = plan.moov_index >= *first_mdat;
    plan.quicktime = TRY(is_quicktime(input, plan.boxes.front()));

    const std::optional<ByteView> mvhd = TRY(boxes::find_child(plan.moov, kMvhd));
    if (!mvhd)
        return fail(invalid("mp4", "no mvhd"));
    const boxes::MovieHeader header = TRY(boxes::parse_mvhd(*mvhd));
    plan.creation_time = header.creation_time;
    plan.modification_time = header.modification_time;
    plan.movie_timescale = header.timescale;
    plan.next_track_id = header.next_track_id;
    plan.mvhd_version_1 = header.version == 1;

    const std::vector<Track> tracks = TRY(boxes::parse_traks(plan.moov));
    const std::vector<ByteView> traks = trak_payloads(TRY(boxes::children(plan.moov)));
    std::set<uint32_t> ids;
    for (const Track& track : tracks)
        plan.max_track_id = std::max(plan.max_track_id, track.track_id);
    // insert reports false for an ID already in the set, which makes the second use of an ID the
    // point of failure.
    for (const Track& track : tracks)
        if (!ids.insert(track.track_id).second)
            return fail(invalid("moov", fmt::format("track ID {} is used twice", track.track_id)));

    const auto video =
        std::find_if(tracks.begin(), tracks.end(), [](const Track& t) { return t.handler == kVide; });
    if (video == tracks.end())
        return fail(ContainerError::unsupported("no video track to add captions to"));
    plan.video_track_id = video->track_id;
    // Must follow the movie timescale, which the edit list needs, and precede read_start_timecode,
    // which takes the frame rate set here.
    TRY(read_video_timing(plan, *video, file_size));
    // The video's position in tracks serves as its index into traks, so both lists must hold the
    // moov's traks in the same order.
    TRY(read_video_boxes(plan, traks.at(size_t(video - tracks.begin()))));
    TRY(read_start_timecode(plan, input, tracks, file_size));

    const BoxHeader& last = plan.boxes.back();
    // The size field is read again from the file because the scan needs a real length to step over
    // a box, while here the stored value matters. Only the last box is tested, as a size of 0
    // means running to the end of the file.
    Bytes size_field = TRY(io::read_exact_at(input, last.offset, 4));
    if (load_u32be(size_field.data()) == 0)
        plan.sized_to_end = plan.boxes.size() - 1;
    plan.caption_traks = caption_track_flags(tracks);
    plan.caption_track_ids = list_caption_tracks(tracks);
    TRY(map_media_boxes(plan, tracks));
    return plan;
}

ContainerResult<Mp4Probe> probe(io::Reader& input, uint64_t file_size)
{
    // Runs the complete analysis, so an input that read_moov refuses is refused here with the same
    // error.
    MoovPlan plan = TRY(read_moov(input, file_size));
    return Mp4Probe{
        .caption_track_ids = std::move(plan.caption_track_ids),
        .video_sample_count = plan.video_sample_count,
        .video_track_id = plan.video_track_id,
        .quicktime = plan.quicktime,
        .moov_after_media = plan.moov_after_media,
        .start_timecode = plan.start_timecode,
        .frame_rate = plan.frame_rate,
    };
}

ContainerResult<std::vector<ChunkRef>> chunk_map(std::span<const boxes::Track> tracks,
                                                 std::span<const boxes::BoxHeader> top, size_t moov_index)
{
    std::vector<ChunkRef> map;
    for (const Track& track : tracks) {
        for (const sample_table::Chunk& chunk : TRY(track_chunks(track))) {
            if (chunk.size == 0)
                continue;
            const size_t index = TRY(box_of_chunk(top, track.track_id, chunk.offset, chunk.size));
            if (index == moov_index)
                return fail(ContainerError::unsupported(
                    fmt::format("track {} keeps media inside moov", track.track_id)));
            map.push_back({chunk.offset, chunk.size, track.track_id});
        }
    }
    std::sort(map.begin(), map.end());
    // Comparing neighbours is enough: once each chunk starts at or after the end of the one
    // before, no earlier chunk can reach further. After a chunk at 100 of 50 bytes, one at 150
    // passes and one at 149 is refused, as are two tracks sharing the same chunk.
    for (size_t i = 1; i < map.size(); ++i) {
        const ChunkRef& before = map[i - 1];
        if (map[i].offset < before.offset + before.size)
            return fail(invalid("chunk offsets",
                                fmt::format("a chunk of track {} at {} overlaps one of track {} at {}",
                                            before.track_id, before.offset, map[i].track_id, map[i].offset)));
    }
    return map;
}

std::vector<bool> caption_track_flags(std::span<const boxes::Track> tracks)
{
    std::vector<bool> flags;
    flags.reserve(tracks.size());
    for (const Track& track : tracks)
        flags.push_back(track.is_caption_track());
    return flags;
}

std::vector<uint32_t> list_caption_tracks(std::span<const boxes::Track> tracks)
{
    std::vector<uint32_t> ids;
    for (const Track& track : tracks)
        if (track.is_caption_track())
            ids.push_back(track.track_id);
    return ids;
}

const boxes::Track* next_media_track(std::span<const boxes::Track> tracks, size_t& cursor)
{
    while (cursor < tracks.size()) {
        // The cursor advances before the test, so skipped and returned tracks are both behind it
        // on the next call. Callers start it at 0 and leave it alone between calls.
        const Track& track = tracks[cursor++];
        if (!track.is_caption_track() && !track.stbl.empty())
            return &track;
    }
    return nullptr;
}

// The results are views, valid only while the moov buffer they were parsed from lives unchanged.
std::vector<ByteView> trak_payloads(std::span<const boxes::ChildBox> children)
{
    std::vector<ByteView> traks;
    for (const boxes::ChildBox& child : children)
        if (child.fourcc == kTrak)
            traks.push_back(child.payload);
    return traks;
}

ContainerResult<Bytes> strip_chunk_offsets(ByteView trak)
{
    RelocationContext context;
    return move_media(context, trak);
}

} // namespace lum::mp4::embed
