#pragma once
// Small MP4/MOV files built field by field for tests: boxes, sample tables,
// caption, video and timecode tracks, and the caption payloads they carry
// (QuickTime cdat/ccdp atoms, H.264/HEVC samples with A/53 SEI). Written from
// ISO/IEC 14496-12, QuickTime and ATSC A/53 directly, not with the reader's
// code, so that the two check each other.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orv::test::mp4 {

using Bytes = std::vector<uint8_t>;
using Triplet = std::array<uint8_t, 3>;

/// A box: 32-bit size, type, payload.
Bytes box(std::string_view type, const Bytes& payload);
/// A full box: version and 24-bit flags in front of the payload.
Bytes full_box(std::string_view type, uint8_t version, uint32_t flags, const Bytes& payload);
Bytes concat(std::initializer_list<Bytes> parts);

void put_u16(Bytes& out, uint16_t v);
void put_u32(Bytes& out, uint32_t v);
void put_u64(Bytes& out, uint64_t v);

struct Edit {
    uint64_t duration = 0; // movie timescale
    int64_t media_time = 0;
    int16_t rate = 1;
};

struct TrackDesc {
    uint32_t id = 1;
    std::string_view handler = "vide";
    /// Sample entry type: "avc1", "hvc1", "c608", "c708", "tmcd", ...
    std::string_view entry = "avc1";
    uint32_t timescale = 30000;
    std::vector<Bytes> samples;
    /// One stts delta for every sample, unless `durations` is given.
    uint32_t delta = 1001;
    std::vector<uint32_t> durations;
    /// A ctts entry per sample when not empty.
    std::vector<int32_t> cts;
    std::vector<Edit> edits;
    uint32_t samples_per_chunk = 1;
    /// avcC/hvcC with lengthSizeMinusOne = this − 1 (video entries only);
    /// nothing writes no record.
    std::optional<uint8_t> nal_length_size = 4;
    /// A dinf with one data reference in front of the stbl: true for media
    /// in this file, false for an external reference; nothing writes none.
    std::optional<bool> data_reference;
    // tmcd sample entry
    uint32_t tmcd_flags = 0;
    uint32_t tmcd_timescale = 30000;
    uint32_t tmcd_frame_duration = 1001;
    uint8_t tmcd_frames = 30;
};

struct MovieDesc {
    uint32_t timescale = 1000;
    std::vector<TrackDesc> tracks;
    /// "qt  " gives a QuickTime ftyp; empty writes no ftyp.
    std::string_view brand = "isom";
};

/// ftyp, mdat with every track's samples (one chunk per `samples_per_chunk`
/// samples, tracks one after another), then moov.
Bytes build_movie(const MovieDesc& desc);

/// The moov payload alone (offsets as `build_movie` lays them out).
Bytes build_moov_payload(const MovieDesc& desc);

/// A QuickTime 608 caption sample: a cdat atom with the field 1 pairs and,
/// when given, a cdt2 atom with the field 2 pairs.
Bytes cdat_sample(const Bytes& field1_pairs, const Bytes& field2_pairs = {});
/// A c708 caption sample: one ccdp atom around the CDP.
Bytes ccdp_sample(const Bytes& cdp);

/// A length-prefixed video sample (4-byte lengths): an access unit delimiter,
/// SEI NAL units with A/53 messages of up to 31 triplets carrying `triplets`
/// (process_cc_data set) when `triplets` is given, then one IDR slice NAL.
Bytes h264_sample(const std::optional<std::vector<Triplet>>& triplets, bool sei_after_slice = false);
Bytes hevc_sample(const std::optional<std::vector<Triplet>>& triplets);
/// One SEI NAL unit with one A/53 message (header included, emulation
/// prevention applied); at most 31 triplets.
Bytes a53_sei_nal(const std::vector<Triplet>& triplets, bool hevc);

/// A timecode sample: one big-endian frame counter.
Bytes tmcd_sample(uint32_t counter);

} // namespace orv::test::mp4
