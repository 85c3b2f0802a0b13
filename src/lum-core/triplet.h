#pragma once
/// The cc_data triplet of ATSC A/53 and SMPTE 334-2: the unit in which caption
/// data travels in CDPs, caption tracks and picture user data.
///
///   byte 0: marker bits 7-3 (ones), cc_valid (bit 2), cc_type (bits 1-0)
///   byte 1: cc_data_1
///   byte 2: cc_data_2

#include <array>
#include <cstdint>

namespace lum {

using CcTriplet = std::array<uint8_t, 3>;

enum class CcType : uint8_t {
    Cea608Field1 = 0,
    Cea608Field2 = 1,
    DtvccData = 2,
    DtvccStart = 3,
};

inline constexpr uint8_t kCcValidMask = 0x04;
inline constexpr uint8_t kCcTypeMask = 0x03;
inline constexpr uint8_t kCcMarkerBits = 0xF8;

/// Markers set, cc_valid clear, cc_type 2: fills a frame's unused quota.
inline constexpr CcTriplet kPaddingTriplet = {0xFA, 0x00, 0x00};

constexpr bool cc_valid(const CcTriplet& t)
{
    return (t[0] & kCcValidMask) != 0;
}
constexpr CcType cc_type(const CcTriplet& t)
{
    return CcType(t[0] & kCcTypeMask);
}
constexpr bool is_608(const CcTriplet& t)
{
    return (t[0] & 0x02) == 0;
}

/// A valid triplet of the given type, markers set.
constexpr CcTriplet make_triplet(CcType type, uint8_t d1, uint8_t d2)
{
    return {uint8_t(kCcMarkerBits | kCcValidMask | uint8_t(type)), d1, d2};
}

} // namespace lum
