/*
 * Writes ST 436 packets around caption payloads and swaps them into existing ANC elements.
 * put_packet lays down the packets for cdp_anc_packet and op47_anc_packets, without the two-byte
 * count that starts an element. analyse_anc_element finds where new packets belong;
 * rebuild_anc_element takes that position, writes the count and sets the new run between the kept
 * packets. Kept packets are carried over as raw bytes, so their coding and padding do not change.
 */
#include "lum-containers/mxf/embed/anc_build.h"

#include <fmt/format.h>

#include "lum-containers/mxf/anc.h"

namespace lum::mxf::embed {
namespace {

using namespace lum::mxf::captions;

constexpr uint32_t kMaxPackets = 0xFFFF;

void put_packet(ByteWriter& out, uint16_t line, uint8_t wrapping, uint8_t did, uint8_t sdid, ByteView words)
{
    // The 3 extra samples are DID, SDID and DC. A 43-byte CDP gives 46 samples and a 48-byte
    // array, so 2 zeros follow and the packet takes 14 + 48 = 62 bytes.
    const size_t samples = words.size() + 3;
    const size_t array = (samples + 3) / 4 * 4;
    out.u16be(line);
    out.u8(wrapping);
    out.u8(kCoding8BitLuma);
    out.u16be(uint16_t(samples));
    out.u32be(uint32_t(array));
    out.u32be(1);
    out.u8(did);
    out.u8(sdid);
    out.u8(uint8_t(words.size()));
    out.bytes(words);
    out.fill(array - samples, 0);
}

bool is_caption_ids(PayloadKind kind, uint8_t did, uint8_t sdid)
{
    if (kind == PayloadKind::Cdp)
        return did == kDidCaptions && (sdid == kSdidCdp || sdid == kSdid608);
    return did == kDidSubtitles && sdid == kSdidOp47Sdp;
}

/// One raw packet of an element: its bytes and what the removal test needs.
struct RawPacket {
    ByteView bytes;
    uint16_t sample_count = 0;
    uint32_t element_size = 0;
    ByteView payload;
};

// Reads one packet and leaves the cursor at the next. The views point into the cursor's data and
// last only as long as it does. Count times element size is computed in 64 bits so that the
// product cannot wrap.
ContainerResult<RawPacket> read_raw_packet(io::ByteCursor& in)
{
    const uint64_t start = in.pos();
    RawPacket packet;
    TRY(in.read_u16_be());
    TRY(in.read_u8());
    TRY(in.read_u8());
    packet.sample_count = TRY(in.read_u16_be());
    const uint32_t count = TRY(in.read_u32_be());
    packet.element_size = TRY(in.read_u32_be());
    packet.payload = TRY(in.read_bytes(uint64_t(count) * packet.element_size));
    packet.bytes = in.data().subspan(size_t(start), size_t(in.pos() - start));
    return packet;
}

} // namespace

Bytes cdp_anc_packet(uint16_t line, ByteView cdp)
{
    ByteWriter out;
    put_packet(out, line, kWrapVancFrame, kDidCaptions, kSdidCdp, cdp);
    return std::move(out).take();
}

Bytes op47_anc_packets(const std::vector<Op47Packet>& packets)
{
    ByteWriter out;
    for (const Op47Packet& p : packets)
        put_packet(out, p.line, p.field == 2 ? kWrapVancField2 : kWrapVancField1, kDidSubtitles, kSdidOp47Sdp,
                   p.payload);
    return std::move(out).take();
}

ContainerResult<AncSummary> analyse_anc_element(ByteView element, PayloadKind kind)
{
    const std::vector<St436Packet> packets = TRY(parse_anc_element(element));
    AncSummary summary;
    bool seen_caption = false;
    for (const St436Packet& packet : packets) {
        const auto words = usable_words(packet);
        if (words && is_caption_ids(kind, words->did, words->sdid)) {
            // Only the first caption packet fixes the position: for kept, caption, kept, caption
            // it is 1.
            if (!seen_caption)
                summary.caption_position = summary.kept_packets;
            seen_caption = true;
            if (kind == PayloadKind::Cdp && words->sdid == kSdidCdp && !summary.cdp_line)
                summary.cdp_line = packet.line;
            continue;
        }
        ++summary.kept_packets;
        summary.kept_bytes += uint32_t(kAncPacketHeaderSize + packet.payload.size());
    }
    return summary;
}

// new_count is written as given and not compared with new_packets, so the two must agree;
// count_anc_packets gives the matching number.
ContainerResult<Bytes> rebuild_anc_element(std::optional<ByteView> old, PayloadKind kind,
                                           uint16_t caption_position, uint32_t new_count,
                                           ByteView new_packets)
{
    std::vector<ByteView> kept;
    if (old) {
        io::ByteCursor in(*old, "ST 436 ANC element");
        const uint16_t count = TRY(in.read_u16_be());
        for (uint16_t i = 0; i < count; ++i) {
            const RawPacket packet = TRY(read_raw_packet(in));
            // The IDs are the first two payload bytes only when elements are one byte wide and two
            // samples exist; a packet that fails this is kept.
            const bool caption = packet.sample_count >= 2 && packet.element_size == 1 &&
                                 packet.payload.size() >= 2 &&
                                 is_caption_ids(kind, packet.payload[0], packet.payload[1]);
            if (!caption)
                kept.push_back(packet.bytes);
        }
    }
    if (uint64_t(new_count) + kept.size() > kMaxPackets)
        return fail(ContainerError::invalid("ANC", "too many records"));
    ByteWriter out;
    out.u16be(uint16_t(new_count + kept.size()));
    // A position beyond the kept packets puts the new ones at the end.
    const size_t before = std::min<size_t>(kept.size(), caption_position);
    for (size_t i = 0; i < before; ++i)
        out.bytes(kept[i]);
    out.bytes(new_packets);
    for (size_t i = before; i < kept.size(); ++i)
        out.bytes(kept[i]);
    return std::move(out).take();
}

ContainerResult<uint16_t> count_anc_packets(ByteView packets)
{
    io::ByteCursor in(packets, "ST 436 records");
    uint32_t count = 0;
    while (!in.at_end()) {
        // Tested before the read, so that exactly 65,535 packets pass and the result fits 16 bits.
        if (count == kMaxPackets)
            return fail(ContainerError::invalid("ANC", "too many records"));
        TRY(read_raw_packet(in));
        ++count;
    }
    return uint16_t(count);
}

} // namespace lum::mxf::embed
