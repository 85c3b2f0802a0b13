/*
 * Puts ancillary packets into the header of a VC-3 frame held in memory. vc3_frame first settles
 * the buffer, either a copy of a coded frame or a zeroed header with filler behind it, and works
 * out the header size. It then hands the packets to one of two writers, which overwrite header
 * bytes in place and leave the frame's length alone. Misfits are reported with ADD_FAILURE, which
 * records the failure but does not leave the function, so the caller still gets a frame back.
 */
#include "support/vc3_builder.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace orv::test {
namespace {

constexpr size_t kAreaEnd = 356;
constexpr size_t kFlagsByte = 95;
constexpr size_t kSizeByte = 96;
constexpr uint8_t kAreaPresent = 0x10;
constexpr size_t kPacketOverhead = 7; // marker, 2 reserved, DID, SDID, DC, checksum

void put_chain(lum::Bytes& frame, const std::vector<Vc3HeaderPacket>& packets)
{
    size_t size = 0;
    for (const auto& p : packets)
        size += p.words.size() + kPacketOverhead;
    // The size has to fit the single byte at 96, and the chain must start after that byte. The
    // second bound is 356 - 96 - 1 = 259, so 255 is the tighter one; it also keeps each DC within
    // a byte.
    if (size > 255 || size > kAreaEnd - kSizeByte - 1) {
        ADD_FAILURE() << "VC-3 ANC chain of " << size << " bytes does not fit";
        return;
    }
    frame[kFlagsByte] = kAreaPresent;
    frame[kSizeByte] = uint8_t(size);
    // The chain is aligned to its end, not its start. One packet of 10 words has size 17, so it
    // starts at 339 and its checksum lands on 339 + 6 + 10 = 355, the last byte of the area.
    size_t b = kAreaEnd - size;
    for (const auto& p : packets) {
        const auto dc = uint8_t(p.words.size());
        frame[b] = 0xFF;
        frame[b + 1] = p.reserved[0];
        frame[b + 2] = p.reserved[1];
        frame[b + 3] = p.did;
        frame[b + 4] = p.sdid;
        frame[b + 5] = dc;
        std::copy(p.words.begin(), p.words.end(), frame.begin() + long(b + 6));
        uint8_t sum = uint8_t(p.did + p.sdid + dc);
        for (const uint8_t w : p.words)
            sum = uint8_t(sum + w);
        // The checksum is the sum of DID, SDID, DC and words modulo 256, without the marker and
        // reserved bytes: 0x61, 0x01, 2 words 0x10 and 0x20 give 0x94. Adding 1 guarantees a
        // mismatch.
        frame[b + 6 + dc] = uint8_t(sum + (p.bad_checksum ? 1 : 0));
        b += dc + kPacketOverhead;
    }
}

void put_loose(lum::Bytes& frame, size_t at, size_t header_size, const std::vector<Vc3HeaderPacket>& packets)
{
    for (const auto& p : packets) {
        // Packets written before the one that does not fit stay in the frame.
        if (at + 3 + p.words.size() > header_size) {
            ADD_FAILURE() << "loose VC-3 ANC packet at byte " << at << " runs past the header";
            return;
        }
        frame[at] = p.did;
        frame[at + 1] = p.sdid;
        frame[at + 2] = uint8_t(p.words.size());
        std::copy(p.words.begin(), p.words.end(), frame.begin() + long(at + 3));
        at += 3 + p.words.size();
    }
}

} // namespace

lum::Bytes vc3_frame(const Vc3FrameLayout& layout)
{
    lum::Bytes frame;
    size_t header_size = 0;
    if (layout.coded) {
        frame = *layout.coded;
        // The 640-byte minimum keeps the fixed offsets up to 355 inside the buffer for put_chain.
        if (frame.size() < 640 || frame[0] != 0 || frame[1] != 0 || frame[3] != 0x80) {
            ADD_FAILURE() << "not a VC-3 frame";
            return frame;
        }
        header_size = size_t(frame[2]) << 8 | frame[3];
    } else {
        header_size = layout.header_896 ? 896 : 640;
        frame.assign(header_size + layout.picture_bytes, 0);
        frame[2] = layout.header_896 ? 0x03 : 0x02;
        frame[3] = 0x80;
        frame[4] = layout.version;
        // Filler that holds no DID byte of interest.
        for (size_t i = header_size; i < frame.size(); ++i)
            frame[i] = uint8_t(0xA5 ^ (i & 0x0F));
    }
    // A loose position takes precedence over the chain. With neither a position nor packets, bytes
    // 95 and 96 keep what the frame already had.
    if (layout.loose_at)
        put_loose(frame, *layout.loose_at, header_size, layout.packets);
    else if (!layout.packets.empty())
        put_chain(frame, layout.packets);
    return frame;
}

Vc3HeaderPacket vc3_cdp_packet(const lum::Bytes& cdp)
{
    return Vc3HeaderPacket{.did = 0x61, .sdid = 0x01, .words = cdp};
}

} // namespace orv::test
