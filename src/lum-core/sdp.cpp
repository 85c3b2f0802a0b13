/*
 * Converts between the raw bytes of a subtitling data packet and the `Sdp` structure, and words
 * the parse errors. Parsing checks the structure first and stops at the first failure, so the
 * packet area is cut into chunks only once the length is known to fit both the descriptors and the
 * buffer. Writing builds the same layout front to back and sums it last. Both directions share one
 * length formula, and no state is kept between calls.
 */
#include "lum-core/sdp.h"

#include <fmt/format.h>

#include "lum-base/text.h"

namespace lum::sdp {
namespace {

constexpr uint8_t kField1Flag = 0x80;
constexpr uint8_t kLineMask = 0x1F;
constexpr size_t kLengthOffset = 2;
constexpr size_t kFormatOffset = 3;
constexpr size_t kDescriptorOffset = 4;

// One packet gives 45 + 13 = 58 bytes; the full five give 238, which still fits the one-byte
// length field.
constexpr size_t sdp_length(size_t packets)
{
    return kChunkSize * packets + kHeaderSize + kFooterSize;
}

} // namespace

std::string to_string(const SdpError& error)
{
    // One overload per alternative of `SdpError::Detail`: std::visit will not compile if a new
    // alternative has none.
    struct Text {
        std::string operator()(const SdpError::TooShort& e) const
        {
            return fmt::format("SDP is {} bytes, too short for the header and footer", e.buffer_length);
        }
        std::string operator()(const SdpError::BadIdentifier& e) const
        {
            return fmt::format("SDP identifier is {:02X} {:02X}, expected 51 15", e.first, e.second);
        }
        std::string operator()(const SdpError::LengthMismatch& e) const
        {
            return fmt::format("SDP length {} does not fit {} packet(s) in {} bytes", e.length_byte,
                               e.packets, e.buffer_length);
        }
        std::string operator()(const SdpError::NotWst& e) const
        {
            return fmt::format("SDP format code {} is not WST teletext (0x02)", hex_byte(e.format_code));
        }
        std::string operator()(const SdpError::BadFooter& e) const
        {
            return fmt::format("SDP footer identifier is {}, expected 0x74", hex_byte(e.found));
        }
        std::string operator()(const SdpError::DescriptorWithoutLine& e) const
        {
            return fmt::format("SDP descriptor {} is in use but names no VBI line", hex_byte(e.descriptor));
        }
    };
    return std::visit(Text{}, error.detail);
}

std::vector<SdpPacket> split_packets(std::span<const uint8_t, kDescriptorSlots> descriptors, ByteView area)
{
    std::vector<SdpPacket> packets;
    size_t offset = 0;
    for (const uint8_t descriptor : descriptors) {
        // An unused slot takes no space in the area: with descriptors 0x95, 0, 0x16 the second
        // chunk read, at offset 45, belongs to 0x16.
        if (descriptor == 0)
            continue;
        if (offset + kChunkSize > area.size())
            break;
        const ByteView chunk = area.subspan(offset, kChunkSize);
        offset += kChunkSize;
        SdpPacket& packet = packets.emplace_back();
        packet.framing_ok = chunk[0] == kRunIn && chunk[1] == kRunIn && chunk[2] == kFramingCode;
        packet.field = (descriptor & kField1Flag) ? 1 : 2;
        packet.line = descriptor & kLineMask;
        std::copy(chunk.begin() + 3, chunk.end(), packet.data.begin());
    }
    return packets;
}

Result<Sdp, SdpError> parse_sdp(ByteView bytes)
{
    if (bytes.size() <= kHeaderSize + kFooterSize - 1)
        return fail(SdpError{SdpError::TooShort{bytes.size()}});
    if (bytes[0] != kIdentifier1 || bytes[1] != kIdentifier2)
        return fail(SdpError{SdpError::BadIdentifier{bytes[0], bytes[1]}});

    // The size check above guarantees the nine header bytes that this fixed-size view needs.
    const auto descriptors = bytes.subspan<kDescriptorOffset, kDescriptorSlots>();
    size_t in_use = 0;
    for (const uint8_t descriptor : descriptors) {
        // A value such as 0x80 is non-zero, so it would claim a chunk without saying where it
        // goes.
        if (descriptor != 0 && (descriptor & kLineMask) == 0)
            return fail(SdpError{SdpError::DescriptorWithoutLine{descriptor}});
        in_use += descriptor != 0;
    }

    const size_t length = bytes[kLengthOffset];
    // Two used descriptors require a length of exactly 103. Buffer bytes past that length are
    // accepted and ignored, also by the checksum.
    if (length != sdp_length(in_use) || length > bytes.size())
        return fail(SdpError{SdpError::LengthMismatch{length, in_use, bytes.size()}});
    if (bytes[kFormatOffset] != kFormatWst)
        return fail(SdpError{SdpError::NotWst{bytes[kFormatOffset]}});
    // The length is at least 13 here, so this cannot wrap below zero, and the counter after it
    // lies inside the buffer.
    const size_t footer = length - kFooterSize;
    if (bytes[footer] != kFooterIdentifier)
        return fail(SdpError{SdpError::BadFooter{bytes[footer]}});

    Sdp sdp;
    sdp.format_code = bytes[kFormatOffset];
    sdp.packets = split_packets(descriptors, bytes.subspan(kHeaderSize, kChunkSize * in_use));
    sdp.counter = load_u16be(&bytes[footer + 1]);
    uint8_t sum = 0;
    for (const uint8_t b : bytes.first(length))
        sum = uint8_t(sum + b);
    sdp.checksum_ok = sum == 0;
    return sdp;
}

Bytes write_sdp(const Sdp& sdp)
{
    const size_t n = std::min(sdp.packets.size(), kDescriptorSlots);
    const auto packets = std::span(sdp.packets).first(n);
    ByteWriter out;
    out.u8(kIdentifier1);
    out.u8(kIdentifier2);
    out.u8(uint8_t(sdp_length(n)));
    out.u8(sdp.format_code);
    // All five slots are written, unused ones as 0, because the packet area starts at a fixed
    // offset.
    for (size_t slot = 0; slot < kDescriptorSlots; ++slot) {
        if (slot >= n) {
            out.u8(0);
            continue;
        }
        const SdpPacket& packet = packets[slot];
        out.u8(uint8_t((packet.line & kLineMask) | (packet.field == 1 ? kField1Flag : 0)));
    }
    for (const SdpPacket& packet : packets) {
        out.u8(kRunIn);
        out.u8(kRunIn);
        out.u8(kFramingCode);
        out.bytes(packet.data);
    }
    out.u8(kFooterIdentifier);
    out.u16be(sdp.counter);
    uint8_t sum = 0;
    for (const uint8_t b : out.view())
        sum = uint8_t(sum + b);
    // The two's complement brings the total to 0 modulo 256: a sum of 0x30 gives 0xD0.
    out.u8(uint8_t(-sum));
    return std::move(out).take();
}

} // namespace lum::sdp
