#pragma once
/// OP-47 subtitling data packets (SMPTE RDD 8): WST teletext packets carried
/// in the vertical ancillary data of HD video, up to five per packet, each
/// with the SD VBI line and field it would occupy.
///
///   0        identifier 0x51 0x15
///   2        length of the whole packet, 45 × n + 13
///   3        format code, 0x02 for WST teletext
///   4..8     five descriptors: bit 7 field 1, bits 4-0 VBI line; 0 = unused
///   9        n × (run-in 0x55 0x55, framing code 0x27, 42 packet bytes)
///   9+45n    footer identifier 0x74, counter (big-endian u16), checksum
///
/// The checksum makes the byte sum of the whole packet 0 modulo 256.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-base/format.h"
#include "lum-base/result.h"

namespace lum::sdp {

inline constexpr uint8_t kIdentifier1 = 0x51;
inline constexpr uint8_t kIdentifier2 = 0x15;
inline constexpr uint8_t kFormatWst = 0x02;
inline constexpr uint8_t kFooterIdentifier = 0x74;
inline constexpr uint8_t kRunIn = 0x55;
inline constexpr uint8_t kFramingCode = 0x27;
inline constexpr size_t kDescriptorSlots = 5;
inline constexpr size_t kHeaderSize = 9;     ///< Identifier, length, format code, descriptors.
inline constexpr size_t kFooterSize = 4;     ///< Footer identifier, counter, checksum.
inline constexpr size_t kWstPacketSize = 42; ///< A teletext packet from its address bytes on.
inline constexpr size_t kChunkSize = 3 + kWstPacketSize;

/// One teletext packet as carried.
struct SdpPacket {
    bool framing_ok = true; ///< Its chunk began 0x55 0x55 0x27.
    uint8_t field = 1;      ///< 1 or 2.
    uint8_t line = 0;       ///< VBI line, 5 bits.
    std::array<uint8_t, kWstPacketSize> data{};

    friend bool operator==(const SdpPacket&, const SdpPacket&) = default;
};

struct Sdp {
    std::vector<SdpPacket> packets; ///< At most 5 are written.
    uint16_t counter = 0;           ///< Footer sequence counter.
    bool checksum_ok = true;        ///< Set by the parser.
    uint8_t format_code = kFormatWst;

    friend bool operator==(const Sdp&, const Sdp&) = default;
};

/// Why a buffer is not a usable subtitling data packet.
struct SdpError {
    struct TooShort {
        size_t buffer_length;
    };
    struct BadIdentifier {
        uint8_t first, second;
    };
    struct LengthMismatch {
        size_t length_byte, packets, buffer_length;
    };
    struct NotWst {
        uint8_t format_code;
    };
    struct BadFooter {
        uint8_t found;
    };
    struct DescriptorWithoutLine {
        uint8_t descriptor;
    };
    using Detail =
        std::variant<TooShort, BadIdentifier, LengthMismatch, NotWst, BadFooter, DescriptorWithoutLine>;

    Detail detail;

    template <typename T>
    bool is() const
    {
        return std::holds_alternative<T>(detail);
    }
    template <typename T>
    const T* as() const
    {
        return std::get_if<T>(&detail);
    }
};

std::string to_string(const SdpError& error);

/// Parses one packet. A wrong checksum is not an error: it clears
/// `checksum_ok`. Damaged run-in or framing bytes clear the packet's `framing_ok`.
Result<Sdp, SdpError> parse_sdp(ByteView bytes);

/// Cuts the packet area into 45-byte chunks, one for each non-zero descriptor
/// in order. The area must hold one chunk per non-zero descriptor; chunks
/// beyond it are not read.
std::vector<SdpPacket> split_packets(std::span<const uint8_t, kDescriptorSlots> descriptors, ByteView area);

/// Writes the first five packets of `sdp` (more are ignored), each with a
/// clean run-in and framing code, and the checksum. Each packet needs a line
/// from 1 to 31: with line 0 its descriptor would read as unused (field 2) or
/// as naming no line (field 1), and the result would not parse.
Bytes write_sdp(const Sdp& sdp);

} // namespace lum::sdp

LUM_FORMAT_AS_STRING(lum::sdp::SdpError);
