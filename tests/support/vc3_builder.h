#pragma once
// Builds VC-3 (SMPTE ST 2019-1) coded frames whose frame header carries
// ancillary data packets, for tests: FFmpeg cannot write them. The header is
// 640 or 896 bytes; the packets either form the chain that ends at byte 356
// (each: 0xFF marker, two reserved bytes, DID, SDID, DC, words, checksum;
// byte 95 flags the area, byte 96 gives its size), or sit loose at a chosen
// byte as bare DID, SDID, DC and words, as some writers leave them. The
// frame is either filler after a bare header, or a real coded frame (say from
// FFmpeg's DNxHD encoder) whose ancillary area is filled in place.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "lum-base/bytes.h"

namespace orv::test {

struct Vc3HeaderPacket {
    uint8_t did = 0x61;
    uint8_t sdid = 0x01;
    lum::Bytes words; ///< The user data words; DC is their count.
    std::array<uint8_t, 2> reserved{};
    bool bad_checksum = false;
};

struct Vc3FrameLayout {
    bool header_896 = false; ///< Header of 896 bytes (0x0380) instead of 640 (0x0280).
    uint8_t version = 1;     ///< Byte 4, 1 to 3.
    std::vector<Vc3HeaderPacket> packets;
    /// Packets written loose from this byte, the area's flag and size left 0.
    std::optional<size_t> loose_at;
    size_t picture_bytes = 1024; ///< Filler after the header.
    /// A coded frame to fill in instead; its own prefix and size are kept.
    std::optional<lum::Bytes> coded;
};

/// The whole frame. Packets that do not fit the area fail the test.
lum::Bytes vc3_frame(const Vc3FrameLayout& layout);

/// A CDP packet (DID 0x61, SDID 0x01) for `cdp`.
Vc3HeaderPacket vc3_cdp_packet(const lum::Bytes& cdp);

} // namespace orv::test
