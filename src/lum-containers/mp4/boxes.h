#pragma once
/// The box structure of ISO base media files (MP4, ISO/IEC 14496-12) and
/// QuickTime movies (MOV) read into plain values: box headers, child lists,
/// lookups by four-character code, and the moov parsed into a `Movie` with one
/// `Track` per trak.
///
/// Everything here parses bytes already in memory (the caller reads the moov
/// payload from the file). Views — `ChildBox::payload`, `Track::stbl`, the
/// results of `find_child` — borrow those bytes: a `Movie` must not outlive
/// the moov buffer it was parsed from. MP4 and MOV are read by the same code;
/// nothing here looks at the ftyp brand.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-base/result.h"
#include "lum-containers/io.h"

namespace lum::mp4 {

/// A box type: four raw bytes, compared bytewise, stored as in the file.
using FourCC = std::array<uint8_t, 4>;

consteval FourCC fourcc(const char (&code)[5])
{
    return {uint8_t(code[0]), uint8_t(code[1]), uint8_t(code[2]), uint8_t(code[3])};
}

} // namespace lum::mp4

namespace lum::mp4::boxes {

/// One parsed box header.
struct BoxHeader {
    /// A file offset for top-level boxes, a position within the parent's
    /// payload otherwise.
    uint64_t offset = 0;
    /// 8, or 16 with a 64-bit largesize.
    uint64_t header_len = 8;
    /// The whole box, header included.
    uint64_t size = 0;
    FourCC fourcc{};

    uint64_t payload_offset() const { return offset + header_len; }
    uint64_t payload_size() const { return size - header_len; }

    friend bool operator==(const BoxHeader&, const BoxHeader&) = default;
};

/// One entry of a child list; `payload` borrows the parent's bytes.
struct ChildBox {
    FourCC fourcc{};
    ByteView payload;
};

/// One entry of an edit list (elst).
struct EditEntry {
    /// In the movie's timescale.
    uint64_t segment_duration = 0;
    /// In the track's media timescale; −1 marks an empty edit.
    int64_t media_time = 0;
    /// The integer part of media_rate (the 16-bit fraction is not kept).
    int16_t media_rate = 1;

    friend bool operator==(const EditEntry&, const EditEntry&) = default;
};

/// A QuickTime timecode sample entry ('tmcd').
struct TmcdEntry {
    bool drop_frame = false;
    uint32_t timescale = 0;
    uint32_t frame_duration = 0;
    /// The number-of-frames byte; kept, not used.
    uint8_t frames = 0;

    friend bool operator==(const TmcdEntry&, const TmcdEntry&) = default;
};

/// Where the first sample of a track lies.
struct FirstSample {
    uint64_t offset = 0;
    uint32_t size = 0;

    friend bool operator==(const FirstSample&, const FirstSample&) = default;
};

/// One parsed trak. Each field comes from the first box of its kind; a
/// missing box leaves the default.
struct Track {
    uint32_t track_id = 0;
    std::vector<EditEntry> edits;
    /// mdia/hdlr handler_type ('vide', 'soun', 'clcp', 'tmcd', ...).
    FourCC handler{};
    /// mdia/mdhd.
    uint32_t timescale = 0;
    uint64_t duration = 0;
    /// The type of the first stsd entry.
    std::optional<FourCC> sample_entry;
    /// 1 to 4, from the avcC of an avc1/avc3 entry or the hvcC of hvc1/hev1.
    std::optional<uint8_t> nal_length_size;
    /// When the first stsd entry is 'tmcd'.
    std::optional<TmcdEntry> timecode_entry;
    /// sample_delta of the first stts entry.
    std::optional<uint32_t> sample_delta;
    /// First chunk offset and the first sample's size, when both exist.
    std::optional<FirstSample> first_sample;
    /// stsz sample_count.
    uint32_t sample_count = 0;
    /// The payload of mdia/minf/stbl (empty without it).
    ByteView stbl;

    /// Handler 'clcp' or sample entry 'c608'/'c708': the one test of a
    /// QuickTime caption track.
    bool is_caption_track() const;
};

/// A parsed moov.
struct Movie {
    /// From the mvhd; 0 when the moov has none.
    uint32_t timescale = 0;
    /// One per trak, in moov order.
    std::vector<Track> tracks;
};

/// The mvhd fields that the embedders rewrite or keep.
struct MovieHeader {
    uint64_t creation_time = 0;
    uint64_t modification_time = 0;
    uint32_t timescale = 0;
    uint32_t next_track_id = 0;
    uint8_t version = 0;

    friend bool operator==(const MovieHeader&, const MovieHeader&) = default;
};

/// Reads the box header in `bytes` (at most 16 are looked at; their count is
/// what is available at `offset`). `limit` is the number of bytes from
/// `offset` to the end of the enclosing range: a size field of 0 means "up to
/// there", and no box may run past it.
ContainerResult<BoxHeader> parse_header(ByteView bytes, uint64_t offset, uint64_t limit);

/// The child boxes of a payload, in order. Fewer than 8 trailing bytes are
/// ignored; a size-0 child takes the rest.
ContainerResult<std::vector<ChildBox>> children(ByteView payload);

/// The payload of the first child of that type. The whole child list is
/// checked: a malformed later child fails the lookup too.
ContainerResult<std::optional<ByteView>> find_child(ByteView payload, FourCC type);

/// `find_child` level by level; absent as soon as one level is missing.
ContainerResult<std::optional<ByteView>> find_path(ByteView payload, std::span<const FourCC> path);
ContainerResult<std::optional<ByteView>> find_path(ByteView payload, std::initializer_list<FourCC> path);

/// Printable bytes as they are, every other byte as '.'.
std::string fourcc_text(FourCC type);

ContainerResult<Movie> parse_moov(ByteView moov);
ContainerResult<std::vector<Track>> parse_traks(ByteView moov);
/// The full mvhd (needs the whole version 0 or version 1 layout).
ContainerResult<MovieHeader> parse_mvhd(ByteView mvhd);

/// Each trak's track ID with an owned copy of its payload, in moov order.
ContainerResult<std::vector<std::pair<uint32_t, Bytes>>> traks_by_id(ByteView moov);

/// 0 for the first box, else where box i − 1 ends.
uint64_t previous_box_end(std::span<const BoxHeader> boxes, size_t i);

} // namespace lum::mp4::boxes

namespace lum::mp4 {

/// The entries of one elst, read one at a time through a cursor. A read
/// failure is stored in the caller's error slot and ends the iteration.
class EditList {
public:
    /// `entries` starts at the first entry; the caller has checked that the
    /// count fits.
    EditList(io::ByteCursor entries, uint8_t version, uint32_t count, std::optional<ContainerError>& error)
        : cursor_(entries), version_(version), count_(count), error_(&error)
    {
    }

    std::optional<boxes::EditEntry> next();

private:
    io::ByteCursor cursor_;
    uint8_t version_;
    uint32_t index_ = 0;
    uint32_t count_;
    std::optional<ContainerError>* error_;
};

/// The offsets of one stco (32-bit) or co64 (64-bit) table, widened to 64 bits.
class ChunkOffsets {
public:
    ChunkOffsets(io::ByteCursor entries, bool wide, uint32_t count, std::optional<ContainerError>& error)
        : cursor_(entries), wide_(wide), count_(count), error_(&error)
    {
    }

    std::optional<uint64_t> next();

private:
    io::ByteCursor cursor_;
    bool wide_;
    uint32_t index_ = 0;
    uint32_t count_;
    std::optional<ContainerError>* error_;
};

} // namespace lum::mp4
