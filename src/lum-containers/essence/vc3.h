#pragma once
/// Caption packets in the reserved area of a VC-3 (SMPTE ST 2019-1) frame
/// header, found by a byte-by-byte scan. Used for headers whose ancillary
/// area is not the clean packet chain that the MXF reader parses itself.
///
/// No state, no allocation; the packet found borrows the frame's bytes.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "lum-base/bytes.h"

namespace lum::essence::vc3 {

/// What a caption-bearing packet carries.
enum class CaptionAncKind : uint8_t {
    CdpPacket = 1,   ///< DID 0x61 SDID 0x01: a CEA-708 caption distribution packet (SMPTE 334-2).
    Sdid2Packet = 2, ///< SDID 0x02 under DID 0x61 (CEA-608) or 0x43 (OP-47 subtitling data).
};

/// One packet, borrowed from the frame.
struct CaptionAnc {
    ByteView payload;       ///< The user data words, one byte each, after the data count.
    uint8_t data_count = 0; ///< DC, the number of payload bytes.
    size_t offset = 0;      ///< Of the DID byte in the frame.
    uint8_t did = 0;        ///< 0x61 or 0x43.
    CaptionAncKind kind = CaptionAncKind::CdpPacket;
    /// Whether the packet's checksum held; the byte scan checks none and
    /// leaves it absent.
    std::optional<bool> checksum_ok;
};

/// The first caption-bearing packet within the first min(frame size, header
/// size) bytes of a frame that starts with a VC-3 header prefix
/// (00 00 02|03 80 01..03). No ANC flag, parity or checksum is checked and
/// 8-bit words are assumed, so a match may begin at any byte after the prefix.
std::optional<CaptionAnc> find_caption_anc(ByteView frame);

} // namespace lum::essence::vc3
