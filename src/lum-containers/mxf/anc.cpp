#include "lum-containers/mxf/anc.h"

#include <algorithm>

namespace lum::mxf::captions {
namespace {

/// DID, SDID and DC precede the user data words.
constexpr uint16_t kWordsBeforeUserData = 3;

} // namespace

bool is_8bit_coding(uint8_t coding)
{
    switch (coding) {
    case 4:  // 8-bit luma samples
    case 5:  // 8-bit colour difference samples
    case 6:  // 8-bit luma and colour difference samples
    case 10: // the same three with parity error
    case 11:
    case 12: return true;
    default: return false;
    }
}

Result<std::vector<St436Packet>, ContainerError> parse_anc_element(ByteView element)
{
    io::ByteCursor in(element, "ST 436 ANC element");
    const uint16_t count = TRY(in.read_u16_be());
    std::vector<St436Packet> packets;
    // Each packet takes at least its header: the bytes bound the reservation.
    packets.reserve(std::min<uint64_t>(count, in.remaining() / kAncPacketHeaderSize));
    for (uint16_t i = 0; i < count; ++i) {
        St436Packet packet;
        packet.line = TRY(in.read_u16_be());
        packet.wrapping = TRY(in.read_u8());
        packet.coding = TRY(in.read_u8());
        packet.sample_count = TRY(in.read_u16_be());
        const uint32_t elements = TRY(in.read_u32_be());
        const uint32_t element_size = TRY(in.read_u32_be());
        packet.payload = TRY(in.read_bytes(uint64_t(elements) * element_size));
        packets.push_back(packet);
    }
    return packets;
}

std::optional<AncWords> usable_words(const St436Packet& packet)
{
    if (!is_8bit_coding(packet.coding) || packet.sample_count < kWordsBeforeUserData ||
        packet.payload.size() < packet.sample_count)
        return std::nullopt;
    const uint8_t dc = packet.payload[2];
    if (dc > packet.sample_count - kWordsBeforeUserData)
        return std::nullopt;
    return AncWords{packet.payload[0], packet.payload[1], packet.payload.subspan(kWordsBeforeUserData, dc)};
}

} // namespace lum::mxf::captions
