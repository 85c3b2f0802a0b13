/*
 * Plans and writes an MP4 file that gains a caption track, or has its caption tracks replaced,
 * with the caption samples in a new mdat behind the last old one. embed_caption_track turns a
 * MoovPlan and the sample sizes into a list of output pieces. The moov's size moves the media, and
 * moved offsets can widen tables and so change the moov's size, so layout and rebuild repeat until
 * they agree. write_track_plan then streams the pieces in order and must be given the sample sizes
 * that were planned. move_media rewrites the boxes of a single trak and can also be called by
 * itself.
 */
#include "lum-containers/mp4/embed/track_embed.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "lum-base/checked.h"
#include "lum-containers/mp4/embed/box_writer.h"

namespace lum::mp4::embed {
namespace {

using namespace boxes::types;
using boxes::BoxHeader;
using boxes::make_box;
using boxes::make_full_box;

// The first value that no longer fits a 32-bit size, offset or time field. From here on co64,
// 64-bit box sizes or version 1 times are needed.
constexpr uint64_t k32 = uint64_t(1) << 32;
/// dref entry flag: the media is in this file (ISO/IEC 14496-12, 8.7.2).
constexpr uint32_t kSelfContained = 0x000001;
/// Caption track boxes (QuickTime File Format, closed captioning media).
constexpr char kHandlerName[] = "Caption Media Handler";
// Three letters packed as five bits each, counted from a = 1: e is 5, n is 14 and g is 7, so
// 0x1400 + 0x1C0 + 0x7 = 0x15C7.
constexpr uint16_t kLanguageEng = 0x15C7;
constexpr uint32_t kUnityRate = 0x00010000;
constexpr uint32_t kTkhdEnabledInMovieInPreview = 0x000007;
constexpr uint32_t kTkhdQuicktimeFlags = 0x00000F;
constexpr uint8_t kGminPayload[16] = {0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

void store_u32be(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Stays at the largest value instead of wrapping to 0, which is not a valid track ID.
uint32_t saturating_inc(uint32_t v)
{
    return v == std::numeric_limits<uint32_t>::max() ? v : v + 1;
}

// Aims at about one second of samples per chunk: 30000 / 1001 is 29.97 and gives 30. A zero
// duration is taken as 1, and the lower bound of 1 lets stbl_box and chunk_positions divide by the
// result.
uint64_t samples_per_chunk(uint32_t timescale, uint32_t duration)
{
    const uint64_t n = saturating_round<uint64_t>(double(timescale) / double(duration == 0 ? 1 : duration));
    return std::clamp<uint64_t>(n, 1, kMaxSamplesPerChunk);
}

// Rebuilds one stco or co64 with its offsets moved. A co64 stays one; an stco becomes co64 when a
// moved offset reaches 2^32, and its number is noted so that later passes keep it wide.
ContainerResult<Bytes> relocate_table(RelocationContext& context, const BoxHeader& header, ByteView payload)
{
    const bool wide = header.fourcc == kCo64;
    io::ByteCursor in(payload, "chunk offsets");
    const uint32_t version_flags = TRY(in.read_u32_be());
    const uint32_t count = TRY(in.read_u32_be());
    // Tested before the reserve, so a count beyond the payload cannot ask for a huge allocation.
    // The product is taken in 64 bits: 2^30 + 1 entries of 4 bytes would wrap to 4 in 32 bits.
    if (in.remaining() < uint64_t(count) * (wide ? 8 : 4))
        return fail(ContainerError::invalid("chunk offsets", "truncated table"));
    std::vector<uint64_t> offsets;
    offsets.reserve(count);
    bool large = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t offset = wide ? TRY(in.read_u64_be()) : TRY(in.read_u32_be());
        const uint64_t moved = context.relocate(offset);
        large = large || moved >= k32;
        offsets.push_back(moved);
    }
    // A table is known by its place in the walk, which stays the same from pass to pass because
    // the same traks are walked in the same order. The number advances for narrow and wide tables
    // alike, or the promoted set would point at the wrong ones.
    const uint64_t number = context.table_number++;
    bool co64 = wide || context.promoted.contains(number);
    if (!co64 && large) {
        co64 = true;
        context.newly_promoted.insert(number);
    }
    return boxes::chunk_offset_box(version_flags, offsets, co64);
}

// Chunk offsets into an external file have nothing to do with this file's layout, so shifting them
// would break the track. A dinf with a missing or empty dref passes.
ContainerResult<void> check_self_contained(ByteView dinf)
{
    const std::optional<ByteView> dref = TRY(boxes::find_child(dinf, kDref));
    if (!dref || dref->empty())
        return {};
    io::ByteCursor in(*dref, "dref");
    TRY(in.skip(4));
    const uint32_t count = TRY(in.read_u32_be());
    // Only the entries the count announces are read: bytes behind them are
    // not entries.
    const ByteView entries = in.rest();
    uint64_t pos = 0;
    for (uint32_t i = 0; i < count && entries.size() - pos >= 8; ++i) {
        const BoxHeader header = TRY(boxes::parse_header(entries.subspan(pos), pos, entries.size() - pos));
        io::ByteCursor entry(entries.subspan(pos + header.header_len, header.size - header.header_len),
                             "dref entry");
        // The top byte is the version, so it is masked off and only the 24 flag bits are tested.
        const uint32_t flags = TRY(entry.read_u32_be()) & 0xFFFFFF;
        if (!(flags & kSelfContained))
            return fail(
                ContainerError::unsupported("moving media of a track that references an external file"));
        pos += header.size;
    }
    return {};
}

// Returns a container's payload with its chunk offset tables moved, or dropped when the context
// has no relocate function. Only trak, mdia, minf and stbl are opened; other boxes, unless
// replaced or refused, are copied with their headers untouched. The depth limit bounds the
// recursion on nested input.
ContainerResult<Bytes> move_media_at(RelocationContext& context, ByteView payload, int depth)
{
    if (depth > kMaxBoxNesting)
        return fail(ContainerError::invalid(
            "trak", fmt::format("containers nested more than {} deep", kMaxBoxNesting)));
    Bytes out;
    out.reserve(payload.size());
    uint64_t pos = 0;
    while (payload.size() - pos >= 8) {
        const BoxHeader header = TRY(boxes::parse_header(payload.subspan(pos), pos, payload.size() - pos));
        const ByteView whole = payload.subspan(pos, header.size);
        const ByteView body = whole.subspan(header.header_len);
        const FourCC type = header.fourcc;
        if (type == kTrak || type == kMdia || type == kMinf || type == kStbl) {
            // Containers are built from the inside out, so a table that grows also grows every box
            // around it. An stco of 100 offsets turned into co64 adds 400 bytes to stbl, minf,
            // mdia and trak.
            const Bytes inner = TRY(move_media_at(context, body, depth + 1));
            const Bytes box = make_box(type, inner);
            out.insert(out.end(), box.begin(), box.end());
        } else if (type == kStco || type == kCo64) {
            if (context.relocate) {
                const Bytes box = TRY(relocate_table(context, header, body));
                out.insert(out.end(), box.begin(), box.end());
            }
        } else if (type == kStsz && context.stsz_replacement) {
            // The replacement goes in as it is, so it must be a complete box with its header, or
            // empty to drop stsz.
            out.insert(out.end(), context.stsz_replacement->begin(), context.stsz_replacement->end());
        } else {
            if (type == kDinf && context.media_moves)
                TRY(check_self_contained(body));
            // saio holds file offsets of its own, which this walk does not rewrite; after a move
            // they would point at the wrong bytes.
            if (type == kSaio && context.media_moves)
                return fail(ContainerError::unsupported("moving media with sample auxiliary offsets (saio)"));
            out.insert(out.end(), whole.begin(), whole.end());
        }
        pos += header.size;
    }
    // Fewer than eight bytes cannot hold a box header. They are carried over so that the payload
    // keeps its ending.
    out.insert(out.end(), payload.begin() + ptrdiff_t(pos), payload.end());
    return out;
}

/// Where every top-level box lands in one pass of the relayout.
struct Layout {
    // starts and shifts run parallel to plan.boxes: the old offset of a box and the distance it
    // moves. Together they are the map that shift_offset applies to a chunk offset.
    std::vector<uint64_t> starts;
    std::vector<int64_t> shifts;
    uint64_t first_sample_offset = 0;
    // Set when the free box behind the moov makes up for the moov's change in size. leftover is
    // then that box's new size, and 0 means it disappears.
    bool absorbs = false;
    uint64_t leftover = 0;
};

// Everything that stays fixed over the layout passes; only the assumed moov size and the table
// widths change between them. The plan is held by reference and must outlive the state.
struct EmbedState {
    const MoovPlan& plan;
    CaptionChunking chunking;
    std::vector<uint32_t> replaced;
    uint32_t next_track_id = 0;
    std::optional<size_t> absorbing;
    uint64_t caption_total = 0;
    Bytes mdat_header;
};

Layout lay_out(const EmbedState& state, uint64_t assumed_moov)
{
    const MoovPlan& plan = state.plan;
    Layout layout;
    if (state.absorbing) {
        // The moov and the free box together keep their old room. With 1000 and 500 bytes, a moov
        // of 1200 leaves 300. One of 1497 leaves 3, too few for a box header, and one of 1600
        // wraps to a huge number; both fail the test below, and the boxes behind move instead.
        const uint64_t leftover =
            plan.boxes[plan.moov_index].size + plan.boxes[*state.absorbing].size - assumed_moov;
        layout.leftover = leftover;
        layout.absorbs = leftover == 0 || (leftover >= 8 && leftover < k32);
    }
    uint64_t pos = 0;
    layout.starts.reserve(plan.boxes.size());
    layout.shifts.reserve(plan.boxes.size());
    for (size_t i = 0; i < plan.boxes.size(); ++i) {
        const BoxHeader& box = plan.boxes[i];
        layout.starts.push_back(box.offset);
        // The unsigned difference wraps for a box that moves towards the start, and the cast makes
        // it negative again: from 1000 to 900 is -100.
        layout.shifts.push_back(int64_t(pos - box.offset));
        if (i == plan.moov_index)
            pos += assumed_moov;
        else if (state.absorbing == i && layout.absorbs)
            pos += layout.leftover;
        else
            pos += box.size;
        // The caption mdat stands directly behind the last old mdat, so later boxes move by its
        // whole size on top of the moov's change.
        if (i == plan.last_mdat_index) {
            layout.first_sample_offset = pos + state.mdat_header.size();
            pos += state.mdat_header.size() + state.caption_total;
        }
    }
    return layout;
}

void append(Bytes& out, ByteView bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Copies the moov box by box. When replacing, the first caption trak gives its place to new_trak
// and further caption traks are left out; the other traks go through move_media_at. The caller
// learns of widened tables through context.newly_promoted.
ContainerResult<Bytes> rebuild_moov(const EmbedState& state, RelocationContext& context,
                                    const Bytes& new_trak)
{
    const ByteView moov = state.plan.moov;
    Bytes out;
    out.reserve(moov.size() + 4096);
    uint64_t pos = 0;
    size_t trak_index = 0;
    bool replaced = false;
    std::optional<size_t> after_last_trak;
    while (moov.size() - pos >= 8) {
        const BoxHeader header = TRY(boxes::parse_header(moov.subspan(pos), pos, moov.size() - pos));
        const ByteView whole = moov.subspan(pos, header.size);
        const ByteView body = whole.subspan(header.header_len);
        if (header.fourcc == kMvhd) {
            TRY(boxes::parse_mvhd(body)); // a short mvhd has no next_track_ID to rewrite
            Bytes mvhd(body.begin(), body.end());
            // next_track_ID is the last field of mvhd in both versions, so it is addressed from
            // the end.
            store_u32be(mvhd.data() + mvhd.size() - 4, state.next_track_id);
            append(out, make_box(kMvhd, mvhd));
        } else if (header.fourcc == kTrak) {
            const bool caption =
                trak_index < state.plan.caption_traks.size() && state.plan.caption_traks[trak_index];
            if (!state.replaced.empty() && caption) {
                if (!replaced)
                    append(out, new_trak);
                replaced = true;
            } else {
                append(out, make_box(kTrak, TRY(move_media_at(context, body, 1))));
            }
            // Measured in out, not in moov, because the traks written so far may have changed
            // size.
            after_last_trak = out.size();
            ++trak_index;
        } else {
            append(out, whole);
        }
        pos += header.size;
    }
    // An added trak goes behind the last one, or to the end of a moov without traks. This comes
    // before the trailing bytes are appended, so they stay last.
    if (!replaced)
        out.insert(out.begin() + ptrdiff_t(after_last_trak.value_or(out.size())), new_trak.begin(),
                   new_trak.end());
    append(out, moov.subspan(pos));
    return make_box(kMoov, out);
}

int64_t largest_shift(const MoovPlan& plan, const Layout& layout)
{
    int64_t largest = 0;
    for (const size_t i : plan.media_boxes) {
        const int64_t shift = layout.shifts[i];
        // Magnitudes are taken in unsigned arithmetic, because negating the smallest int64_t would
        // overflow. Shifts of 200 and -300 give -300; on a tie the later box wins.
        const uint64_t mag = shift < 0 ? uint64_t(0) - uint64_t(shift) : uint64_t(shift);
        const uint64_t best = largest < 0 ? uint64_t(0) - uint64_t(largest) : uint64_t(largest);
        if (mag >= best)
            largest = shift;
    }
    return largest;
}

ContainerResult<std::vector<OutputPiece>> output_pieces(const EmbedState& state, const Layout& layout,
                                                        Bytes moov)
{
    const MoovPlan& plan = state.plan;
    std::vector<OutputPiece> pieces;
    pieces.reserve(plan.boxes.size() + 4);
    for (size_t i = 0; i < plan.boxes.size(); ++i) {
        const BoxHeader& box = plan.boxes[i];
        if (i == plan.moov_index) {
            pieces.push_back(BytesPiece{std::move(moov)});
        } else if (state.absorbing == i && layout.absorbs) {
            if (layout.leftover > 0)
                pieces.push_back(FreePiece{layout.leftover});
        } else if (plan.sized_to_end == i) {
            // A size field of 0 lets a box run to the end of the file, where it would swallow a
            // caption mdat written behind it. It gets an explicit size instead. The header stays
            // eight bytes long, so the offsets from lay_out still hold, but the size must fit 32
            // bits.
            if (box.size >= k32)
                return fail(error_box_to_end_too_large());
            ByteWriter header;
            header.u32be(uint32_t(box.size));
            header.bytes(box.fourcc);
            pieces.push_back(BytesPiece{std::move(header).take()});
            pieces.push_back(CopyPiece{box.offset + 8, box.size - 8});
        } else {
            pieces.push_back(CopyPiece{box.offset, box.size});
        }
        if (i == plan.last_mdat_index)
            pieces.push_back(CaptionMediaPiece{state.mdat_header});
    }
    return pieces;
}

// Has to match what write_track_plan writes for the piece, as output_size is summed from it.
uint64_t piece_size(const OutputPiece& piece, uint64_t caption_total)
{
    if (const auto* copy = std::get_if<CopyPiece>(&piece))
        return copy->length;
    if (const auto* bytes = std::get_if<BytesPiece>(&piece))
        return bytes->bytes.size();
    if (const auto* free = std::get_if<FreePiece>(&piece))
        return free->size;
    return std::get<CaptionMediaPiece>(piece).header.size() + caption_total;
}

// Replacing reuses the first caption track's ID and marks all caption tracks for removal.
// Otherwise, with IDs up to 2 and a next_track_ID of 5, the new track gets 5 and the mvhd then
// says 6.
ContainerResult<void> choose_track_id(EmbedState& state, bool replace)
{
    const MoovPlan& plan = state.plan;
    if (!plan.caption_track_ids.empty()) {
        if (!replace)
            return fail(ContainerError::unsupported(
                fmt::format("the file already has a caption track ({}); replace it instead",
                            plan.caption_track_ids.front())));
        state.chunking.track_id = plan.caption_track_ids.front();
        state.replaced = plan.caption_track_ids;
    } else {
        state.chunking.track_id = std::max(saturating_inc(plan.max_track_id), plan.next_track_id);
    }
    state.next_track_id = std::max(
        {saturating_inc(state.chunking.track_id), plan.next_track_id, saturating_inc(plan.max_track_id)});
    return {};
}

Bytes caption_mdat_header(uint64_t total)
{
    ByteWriter out;
    // The size includes the header. A total of 4294967287 gives 4294967295 and still fits; one
    // byte more needs the 16-byte form, where a size of 1 announces a 64-bit size behind the type.
    if (total + 8 < k32) {
        out.u32be(uint32_t(total + 8));
        out.bytes(kMdat);
    } else {
        out.u32be(1);
        out.bytes(kMdat);
        out.u64be(total + 16);
    }
    return std::move(out).take();
}

// Only a free or skip box directly behind the moov can take up its growth. One listed in
// media_boxes is left alone, since resizing it would destroy media.
std::optional<size_t> absorbing_box(const MoovPlan& plan)
{
    const size_t next = plan.moov_index + 1;
    if (plan.moov_after_media || next >= plan.boxes.size() || plan.media_boxes.contains(next))
        return std::nullopt;
    const FourCC type = plan.boxes[next].fourcc;
    if (type != kFree && type != kSkip)
        return std::nullopt;
    return next;
}

// ---------------------------------------------------------------------------
// The new trak

struct TrakTiming {
    // Shared by tkhd, elst and mdhd: 1 writes 64-bit times, 0 writes 32-bit ones.
    uint8_t version = 0;
    // In the video's timescale, as is media_time; the other times are in the movie's.
    uint64_t media_duration = 0;
    uint64_t movie_duration = 0;
    uint64_t empty_edit = 0;
    uint64_t media_time = 0;
    uint64_t tkhd_duration = 0;
};

// Takes 300 samples of 1001 at timescale 30000 to a media duration of 300300, which is 6006 at a
// movie timescale of 600. A presentation offset of 3000 becomes an empty edit of 60, and tkhd gets
// 6066.
TrakTiming trak_timing(const MoovPlan& plan, uint64_t sample_count)
{
    const uint64_t ts = plan.video_timescale == 0 ? 1 : plan.video_timescale;
    const auto r = [&](uint64_t x) { return mul_div_round(x, plan.movie_timescale, ts); };
    TrakTiming t;
    t.media_duration = sample_count * plan.frame_duration;
    t.movie_duration = r(t.media_duration);
    // A late start is expressed by an empty edit, in movie time. A negative offset means starting
    // inside the media, so its magnitude becomes media_time and stays in media units.
    if (plan.presentation_offset >= 0) {
        t.empty_edit = r(uint64_t(plan.presentation_offset));
    } else {
        t.media_time = uint64_t(0) - uint64_t(plan.presentation_offset);
    }
    t.tkhd_duration = t.empty_edit + t.movie_duration;
    // The tighter bound on media_time comes from elst, which stores it as a signed number.
    const bool wide =
        plan.mvhd_version_1 || t.tkhd_duration >= k32 || t.media_duration >= k32 || t.media_time > 0x7FFFFFFF;
    t.version = wide ? 1 : 0;
    return t;
}

void put_time(ByteWriter& out, uint8_t version, uint64_t value)
{
    if (version == 1)
        out.u64be(value);
    else
        out.u32be(uint32_t(value));
}

Bytes tkhd_box(const MoovPlan& plan, const TrakTiming& t, uint32_t track_id)
{
    ByteWriter p;
    put_time(p, t.version, plan.creation_time);
    put_time(p, t.version, plan.modification_time);
    p.u32be(track_id);
    p.u32be(0);
    put_time(p, t.version, t.tkhd_duration);
    p.fill(8, 0); // reserved
    p.fill(8, 0); // layer, alternate_group, volume, reserved
    // The identity matrix: 1.0 is 0x00010000 in the 16.16 entries and 0x40000000 in the last one,
    // which is 2.30.
    for (const uint32_t m : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u})
        p.u32be(m);
    p.bytes(plan.video_size);
    return make_full_box(fourcc("tkhd"), t.version,
                         plan.quicktime ? kTkhdQuicktimeFlags : kTkhdEnabledInMovieInPreview, p.view());
}

Bytes edts_box(const TrakTiming& t)
{
    ByteWriter p;
    const auto entry = [&](uint64_t duration, int64_t media_time) {
        put_time(p, t.version, duration);
        put_time(p, t.version, uint64_t(media_time));
        p.u32be(kUnityRate);
    };
    if (t.empty_edit > 0) {
        p.u32be(2);
        // A media time of -1 marks the edit as empty. In version 0 put_time keeps the low 32 bits,
        // 0xFFFFFFFF, which still reads as -1.
        entry(t.empty_edit, -1);
        entry(t.movie_duration, 0);
    } else {
        p.u32be(1);
        entry(t.movie_duration, int64_t(t.media_time));
    }
    return make_box(fourcc("edts"), make_full_box(fourcc("elst"), t.version, 0, p.view()));
}

Bytes mdhd_box(const MoovPlan& plan, const TrakTiming& t)
{
    ByteWriter p;
    put_time(p, t.version, plan.creation_time);
    put_time(p, t.version, plan.modification_time);
    p.u32be(plan.video_timescale);
    put_time(p, t.version, t.media_duration);
    p.u16be(plan.quicktime ? 0 : kLanguageEng);
    p.u16be(0);
    return make_full_box(fourcc("mdhd"), t.version, 0, p.view());
}

Bytes hdlr_box(bool quicktime)
{
    ByteWriter p;
    // The two flavours differ at both ends: QuickTime has a component type in front and a name led
    // by its length, here 21, while ISO files have a zero field and a name ended by a zero byte.
    if (quicktime)
        p.text("mhlr");
    else
        p.u32be(0);
    p.text("clcp");
    p.fill(12, 0);
    const std::string_view name = kHandlerName;
    if (quicktime) {
        p.u8(uint8_t(name.size()));
        p.text(name);
    } else {
        p.text(name);
        p.u8(0);
    }
    return make_full_box(fourcc("hdlr"), 0, 0, p.view());
}

Bytes stbl_box(const CaptionChunking& chunking, std::span<const uint64_t> positions, bool co64,
               uint32_t frame_duration)
{
    ByteWriter entry;
    entry.fill(6, 0);
    entry.u16be(1); // data reference index
    ByteWriter stsd;
    stsd.u32be(1);
    stsd.bytes(make_box(fourcc("c708"), entry.view()));

    ByteWriter stts;
    stts.u32be(1);
    stts.u32be(uint32_t(chunking.sample_count));
    stts.u32be(frame_duration);

    ByteWriter stsz;
    const std::span<const uint32_t> sizes = chunking.sample_sizes;
    const bool constant =
        std::all_of(sizes.begin(), sizes.end(), [&](uint32_t n) { return n == sizes.front(); });
    if (constant && !sizes.empty()) {
        // The extra 8 is the ccdp header that write_caption_media puts before each sample. A
        // nonzero first field gives one size for every sample and no table follows: samples of 96
        // bytes are listed as 104.
        stsz.u32be(sizes.front() + 8);
        stsz.u32be(uint32_t(chunking.sample_count));
    } else {
        stsz.u32be(0);
        stsz.u32be(uint32_t(chunking.sample_count));
        for (const uint32_t n : sizes)
            stsz.u32be(n + 8);
    }

    // q full chunks form one run and the r samples left over form a last, shorter chunk. With 70
    // samples at 30 per chunk the entries are chunk 1 with 30 and chunk 3 with 10; with 20 samples
    // the only entry is chunk 1 with 20.
    const uint64_t q = chunking.sample_count / chunking.samples_per_chunk;
    const uint64_t r = chunking.sample_count % chunking.samples_per_chunk;
    ByteWriter stsc;
    stsc.u32be(uint32_t((q >= 1) + (r > 0)));
    if (q >= 1) {
        stsc.u32be(1);
        stsc.u32be(uint32_t(chunking.samples_per_chunk));
        stsc.u32be(1);
    }
    if (r > 0) {
        stsc.u32be(uint32_t(q + 1));
        stsc.u32be(uint32_t(r));
        stsc.u32be(1);
    }

    Bytes body;
    append(body, make_full_box(fourcc("stsd"), 0, 0, stsd.view()));
    append(body, make_full_box(fourcc("stts"), 0, 0, stts.view()));
    append(body, make_full_box(fourcc("stsz"), 0, 0, stsz.view()));
    append(body, make_full_box(fourcc("stsc"), 0, 0, stsc.view()));
    append(body, boxes::chunk_offset_box(0, positions, co64));
    return make_box(kStbl, body);
}

// ---------------------------------------------------------------------------
// Writing

class PlanWriter {
public:
    // The reader, the sink and the progress function are held by reference and must outlive the
    // writer. One buffer serves both copy and zeros, so memory does not grow with the length of a
    // piece.
    PlanWriter(io::Reader& input, ByteSink& out, const ProgressFn& progress, uint64_t total)
        : input_(input), out_(out), progress_(progress), total_(total), buffer_(kCopyPiece, 0)
    {
    }

    ContainerResult<void> copy(uint64_t offset, uint64_t length)
    {
        TRY(input_.seek(offset));
        while (length > 0) {
            const size_t n = size_t(std::min<uint64_t>(length, kCopyPiece));
            const std::span<uint8_t> piece(buffer_.data(), n);
            TRY(io::read_exact(input_, piece));
            TRY(write(piece));
            length -= n;
            report();
        }
        return {};
    }

    ContainerResult<void> zeros(uint64_t count)
    {
        // An earlier copy leaves file data in the shared buffer, which would otherwise be written
        // out as padding.
        std::fill(buffer_.begin(), buffer_.end(), 0);
        while (count > 0) {
            const size_t n = size_t(std::min<uint64_t>(count, kCopyPiece));
            TRY(write(ByteView(buffer_.data(), n)));
            count -= n;
        }
        return {};
    }

    ContainerResult<void> write(ByteView bytes)
    {
        auto written = out_.write(bytes);
        if (!written)
            return fail(ContainerError::output(std::move(written).error()));
        // Counts only what the sink accepted. Reporting is left to the callers, so small writes
        // such as sample headers do not each trigger a progress call.
        done_ += bytes.size();
        return {};
    }

    ContainerResult<void> flush()
    {
        auto flushed = out_.flush();
        if (!flushed)
            return fail(ContainerError::output(std::move(flushed).error()));
        return {};
    }

    void report() const
    {
        if (progress_)
            progress_(done_, total_);
    }
    uint64_t done() const { return done_; }

private:
    io::Reader& input_;
    ByteSink& out_;
    const ProgressFn& progress_;
    uint64_t total_;
    uint64_t done_ = 0;
    Bytes buffer_;
};

constexpr uint64_t kSampleProgressEvery = 4096;

// Pulls one caption per planned size, in order, and puts each in a ccdp box. An absent source is
// treated like one that ends at once.
ContainerResult<uint64_t> write_caption_media(PlanWriter& writer, const CaptionMediaPiece& piece,
                                              std::span<const uint32_t> sizes, const CdpSource& captions)
{
    TRY(writer.write(piece.header));
    uint64_t written = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::optional<Bytes> cdp = captions ? captions() : std::nullopt;
        if (!cdp)
            return fail(ContainerError::invalid("caption samples",
                                                fmt::format("ended after {} of {}", i, sizes.size())));
        // The planned sizes are already fixed in stsz and in the chunk offsets, so a sample of
        // another length would displace every one behind it.
        if (cdp->size() != sizes[i])
            return fail(ContainerError::invalid(
                "caption samples",
                fmt::format("sample {} is {} bytes, {} were planned", i, cdp->size(), sizes[i])));
        uint8_t head[8];
        store_u32be(head, sizes[i] + 8);
        std::copy_n("ccdp", 4, head + 4);
        TRY(writer.write(ByteView(head, 8)));
        TRY(writer.write(*cdp));
        ++written;
        if (written % kSampleProgressEvery == 0)
            writer.report();
    }
    return written;
}

} // namespace

// A buffered reader moves forward by skipping from where it stands; going back, or using another
// kind of reader, takes a seek. A target equal to the current position skips 0 bytes.
ContainerResult<void> position_at(io::Reader& reader, uint64_t offset)
{
    if (auto* buffered = dynamic_cast<io::BufferedReader*>(&reader);
        buffered && offset >= buffered->position()) {
        TRY(buffered->skip(offset - buffered->position()));
        return {};
    }
    TRY(reader.seek(offset));
    return {};
}

ContainerError error_box_to_end_too_large()
{
    return ContainerError::unsupported("a box over 4 GB sized to the end of file");
}

// Takes the payload of a trak without its header and returns a payload, so the caller adds the box
// around it.
ContainerResult<Bytes> move_media(RelocationContext& context, ByteView payload)
{
    return move_media_at(context, payload, 1);
}

std::vector<uint64_t> chunk_positions(const CaptionChunking& chunking, uint64_t first_sample_offset)
{
    std::vector<uint64_t> positions;
    positions.reserve(
        size_t((chunking.sample_count + chunking.samples_per_chunk - 1) / chunking.samples_per_chunk));
    // With two samples per chunk, three captions of 10 bytes and a start of 1000, each sample
    // takes 18 bytes and the chunks begin at 1000 and 1036. Chunks follow one another without
    // gaps, as the samples are written.
    uint64_t offset = first_sample_offset;
    for (size_t j = 0; j < chunking.sample_sizes.size(); ++j) {
        if (j % chunking.samples_per_chunk == 0)
            positions.push_back(offset);
        offset += uint64_t(chunking.sample_sizes[j]) + 8;
    }
    return positions;
}

// Boxes are assembled from the inside out, since each header needs the size of its content. For a
// given plan and chunking the length depends on co64 but not on the offsets themselves, which lets
// the layout passes settle.
Bytes build_caption_trak(const MoovPlan& plan, const CaptionChunking& chunking, uint64_t first_sample_offset,
                         bool co64)
{
    const TrakTiming timing = trak_timing(plan, chunking.sample_count);
    const std::vector<uint64_t> positions = chunk_positions(chunking, first_sample_offset);
    Bytes minf;
    append(minf, make_box(fourcc("gmhd"), make_box(fourcc("gmin"), kGminPayload)));
    // The video's dinf is reused, so the data reference index 1 in stsd refers to the video's
    // first entry.
    append(minf, plan.video_dinf);
    append(minf, stbl_box(chunking, positions, co64, plan.frame_duration));
    Bytes mdia;
    append(mdia, mdhd_box(plan, timing));
    append(mdia, hdlr_box(plan.quicktime));
    append(mdia, make_box(kMinf, minf));
    Bytes trak;
    append(trak, tkhd_box(plan, timing, chunking.track_id));
    append(trak, edts_box(timing));
    append(trak, make_box(kMdia, mdia));
    return make_box(kTrak, trak);
}

namespace {

/// The plan of the pass whose moov size and table widths settled.
ContainerResult<TrackEmbedPlan> settled_plan(const EmbedState& state, const Layout& layout, Bytes moov,
                                             uint64_t promoted_tables)
{
    const MoovPlan& plan = state.plan;
    const uint64_t old_moov = plan.boxes[plan.moov_index].size;
    TrackEmbedPlan out;
    out.replaced_track_ids = state.replaced;
    out.sample_count = state.chunking.sample_count;
    out.caption_mdat_size = state.mdat_header.size() + state.caption_total;
    out.old_moov_size = old_moov;
    out.new_moov_size = moov.size();
    out.largest_media_shift = largest_shift(plan, layout);
    out.promoted_tables = promoted_tables;
    out.track_id = state.chunking.track_id;
    out.moov_after_media = plan.moov_after_media;
    out.moov_resized_in_place = moov.size() != old_moov && state.absorbing && layout.absorbs;
    // This moves the bytes out of moov, so the fields taken from its size have to be set before.
    out.pieces = TRY(output_pieces(state, layout, std::move(moov)));
    for (const OutputPiece& piece : out.pieces)
        out.output_size += piece_size(piece, state.caption_total);
    // The end of the last box. No piece covers input behind it; write_track_plan copies that
    // separately.
    out.tail_offset = plan.boxes.back().offset + plan.boxes.back().size;
    return out;
}

} // namespace

ContainerResult<TrackEmbedPlan> embed_caption_track(const MoovPlan& plan,
                                                    std::span<const uint32_t> sample_sizes, bool replace)
{
    if (sample_sizes.empty())
        return fail(ContainerError::no_captions("no caption samples to embed"));
    // stts and stsz store the sample count in 32 bits.
    if (uint64_t(sample_sizes.size()) >= k32)
        return fail(ContainerError::unsupported("more than 2^32 caption samples"));
    EmbedState state{.plan = plan};
    TRY(choose_track_id(state, replace));
    state.chunking.sample_sizes = sample_sizes;
    state.chunking.sample_count = sample_sizes.size();
    state.chunking.samples_per_chunk = samples_per_chunk(plan.video_timescale, plan.frame_duration);
    for (const uint32_t n : sample_sizes)
        state.caption_total += uint64_t(n) + 8;
    state.mdat_header = caption_mdat_header(state.caption_total);
    state.absorbing = absorbing_box(plan);

    const uint64_t old_moov = plan.boxes[plan.moov_index].size;
    // The first pass assumes the old size. If a moov of 1000 bytes comes out as 1200, the second
    // pass lays the file out for 1200 and, with no further table widened, gets 1200 again and is
    // done.
    uint64_t assumed = old_moov;
    std::set<uint64_t> promoted;
    bool caption_co64 = false;
    for (int pass = 0; pass < kMaxLayoutPasses; ++pass) {
        const Layout layout = lay_out(state, assumed);
        bool media_moves = false;
        // Any media box with a nonzero shift turns on the checks for external references and saio.
        // When the free box absorbs the change, the media stays put and such files are accepted.
        for (const size_t i : plan.media_boxes)
            media_moves = media_moves || layout.shifts[i] != 0;
        const bool previous_co64 = caption_co64;
        const std::vector<uint64_t> positions = chunk_positions(state.chunking, layout.first_sample_offset);
        // Positions ascend, so the last one decides. Once set, the flag stays set, just as
        // promoted tables stay promoted; otherwise a file near the 2^32 limit could switch between
        // widths without end.
        caption_co64 = caption_co64 || (!positions.empty() && positions.back() >= k32);

        RelocationContext context;
        context.promoted = promoted;
        // The lambda refers to this pass's layout, so the context must not be kept beyond the
        // pass.
        context.relocate = [&layout](uint64_t x) {
            return io::shift_offset(layout.starts, layout.shifts, x);
        };
        context.media_moves = media_moves;
        const Bytes new_trak =
            build_caption_trak(plan, state.chunking, layout.first_sample_offset, caption_co64);
        Bytes moov = TRY(rebuild_moov(state, context, new_trak));
        std::set<uint64_t> all = promoted;
        all.insert(context.newly_promoted.begin(), context.newly_promoted.end());

        // The offsets in this moov were computed for the assumed size and the earlier widths, so
        // they are right only if all three came out unchanged.
        if (moov.size() == assumed && all == promoted && caption_co64 == previous_co64)
            return settled_plan(state, layout, std::move(moov), promoted.size());
        promoted = std::move(all);
        assumed = moov.size();
    }
    // Giving up is better than returning a plan whose offsets do not match its own moov.
    return fail(ContainerError::unsupported("the moov layout did not settle (please report this file)"));
}

ContainerResult<TrackWriteResult> write_track_plan(const TrackEmbedPlan& plan,
                                                   std::span<const uint32_t> sample_sizes, io::Reader& input,
                                                   uint64_t input_size, const CdpSource& captions,
                                                   ByteSink& out, const ProgressFn& progress)
{
    PlanWriter writer(input, out, progress, plan.output_size);
    TrackWriteResult result;
    for (const OutputPiece& piece : plan.pieces) {
        if (const auto* copy = std::get_if<CopyPiece>(&piece)) {
            TRY(writer.copy(copy->offset, copy->length));
        } else if (const auto* bytes = std::get_if<BytesPiece>(&piece)) {
            TRY(writer.write(bytes->bytes));
        } else if (const auto* free = std::get_if<FreePiece>(&piece)) {
            uint8_t head[8];
            // lay_out accepts only leftovers of 0 or from 8 up to 2^32 - 1, and output_pieces
            // makes no piece for 0. The size therefore fits the field, and subtracting the header
            // cannot go below zero.
            store_u32be(head, uint32_t(free->size));
            std::copy_n("free", 4, head + 4);
            TRY(writer.write(ByteView(head, 8)));
            TRY(writer.zeros(free->size - 8));
        } else {
            result.samples_written =
                TRY(write_caption_media(writer, std::get<CaptionMediaPiece>(piece), sample_sizes, captions));
        }
    }
    // Bytes behind the last box are carried over unchanged, after all planned pieces.
    if (input_size > plan.tail_offset)
        TRY(writer.copy(plan.tail_offset, input_size - plan.tail_offset));
    TRY(writer.flush());
    result.bytes_written = writer.done();
    // The final call uses the bytes really written as the total too, so progress ends at
    // completion.
    if (progress)
        progress(writer.done(), writer.done());
    return result;
}

} // namespace lum::mp4::embed
