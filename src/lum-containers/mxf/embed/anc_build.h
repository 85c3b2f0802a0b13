#pragma once
/// Building and rebuilding ST 436 ANC element values (SMPTE ST 436-1) for the
/// embedder: the packet that carries a CDP (SMPTE 334-2), the packets that
/// carry OP-47 subtitling data packets, the summary of what an existing
/// element keeps when its captions are replaced, and the rebuilt element.
///
/// Packets are written with 8-bit luma sample coding, an array element size
/// of 1 and the payload (DID, SDID, DC, user data words) padded with zeros to
/// a multiple of 4 bytes. DC is one byte: payloads are at most 255 bytes.

#include <cstdint>
#include <optional>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-containers/io.h"

namespace lum::mxf::embed {

/// What the new packets of an embedding carry, and so which existing packets
/// count as captions to replace.
enum class PayloadKind : uint8_t {
    Cdp,  ///< One CDP per edit unit (DID 0x61/SDID 0x01); replaces 0x61/0x01 and 0x61/0x02.
    Op47, ///< OP-47 subtitling data packets (DID 0x43/SDID 0x02); replaces those.
};

/// What an existing element keeps when its captions are replaced.
struct AncSummary {
    uint32_t kept_bytes = 0;   ///< 14 header bytes plus the array of each kept packet.
    uint16_t kept_packets = 0; ///< Packets that are not captions of the kind.
    /// Kept packets before the first caption packet (0 when there is none):
    /// where the new packets go.
    uint16_t caption_position = 0;
    /// The line of the first CDP packet, when the kind is `Cdp`.
    std::optional<uint16_t> cdp_line;

    friend bool operator==(const AncSummary&, const AncSummary&) = default;
};

/// One packet (header and padded array, no count) carrying a CDP.
Bytes cdp_anc_packet(uint16_t line, ByteView cdp);

struct Op47Packet {
    uint16_t line = 0;
    uint8_t field = 1; ///< 2 writes wrapping type 3 (VANC field 2), anything else 2.
    ByteView payload;  ///< One subtitling data packet, at most 255 bytes.
};

/// The packets (headers and padded arrays, no count) carrying OP-47
/// subtitling data packets, in the order given.
Bytes op47_anc_packets(const std::vector<Op47Packet>& packets);

/// Summarises an existing element for `kind`.
ContainerResult<AncSummary> analyse_anc_element(ByteView element, PayloadKind kind);

/// The element to write for one edit unit: the old element's packets that
/// are not captions of `kind`, with `new_count` new packets inserted after
/// the first `caption_position` of them. More than 65,535 packets in all is
/// refused ("too many records").
ContainerResult<Bytes> rebuild_anc_element(std::optional<ByteView> old, PayloadKind kind,
                                           uint16_t caption_position, uint32_t new_count,
                                           ByteView new_packets);

/// The number of packets in a run of packets without a leading count.
ContainerResult<uint16_t> count_anc_packets(ByteView packets);

} // namespace lum::mxf::embed
