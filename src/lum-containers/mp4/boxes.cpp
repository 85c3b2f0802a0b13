/*
 * Turns the bytes of a moov into `Movie` and `Track` values by walking nested boxes. Every walk
 * goes through `walk_children`, which relies on `parse_header` to bound each box by its parent, so
 * the payload views handed on stay inside the buffer. The per-track readers descend from trak
 * through mdia to stbl, first noting views of the boxes they want and then decoding them, so box
 * order in the file does not matter. Errors travel up through `TRY`, and one malformed box fails
 * the whole parse. `EditList` and `ChunkOffsets` instead return entries one by one and report a
 * failed read through a slot owned by the caller.
 */
#include "lum-containers/mp4/boxes.h"

#include <algorithm>

#include <fmt/format.h>

namespace lum::mp4::boxes {

namespace {

using lum::io::ByteCursor;

constexpr FourCC kFtyp = fourcc("ftyp");
constexpr FourCC kMvhd = fourcc("mvhd");
constexpr FourCC kTrak = fourcc("trak");
constexpr FourCC kTkhd = fourcc("tkhd");
constexpr FourCC kEdts = fourcc("edts");
constexpr FourCC kElst = fourcc("elst");
constexpr FourCC kMdia = fourcc("mdia");
constexpr FourCC kMdhd = fourcc("mdhd");
constexpr FourCC kHdlr = fourcc("hdlr");
constexpr FourCC kMinf = fourcc("minf");
constexpr FourCC kStbl = fourcc("stbl");
constexpr FourCC kStsd = fourcc("stsd");
constexpr FourCC kStsz = fourcc("stsz");
constexpr FourCC kStco = fourcc("stco");
constexpr FourCC kCo64 = fourcc("co64");
constexpr FourCC kStts = fourcc("stts");
constexpr FourCC kTmcd = fourcc("tmcd");
constexpr FourCC kAvcC = fourcc("avcC");
constexpr FourCC kHvcC = fourcc("hvcC");
constexpr FourCC kClcp = fourcc("clcp");
constexpr FourCC kC608 = fourcc("c608");
constexpr FourCC kC708 = fourcc("c708");

/// A visual sample entry's own fields before its child boxes (ISO/IEC
/// 14496-12, 12.1.3): 8 of SampleEntry, 70 of VisualSampleEntry.
constexpr size_t kVisualSampleEntrySize = 78;
/// Where lengthSizeMinusOne sits in AVCDecoderConfigurationRecord (ISO/IEC
/// 14496-15, 5.3.3) and HEVCDecoderConfigurationRecord (8.3.3).
constexpr size_t kAvcLengthSizeByte = 4;
constexpr size_t kHevcLengthSizeByte = 21;

/// elst entry sizes by version.
constexpr uint64_t kElstEntryV0 = 12;
// Version 1 widens the duration and the media time to 8 bytes each: 8 + 8 + 2 + 2 = 20, against 4
// + 4 + 2 + 2 = 12.
constexpr uint64_t kElstEntryV1 = 20;

/// mvhd payload sizes by version (full box, ISO/IEC 14496-12, 8.2.2).
constexpr size_t kMvhdSizeV0 = 100;
// Version 1 widens creation time, modification time and duration from 4 to 8 bytes each, hence 100
// + 12 = 112.
constexpr size_t kMvhdSizeV1 = 112;

/// Walks the children of a payload, calling `visit(ChildBox)` for each;
/// `visit` returns false to stop early. No allocation.
template <typename Visit>
ContainerResult<void> walk_children(ByteView payload, Visit&& visit)
{
    // `pos` never passes the end, because `parse_header` rejects a box larger than `remaining`;
    // the unsigned subtraction in the loop condition depends on that.
    uint64_t pos = 0;
    while (payload.size() - pos >= 8) {
        const uint64_t remaining = payload.size() - pos;
        const BoxHeader header = TRY(parse_header(payload.subspan(pos), pos, remaining));
        // In bounds without a further check: the header lies within the box, and the box within
        // `remaining`.
        const ChildBox child{header.fourcc, payload.subspan(pos + header.header_len, header.payload_size())};
        if (!visit(child))
            return {};
        // Advances by at least 8, since an accepted size is never below its header length; the
        // loop therefore ends even on hostile sizes.
        pos += header.size;
    }
    return {};
}

bool is_avc_entry(const FourCC& entry)
{
    return entry[0] == 'a' && entry[1] == 'v' && entry[2] == 'c' && (entry[3] == '1' || entry[3] == '3');
}

bool is_hevc_entry(const FourCC& entry)
{
    return entry == fourcc("hvc1") || entry == fourcc("hev1");
}

// Returns the track ID, which follows the two times: at byte 12 of a version 0 payload, at byte 20
// of version 1. Any version other than 1 is read with the version 0 layout, as in the other
// full-box readers here.
ContainerResult<uint32_t> read_tkhd(ByteView payload)
{
    ByteCursor in(payload, "tkhd");
    const uint8_t version = TRY(in.read_u8());
    TRY(in.skip(3));
    TRY(in.skip(version == 1 ? 16 : 8)); // creation and modification time
    return TRY(in.read_u32_be());
}

// Decodes the whole table through `EditList`, after checking that the declared count fits the
// payload. One failed entry discards the list.
ContainerResult<std::vector<EditEntry>> read_elst(ByteView payload)
{
    ByteCursor in(payload, "elst");
    const uint8_t version = TRY(in.read_u8());
    TRY(in.skip(3));
    const uint32_t count = TRY(in.read_u32_be());
    const uint64_t entry_size = version == 1 ? kElstEntryV1 : kElstEntryV0;
    // The product is taken in 64 bits, so a count near 2^32 cannot wrap to a small number and slip
    // past the check. For example, 3 version 1 entries need 60 bytes after the count.
    if (in.remaining() < uint64_t(count) * entry_size)
        return fail(ContainerError::invalid("elst", "truncated table"));
    std::vector<EditEntry> edits;
    edits.reserve(count); // backed by the bytes just checked
    std::optional<ContainerError> error;
    EditList list(in, version, count, error);
    while (auto entry = list.next())
        edits.push_back(*entry);
    // `next` returns nothing both at the end of the table and on failure; only the slot tells them
    // apart.
    if (error)
        return fail(std::move(*error));
    return edits;
}

struct MediaHeader {
    uint32_t timescale = 0;
    uint64_t duration = 0;
};

// The timescale is 32 bits wide in both versions, while the duration grows to 64 bits in version
// 1. A 32-bit duration is widened unchanged, so 0xFFFFFFFF becomes 4294967295.
ContainerResult<MediaHeader> read_mdhd(ByteView payload)
{
    ByteCursor in(payload, "mdhd");
    const uint8_t version = TRY(in.read_u8());
    TRY(in.skip(3));
    MediaHeader header;
    if (version == 1) {
        TRY(in.skip(16));
        header.timescale = TRY(in.read_u32_be());
        header.duration = TRY(in.read_u64_be());
    } else {
        TRY(in.skip(8));
        header.timescale = TRY(in.read_u32_be());
        header.duration = TRY(in.read_u32_be());
    }
    return header;
}

ContainerResult<FourCC> read_hdlr(ByteView payload)
{
    ByteCursor in(payload, "hdlr");
    TRY(in.skip(8)); // version, flags, pre_defined
    FourCC handler;
    for (auto& b : handler)
        b = TRY(in.read_u8());
    return handler;
}

// `payload` starts after the entry's own box header, so the flags sit at byte 12, followed by two
// 32-bit values and one byte. Bit 0 of the flags selects drop-frame counting.
ContainerResult<TmcdEntry> read_tmcd_entry(ByteView payload)
{
    ByteCursor in(payload, "tmcd sample entry");
    TRY(in.skip(12)); // reserved, data_reference_index, reserved
    TmcdEntry entry;
    const uint32_t flags = TRY(in.read_u32_be());
    entry.drop_frame = (flags & 1) != 0;
    entry.timescale = TRY(in.read_u32_be());
    entry.frame_duration = TRY(in.read_u32_be());
    entry.frames = TRY(in.read_u8());
    return entry;
}

/// The NAL length size from the avcC or hvcC among a visual sample entry's
/// children.
ContainerResult<std::optional<uint8_t>> read_nal_length_size(const FourCC& entry, ByteView payload)
{
    const bool avc = is_avc_entry(entry);
    // Other codecs, and entries too short to hold the fixed fields, give no value rather than an
    // error. The size test also keeps the `subspan` below in range.
    if ((!avc && !is_hevc_entry(entry)) || payload.size() < kVisualSampleEntrySize)
        return std::nullopt;
    const auto record = TRY(find_child(payload.subspan(kVisualSampleEntrySize), avc ? kAvcC : kHvcC));
    const size_t at = avc ? kAvcLengthSizeByte : kHevcLengthSizeByte;
    // The byte at index `at` must exist, so an avcC needs at least 5 bytes and an hvcC at least
    // 22.
    if (!record || record->size() <= at)
        return std::nullopt;
    // The low two bits store the length minus one; the upper bits are masked off. A byte of 0xFF
    // gives 3 + 1 = 4.
    return uint8_t(((*record)[at] & 3) + 1);
}

// Records the type of the first sample entry and then decodes it as timecode or as video. An stsd
// without entries leaves these track fields unset.
ContainerResult<void> read_stsd(ByteView payload, Track& track)
{
    ByteCursor in(payload, "stsd");
    // Must come before `subspan(8)` below: a payload shorter than 8 bytes fails here instead of
    // giving an out-of-range view.
    TRY(in.skip(8)); // version, flags, entry_count (not used)
    std::optional<ChildBox> first;
    TRY(walk_children(payload.subspan(8), [&](const ChildBox& child) {
        if (!first)
            first = child; // later entries are listed (and checked) but not read
        return true;
    }));
    if (!first)
        return {};
    track.sample_entry = first->fourcc;
    if (first->fourcc == kTmcd)
        track.timecode_entry = TRY(read_tmcd_entry(first->payload));
    else
        track.nal_length_size = TRY(read_nal_length_size(first->fourcc, first->payload));
    return {};
}

/// The stsz count, and the first sample's size when there is one.
ContainerResult<std::optional<uint32_t>> read_stsz(ByteView payload, Track& track)
{
    ByteCursor in(payload, "stsz");
    TRY(in.skip(4));
    const uint32_t sample_size = TRY(in.read_u32_be());
    // Stored in the track before the size is chosen, so the count is kept even when no first size
    // is returned.
    track.sample_count = TRY(in.read_u32_be());
    // A nonzero sample_size applies to all samples and no table follows. With sample_size 0 the
    // sizes are listed one by one: a count of 3 and a table of 500, 120, 90 gives 500.
    if (sample_size != 0)
        return sample_size;
    if (track.sample_count != 0)
        return TRY(in.read_u32_be());
    return std::nullopt;
}

// `wide` selects 64-bit co64 entries over 32-bit stco entries; both tables share the same 8-byte
// preamble. An empty table gives no value, not an offset of 0.
ContainerResult<std::optional<uint64_t>> read_first_chunk_offset(ByteView payload, bool wide)
{
    ByteCursor in(payload, "chunk offsets");
    TRY(in.skip(4));
    const uint32_t count = TRY(in.read_u32_be());
    if (count == 0)
        return std::nullopt;
    if (wide)
        return TRY(in.read_u64_be());
    return uint64_t(TRY(in.read_u32_be()));
}

// An stts entry is a pair of sample count and delta, so the delta of the first entry sits at byte
// 12. An empty table gives no value.
ContainerResult<std::optional<uint32_t>> read_first_delta(ByteView payload)
{
    ByteCursor in(payload, "stts");
    TRY(in.skip(4));
    const uint32_t count = TRY(in.read_u32_be());
    if (count == 0)
        return std::nullopt;
    TRY(in.skip(4)); // sample_count
    return TRY(in.read_u32_be());
}

// Gathers the sample table boxes in one walk, then fills the track from them. Each slot keeps the
// first box of its type, and later duplicates are ignored.
ContainerResult<void> read_stbl(ByteView stbl, Track& track)
{
    track.stbl = stbl;
    std::optional<ByteView> stsd, stsz, stco, co64, stts;
    TRY(walk_children(stbl, [&](const ChildBox& child) {
        auto take = [&](std::optional<ByteView>& slot, FourCC type) {
            if (child.fourcc == type && !slot)
                slot = child.payload;
        };
        take(stsd, kStsd);
        take(stsz, kStsz);
        take(stco, kStco);
        take(co64, kCo64);
        take(stts, kStts);
        return true;
    }));
    if (stsd)
        TRY(read_stsd(*stsd, track));
    std::optional<uint32_t> first_size;
    if (stsz)
        first_size = TRY(read_stsz(*stsz, track));
    std::optional<uint64_t> first_offset;
    // stco takes precedence when both tables are present; co64 is not consulted then, even if the
    // stco is empty.
    if (stco)
        first_offset = TRY(read_first_chunk_offset(*stco, false));
    else if (co64)
        first_offset = TRY(read_first_chunk_offset(*co64, true));
    // The first sample starts where the first chunk starts, so the chunk offset can serve as the
    // sample offset. Without either half the pair stays unset.
    if (first_size && first_offset)
        track.first_sample = FirstSample{*first_offset, *first_size};
    if (stts)
        track.sample_delta = TRY(read_first_delta(*stts));
    return {};
}

// Fills the media fields of the track and descends through minf to stbl. The walk finishes before
// any of the three boxes is decoded, so a malformed sibling fails the track before its fields are
// read.
ContainerResult<void> read_mdia(ByteView mdia, Track& track)
{
    std::optional<ByteView> mdhd, hdlr, minf;
    TRY(walk_children(mdia, [&](const ChildBox& child) {
        if (child.fourcc == kMdhd && !mdhd)
            mdhd = child.payload;
        else if (child.fourcc == kHdlr && !hdlr)
            hdlr = child.payload;
        else if (child.fourcc == kMinf && !minf)
            minf = child.payload;
        return true;
    }));
    if (mdhd) {
        const MediaHeader header = TRY(read_mdhd(*mdhd));
        track.timescale = header.timescale;
        track.duration = header.duration;
    }
    if (hdlr)
        track.handler = TRY(read_hdlr(*hdlr));
    if (minf) {
        if (const auto stbl = TRY(find_child(*minf, kStbl)))
            TRY(read_stbl(*stbl, track));
    }
    return {};
}

// Builds one track from the payload of a trak. Absent boxes are not errors, but a box that is
// present and cannot be decoded fails the whole track.
ContainerResult<Track> read_trak(ByteView trak)
{
    Track track;
    std::optional<ByteView> tkhd, edts, mdia;
    TRY(walk_children(trak, [&](const ChildBox& child) {
        if (child.fourcc == kTkhd && !tkhd)
            tkhd = child.payload;
        else if (child.fourcc == kEdts && !edts)
            edts = child.payload;
        else if (child.fourcc == kMdia && !mdia)
            mdia = child.payload;
        return true;
    }));
    if (tkhd)
        track.track_id = TRY(read_tkhd(*tkhd));
    if (edts) {
        if (const auto elst = TRY(find_child(*edts, kElst)))
            track.edits = TRY(read_elst(*elst));
    }
    if (mdia)
        TRY(read_mdia(*mdia, track));
    return track;
}

} // namespace

bool Track::is_caption_track() const
{
    // An unset `sample_entry` compares unequal to both codes, so a track without an stsd is judged
    // by its handler alone.
    return handler == kClcp || sample_entry == kC608 || sample_entry == kC708;
}

// `bytes` only has to cover the header; the declared size is checked against `limit`, not against
// `bytes`. A caller that goes on to slice the payload must therefore hold all of it, as
// `walk_children` does.
ContainerResult<BoxHeader> parse_header(ByteView bytes, uint64_t offset, uint64_t limit)
{
    if (bytes.size() < 8)
        return fail(ContainerError::invalid("box", fmt::format("truncated header at {}", offset)));
    BoxHeader header;
    header.offset = offset;
    const uint32_t size32 = load_u32be(bytes.data());
    std::copy_n(bytes.data() + 4, 4, header.fourcc.begin());
    if (size32 == 0) {
        // With 100 bytes left in the enclosing range, a size of 0 yields a box of 100 bytes, which
        // is necessarily the last one.
        header.size = limit;
    } else if (size32 == 1) {
        // A 32-bit size of 1 is a marker: the real size is the 64-bit number after the type, so
        // the header takes 16 bytes.
        if (bytes.size() < 16)
            return fail(ContainerError::invalid("box", fmt::format("truncated largesize at {}", offset)));
        header.size = load_u64be(bytes.data() + 8);
        header.header_len = 16;
    } else {
        header.size = size32;
    }
    // The lower bound keeps `payload_size()` from wrapping below zero. It depends on the form
    // used: a declared size of 12 passes with an 8-byte header but fails as a largesize, whose
    // header alone is 16.
    if (header.size > limit || header.size < header.header_len)
        return fail(ContainerError::invalid(
            "box", fmt::format("'{}' at {} declares {} bytes but {} are available",
                               fourcc_text(header.fourcc), offset, header.size, limit)));
    return header;
}

ContainerResult<std::vector<ChildBox>> children(ByteView payload)
{
    std::vector<ChildBox> list;
    TRY(walk_children(payload, [&](const ChildBox& child) {
        list.push_back(child);
        return true;
    }));
    return list;
}

ContainerResult<std::optional<ByteView>> find_child(ByteView payload, FourCC type)
{
    std::optional<ByteView> found;
    TRY(walk_children(payload, [&](const ChildBox& child) {
        // Continues walking after a match so that later headers are still checked. A matching box
        // with an empty payload is returned as an empty view, distinct from no value.
        if (!found && child.fourcc == type)
            found = child.payload;
        return true;
    }));
    return found;
}

ContainerResult<std::optional<ByteView>> find_path(ByteView payload, std::span<const FourCC> path)
{
    // Starting from the payload itself means an empty path returns the payload unchanged.
    std::optional<ByteView> level = payload;
    for (const FourCC& type : path) {
        level = TRY(find_child(*level, type));
        if (!level)
            return std::nullopt;
    }
    return level;
}

ContainerResult<std::optional<ByteView>> find_path(ByteView payload, std::initializer_list<FourCC> path)
{
    // The explicit span selects the other overload. It views the list's backing array, which lives
    // until this call returns.
    return find_path(payload, std::span<const FourCC>(path.begin(), path.size()));
}

std::string fourcc_text(FourCC type)
{
    // Starts as four dots and overwrites only printable ASCII, so the bytes A9 6E 61 6D become
    // ".nam". Spaces are kept.
    std::string text(4, '.');
    for (size_t i = 0; i < 4; ++i)
        if (type[i] >= 0x20 && type[i] <= 0x7E)
            text[i] = char(type[i]);
    return text;
}

// Reads only the timescale from the mvhd, so a header too short for `parse_mvhd` can still be
// accepted here.
ContainerResult<Movie> parse_moov(ByteView moov)
{
    Movie movie;
    if (const auto mvhd = TRY(find_child(moov, kMvhd))) {
        ByteCursor in(*mvhd, "mvhd");
        const uint8_t version = TRY(in.read_u8());
        TRY(in.skip(3));
        TRY(in.skip(version == 1 ? 16 : 8));
        movie.timescale = TRY(in.read_u32_be());
    }
    movie.tracks = TRY(parse_traks(moov));
    return movie;
}

ContainerResult<std::vector<Track>> parse_traks(ByteView moov)
{
    std::vector<ByteView> traks;
    // Collects the views first, so the whole moov child list is checked before the first trak is
    // decoded, and the result can be reserved at its exact size.
    TRY(walk_children(moov, [&](const ChildBox& child) {
        if (child.fourcc == kTrak)
            traks.push_back(child.payload);
        return true;
    }));
    std::vector<Track> tracks;
    tracks.reserve(traks.size());
    for (ByteView trak : traks)
        tracks.push_back(TRY(read_trak(trak)));
    return tracks;
}

ContainerResult<MovieHeader> parse_mvhd(ByteView mvhd)
{
    ByteCursor in(mvhd, "mvhd");
    MovieHeader header;
    header.version = TRY(in.read_u8());
    TRY(in.skip(3));
    if (header.version == 1) {
        header.creation_time = TRY(in.read_u64_be());
        header.modification_time = TRY(in.read_u64_be());
    } else {
        header.creation_time = TRY(in.read_u32_be());
        header.modification_time = TRY(in.read_u32_be());
    }
    header.timescale = TRY(in.read_u32_be());
    // This reader demands the complete layout, beyond the fields read so far, because the next
    // field is located from the end of the payload.
    if (mvhd.size() < (header.version == 1 ? kMvhdSizeV1 : kMvhdSizeV0))
        return fail(ContainerError::invalid("mvhd", "truncated"));
    // In a 100-byte version 0 payload this reads bytes 96 to 99; in a 112-byte version 1 payload,
    // bytes 108 to 111.
    header.next_track_id = load_u32be(mvhd.data() + mvhd.size() - 4);
    return header;
}

// Walks the moov twice, once to decode the tracks and once to copy the payloads. Any trak that
// fails to parse fails the call, and the copies stay valid after the moov buffer is gone.
ContainerResult<std::vector<std::pair<uint32_t, Bytes>>> traks_by_id(ByteView moov)
{
    const std::vector<Track> tracks = TRY(parse_traks(moov));
    std::vector<std::pair<uint32_t, Bytes>> pairs;
    size_t i = 0;
    TRY(walk_children(moov, [&](const ChildBox& child) {
        if (child.fourcc != kTrak)
            return true;
        if (i == tracks.size())
            return false;
        // `i` advances only on trak boxes. `parse_traks` keeps the same boxes in the same order,
        // so ID and payload belong together.
        pairs.emplace_back(tracks[i++].track_id, Bytes(child.payload.begin(), child.payload.end()));
        return true;
    }));
    return pairs;
}

uint64_t previous_box_end(std::span<const BoxHeader> boxes, size_t i)
{
    // `i` may equal the box count, which gives the end of the last box; a larger index gives 0. If
    // box 0 is at offset 0 with size 24, index 1 gives 24.
    if (i == 0 || i > boxes.size())
        return 0;
    return boxes[i - 1].offset + boxes[i - 1].size;
}

} // namespace lum::mp4::boxes

namespace lum::mp4 {

// Returns the next entry, or nothing at the end or after a failure. The caller's error slot must
// outlive this object, which holds only a pointer to it.
std::optional<boxes::EditEntry> EditList::next()
{
    if (index_ >= count_)
        return std::nullopt;
    auto read = [&]() -> ContainerResult<boxes::EditEntry> {
        boxes::EditEntry entry;
        if (version_ == 1) {
            entry.segment_duration = TRY(cursor_.read_u64_be());
            entry.media_time = int64_t(TRY(cursor_.read_u64_be()));
        } else {
            entry.segment_duration = TRY(cursor_.read_u32_be());
            // The cast to a signed 32-bit value comes before widening, so 0xFFFFFFFF becomes −1,
            // the empty-edit marker, and not 4294967295.
            entry.media_time = int32_t(TRY(cursor_.read_u32_be()));
        }
        entry.media_rate = int16_t(TRY(cursor_.read_u16_be()));
        TRY(cursor_.skip(2)); // media_rate_fraction
        return entry;
    };
    auto entry = read();
    if (!entry) {
        *error_ = std::move(entry).error();
        // Marks the list as exhausted, so later calls return nothing instead of reading on from
        // the failed position or overwriting the stored error.
        index_ = count_;
        return std::nullopt;
    }
    ++index_;
    return *entry;
}

// Follows the same protocol as `EditList::next`: after the loop the caller must look at its error
// slot to tell a complete table from a truncated one.
std::optional<uint64_t> ChunkOffsets::next()
{
    if (index_ >= count_)
        return std::nullopt;
    auto read = [&]() -> ContainerResult<uint64_t> {
        if (wide_)
            return cursor_.read_u64_be();
        return uint64_t(TRY(cursor_.read_u32_be()));
    };
    auto offset = read();
    if (!offset) {
        *error_ = std::move(offset).error();
        // Ends the iteration for good, so the first error is the one that stays in the slot.
        index_ = count_;
        return std::nullopt;
    }
    ++index_;
    return *offset;
}

} // namespace lum::mp4
