#pragma once
/// A/53 caption data inside coded video (ATSC A/53 Part 4): cc_data in the
/// ITU-T T.35 registered user data of H.264 and HEVC SEI messages and in
/// MPEG-2 picture user data, read and written; emulation prevention; an SEI
/// rewrite without its caption messages; the VUI timing of an H.264 or HEVC
/// sequence parameter set.
///
/// Nothing here fails with an error value: what does not parse carries no
/// captions, is kept unchanged, or gives no rate. All functions are pure and
/// their results own their bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-core/triplet.h"

namespace lum::essence {

/// The A/53 cc_data of one picture, merged over all its caption messages.
struct CcData {
    /// At most this many triplets per picture.
    static constexpr size_t kMaxTriplets = 255;

    std::vector<CcTriplet> triplets;
    /// process_cc_data_flag; the OR over merged messages.
    bool process_cc_data = false;
    /// The cc_count the messages declare, summed and held at 255. It may
    /// exceed the number of triplets when a message is cut short.
    uint8_t cc_count = 0;

    /// Merges a further message of the same picture.
    void append(const CcData& other);

    friend bool operator==(const CcData&, const CcData&) = default;
};

/// The MPEG-2 user data body that follows the 00 00 01 B2 start code:
/// "GA94", 03, flags, em_data, the triplets, marker FF. Nothing for 32 or more
/// triplets (cc_count has five bits).
std::optional<Bytes> a53_user_data(std::span<const CcTriplet> triplets);

/// VUI timing of a sequence parameter set.
struct SpsTiming {
    uint32_t num_units_in_tick = 0;
    uint32_t time_scale = 0;

    friend bool operator==(const SpsTiming&, const SpsTiming&) = default;
};

/// The VUI timing of an H.264 (ITU-T H.264 7.3.2.1.1, E.1.1) or HEVC (ITU-T
/// H.265 7.3.2.2.1, E.2.1) SPS NAL unit given with its header. Nothing when the
/// SPS is cut short, out of range, has no timing, or (HEVC) codes fields.
/// The frame rate is time_scale / (2 × num_units_in_tick) for H.264 and
/// time_scale / num_units_in_tick for HEVC.
std::optional<SpsTiming> sps_frame_rate(ByteView nal, bool is_hevc);

/// A decoded line-21 byte pair of each field as triplets: FC b1 b2 for field
/// 1, then FD b1 b2 for field 2; absent pairs give nothing.
using BytePair = std::array<uint8_t, 2>;
std::vector<CcTriplet> cc_data_from_608_pairs(std::optional<BytePair> field1, std::optional<BytePair> field2);

/// Coded-slice NAL unit types: H.264 1 to 5, HEVC below 32.
constexpr bool is_vcl(bool is_hevc, uint8_t nal_unit_type)
{
    return is_hevc ? nal_unit_type < 32 : (nal_unit_type >= 1 && nal_unit_type <= 5);
}

} // namespace lum::essence

namespace lum::essence::sei {

/// Raw byte sequence from a NAL payload: every 03 that follows two or more
/// zero bytes is left out.
Bytes remove_emulation_prevention(ByteView payload);
/// The NAL payload of a raw byte sequence: 03 goes in before any byte below 4
/// that follows two zero bytes.
Bytes add_emulation_prevention(ByteView rbsp);

/// cc_data from bytes that begin at "GA94" (raw, no emulation prevention).
std::optional<CcData> parse_a53_user_data(ByteView bytes);

/// The cc_data of the first A/53 message in one SEI NAL unit (with its header,
/// without start code or length prefix): H.264 type 6, HEVC types 39 and 40.
std::optional<CcData> cc_data_from_sei_nal(ByteView nal, bool is_hevc);

/// The cc_data of the first SEI NAL unit that carries some in a length-prefixed
/// sample as stored in MP4/MOV (`nal_length_size` 1 to 4). A last unit whose
/// length runs past the sample is searched over what is there.
std::optional<CcData> cc_data_from_sample(ByteView sample, unsigned nal_length_size, bool is_hevc);

/// The rewrite of one SEI NAL unit without its A/53 messages.
struct Keep {
    friend bool operator==(const Keep&, const Keep&) = default;
};
struct Remove {
    friend bool operator==(const Remove&, const Remove&) = default;
};
struct Replace {
    /// The whole rebuilt NAL unit: its header, the other messages, the rbsp
    /// trailing bits, emulation prevention applied.
    Bytes nal;
    friend bool operator==(const Replace&, const Replace&) = default;
};
/// `Keep`: no A/53 message, or the unit does not parse; `Remove`: every message
/// was A/53; `Replace`: the unit without them.
using SeiStrip = std::variant<Keep, Remove, Replace>;

SeiStrip strip_a53_sei(ByteView nal, bool is_hevc);

/// One A/53 SEI message as the body that follows an SEI NAL header: payload
/// type 4, its size, the T.35 payload (B5 00 31 "GA94" 03 flags FF triplets
/// FF), the rbsp trailing bits, emulation prevention applied. Nothing for 32
/// or more triplets.
std::optional<Bytes> a53_sei_payload(std::span<const CcTriplet> triplets);

} // namespace lum::essence::sei
