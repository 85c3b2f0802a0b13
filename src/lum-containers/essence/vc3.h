#pragma once
/// Ancillary data packets in the reserved area of a VC-3 (SMPTE ST 2019-1)
/// frame header: `read_header_anc` reads the area as the chain of packets
/// that ends at byte 356; `find_caption_anc` finds a caption packet by a
/// byte-by-byte scan, for headers whose area is not such a chain.
///
/// No state. The chain reader copies the packets' words; the scan allocates
/// nothing and its packet borrows the frame's bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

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

/// One packet of the header's ancillary chain.
struct HeaderAncPacket {
    Bytes user_data; ///< DC words, one byte each.
    uint8_t did = 0;
    uint8_t sdid = 0;
    bool checksum_ok = false;          ///< The 8-bit sum of DID, SDID, DC and the words matched.
    size_t position = 0;               ///< Of the DID, within the header.
    std::array<uint8_t, 2> reserved{}; ///< The two bytes between the 0xFF marker and the DID, as stored.
};

/// Not a VC-3 frame header.
struct NotVc3 {};
/// The header's ancillary area, a clean chain of packets.
struct Packets {
    std::vector<HeaderAncPacket> packets;
};
/// A VC-3 header whose ancillary area is empty or not a clean chain.
struct Unparsed {};
using HeaderAnc = std::variant<NotVc3, Packets, Unparsed>;

/// Reads the ancillary area of a VC-3 frame header from the first bytes of a
/// frame (356 are needed): byte 96 gives the area's size, and its packets
/// (FF, two bytes, DID, SDID, DC, the words, checksum) must fill the bytes up
/// to 356 exactly.
HeaderAnc read_header_anc(ByteView frame);

/// Whether a frame begins with a VC-3 header prefix (header size and
/// version), with or without an ancillary area.
bool has_vc3_prefix(ByteView frame);

/// The first caption-bearing packet within the first min(frame size, header
/// size) bytes of a frame that starts with a VC-3 header prefix
/// (00 00 02|03 80 01..03). No ANC flag, parity or checksum is checked and
/// 8-bit words are assumed, so a match may begin at any byte after the prefix.
std::optional<CaptionAnc> find_caption_anc(ByteView frame);

} // namespace lum::essence::vc3
