#include "lum-containers/essence/vc3.h"

#include <algorithm>

namespace lum::essence::vc3 {
namespace {

/// VC-3 frame header prefix (SMPTE ST 2019-1): 00 00, the header size in
/// bytes 2..3 (0x0280 or 0x0380), then a version byte 1 to 3.
constexpr size_t kPrefixSize = 5;
constexpr uint8_t kHeaderSize640 = 0x02;
constexpr uint8_t kHeaderSize896 = 0x03;
constexpr uint8_t kHeaderSizeLow = 0x80;
constexpr uint8_t kMinVersion = 1;
constexpr uint8_t kMaxVersion = 3;
/// The ancillary area of the header: its packets end at byte 356, byte 96
/// gives their total size, and the high nibble of byte 95 is not 0 in a
/// header that has one.
constexpr size_t kAncEnd = 356;
constexpr size_t kAncSizeByte = 96;
constexpr size_t kAncFlagsByte = 95;
constexpr uint8_t kAncMarker = 0xFF;
constexpr size_t kPacketOverhead = 7; ///< Marker, two bytes, DID, SDID, DC, checksum.
/// The shortest scanned area that can hold DID, SDID, DC and one word.
constexpr size_t kMinScan = 9;

/// SMPTE ST 291 identifiers of the packets looked for.
constexpr uint8_t kDidCaptions = 0x61;
constexpr uint8_t kDidSubtitles = 0x43;
constexpr uint8_t kSdidCdp = 0x01;
constexpr uint8_t kSdid2 = 0x02;
/// The caption distribution packet identifier (SMPTE 334-2) that a CDP
/// payload must begin with.
constexpr uint8_t kCdpId0 = 0x96;
constexpr uint8_t kCdpId1 = 0x69;

/// The packet whose DID is at `j` of the scanned bytes, when it is one that
/// carries captions.
std::optional<CaptionAnc> packet_at(ByteView scanned, size_t j)
{
    const uint8_t did = scanned[j], sdid = scanned[j + 1], dc = scanned[j + 2];
    const size_t words = j + 3;
    if (words + dc > scanned.size())
        return std::nullopt;
    const ByteView payload = scanned.subspan(words, dc);
    CaptionAnc anc{.payload = payload, .data_count = dc, .offset = j, .did = did};
    if (did == kDidCaptions && sdid == kSdidCdp) {
        if (dc < 2 || payload[0] != kCdpId0 || payload[1] != kCdpId1)
            return std::nullopt;
        anc.kind = CaptionAncKind::CdpPacket;
        return anc;
    }
    if ((did == kDidCaptions || did == kDidSubtitles) && sdid == kSdid2) {
        anc.kind = CaptionAncKind::Sdid2Packet;
        return anc;
    }
    return std::nullopt;
}

} // namespace

bool has_vc3_prefix(ByteView frame)
{
    return frame.size() >= kPrefixSize && frame[0] == 0x00 && frame[1] == 0x00 &&
           (frame[2] == kHeaderSize640 || frame[2] == kHeaderSize896) && frame[3] == kHeaderSizeLow &&
           frame[4] >= kMinVersion && frame[4] <= kMaxVersion;
}

HeaderAnc read_header_anc(ByteView frame)
{
    if (frame.size() < kAncEnd || !has_vc3_prefix(frame) || (frame[kAncFlagsByte] >> 4) == 0)
        return NotVc3{};
    const size_t size = frame[kAncSizeByte];
    if (size == 0)
        return Unparsed{};
    Packets chain;
    // A chain that breaks drops what was read: the scan takes over.
    for (size_t b = kAncEnd - size; b + kPacketOverhead - 1 <= kAncEnd;) {
        if (frame[b] != kAncMarker)
            return Unparsed{};
        const uint8_t dc = frame[b + 5];
        if (b + dc + kPacketOverhead > kAncEnd)
            return Unparsed{};
        HeaderAncPacket packet;
        packet.reserved = {frame[b + 1], frame[b + 2]};
        packet.did = frame[b + 3];
        packet.sdid = frame[b + 4];
        packet.position = b + 3;
        const ByteView words = frame.subspan(b + 6, dc);
        packet.user_data.assign(words.begin(), words.end());
        uint8_t sum = uint8_t(packet.did + packet.sdid + dc);
        for (const uint8_t w : words)
            sum = uint8_t(sum + w);
        packet.checksum_ok = sum == frame[b + 6 + dc];
        chain.packets.push_back(std::move(packet));
        b += dc + kPacketOverhead;
        if (b == kAncEnd)
            return chain;
    }
    return Unparsed{};
}

std::optional<CaptionAnc> find_caption_anc(ByteView frame)
{
    if (!has_vc3_prefix(frame))
        return std::nullopt;
    const size_t header_size = size_t(frame[2]) << 8 | frame[3];
    const ByteView scanned = frame.first(std::min(frame.size(), header_size));
    if (scanned.size() < kMinScan)
        return std::nullopt;
    for (size_t j = kPrefixSize; j + 4 <= scanned.size(); ++j)
        if (auto anc = packet_at(scanned, j))
            return anc;
    return std::nullopt;
}

} // namespace lum::essence::vc3
