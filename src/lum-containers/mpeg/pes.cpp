#include "lum-containers/mpeg/pes.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace lum::mpeg {

namespace {

// ISO/IEC 13818-1, Annex A: CRC-32 of the PSI sections.
constexpr uint32_t kCrcPolynomial = 0x04C11DB7;

constexpr std::array<uint32_t, 256> make_crc_table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ kCrcPolynomial : crc << 1;
        table[i] = crc;
    }
    return table;
}

// Built at compile time: shared by all threads without any set-up.
constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

// ISO/IEC 13818-1, 2.4.3.7: PES header fields.
constexpr uint8_t kMpeg2HeaderMarker = 0x80; ///< '10' in the top bits of byte 6
constexpr uint8_t kStuffingByte = 0xFF;
constexpr size_t kTimestampBytes = 5;

// ISO/IEC 13818-2, 6.2.2.1 and ITU-T H.264, 7.3: start codes that decide
// a program stream's codec.
constexpr uint8_t kSequenceHeaderCode = 0xB3;
constexpr uint8_t kNalSps = 7;
constexpr uint8_t kNalAud = 9;

/// H.264 profile_idc values (ITU-T H.264, A.2 and G, H annexes).
constexpr std::array<uint8_t, 16> kH264Profiles = {66, 77, 88,  100, 110, 122, 244, 44,
                                                   83, 86, 118, 128, 138, 139, 134, 135};
/// H.264 level_idc values (Table A-1), 9 standing for level 1b.
constexpr std::array<uint8_t, 20> kH264Levels = {9,  10, 11, 12, 13, 20, 21, 22, 30, 31,
                                                 32, 40, 41, 42, 50, 51, 52, 60, 61, 62};
/// Bytes after the NAL header that a sequence parameter set check reads.
constexpr size_t kSpsCheckBytes = 5;

template <size_t N>
bool contains(const std::array<uint8_t, N>& set, uint8_t v)
{
    return std::find(set.begin(), set.end(), v) != set.end();
}

/// Reads one unsigned Exp-Golomb value from `bits` at bit `pos`; nothing
/// past the end or above 31 leading zeros.
std::optional<uint32_t> read_ue(ByteView bits, size_t& pos)
{
    auto bit = [&](size_t p) -> std::optional<uint32_t> {
        if (p / 8 >= bits.size())
            return std::nullopt;
        return (bits[p / 8] >> (7 - p % 8)) & 1u;
    };
    uint32_t zeros = 0;
    for (;;) {
        const auto b = bit(pos++);
        if (!b)
            return std::nullopt;
        if (*b)
            break;
        if (++zeros > 31)
            return std::nullopt;
    }
    uint32_t value = 0;
    for (uint32_t i = 0; i < zeros; ++i) {
        const auto b = bit(pos++);
        if (!b)
            return std::nullopt;
        value = value << 1 | *b;
    }
    return (uint32_t(1) << zeros) - 1 + value;
}

enum class Verdict : uint8_t { No, Yes, NeedMore };

/// Whether the unit after the start code at `at` (its NAL header at at + 3)
/// is a plausible H.264 sequence parameter set or access unit delimiter.
Verdict h264_unit_at(ByteView bytes, size_t at)
{
    const uint8_t header = bytes[at + 3];
    const uint8_t type = header & 0x1F;
    const uint8_t ref_idc = (header >> 5) & 3;
    const size_t body = at + 4;
    if (type == kNalSps) {
        if (ref_idc == 0) // a parameter set is always a reference unit
            return Verdict::No;
        if (bytes.size() < body + kSpsCheckBytes)
            return Verdict::NeedMore;
        const uint8_t profile = bytes[body];
        const uint8_t constraints = bytes[body + 1];
        const uint8_t level = bytes[body + 2];
        if (!contains(kH264Profiles, profile) || (constraints & 0x03) != 0 || !contains(kH264Levels, level))
            return Verdict::No;
        size_t pos = 0;
        const auto sps_id = read_ue(bytes.subspan(body + 3, kSpsCheckBytes - 3), pos);
        return sps_id && *sps_id <= 31 ? Verdict::Yes : Verdict::No;
    }
    if (type == kNalAud) {
        // One byte (primary_pic_type and the stop bit), then the next start
        // code: MPEG-2 slice 0x09 is never that short.
        if (ref_idc != 0)
            return Verdict::No;
        if (bytes.size() < body + 3)
            return Verdict::NeedMore;
        return (bytes[body] & 0x1F) == 0x10 && bytes[body + 1] == 0 && bytes[body + 2] == 0 ? Verdict::Yes
                                                                                            : Verdict::No;
    }
    return Verdict::No;
}

} // namespace

uint32_t crc32_mpeg2(ByteView bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : bytes)
        crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ b) & 0xFF];
    return crc;
}

std::optional<uint64_t> read_timestamp(const uint8_t* p)
{
    if (!(p[0] & 1) || !(p[2] & 1) || !(p[4] & 1))
        return std::nullopt;
    return uint64_t((p[0] >> 1) & 7) << 30 | uint64_t(p[1]) << 22 | uint64_t(p[2] >> 1) << 15 |
           uint64_t(p[3]) << 7 | uint64_t(p[4] >> 1);
}

std::optional<PesHeader> parse_pes_header(ByteView bytes)
{
    const size_t n = bytes.size();
    if (n < 9 || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1)
        return std::nullopt;
    PesHeader header;
    header.stream_id = bytes[3];
    header.packet_length = load_u16be(&bytes[4]);

    if ((bytes[6] & 0xC0) == kMpeg2HeaderMarker) {
        const uint8_t flags = bytes[7] >> 6;
        const size_t data_length = bytes[8];
        if (flags == 2 || flags == 3) {
            if (n < 14)
                return std::nullopt;
            header.pts = read_timestamp(&bytes[9]);
        }
        if (flags == 3) {
            if (n < 19)
                return std::nullopt;
            header.dts = read_timestamp(&bytes[14]);
        }
        header.header_len = 9 + data_length;
        if (header.header_len > n)
            return std::nullopt;
        return header;
    }

    // ISO/IEC 11172-1, 2.4.3.3: the MPEG-1 packet header.
    size_t pos = 6;
    while (pos < n && bytes[pos] == kStuffingByte)
        ++pos;
    if (pos >= n)
        return std::nullopt;
    if ((bytes[pos] & 0xC0) == 0x40)
        pos += 2; // STD_buffer_scale and size
    if (pos >= n)
        return std::nullopt;
    switch (bytes[pos] >> 4) {
    case 2:
        if (n - pos < kTimestampBytes)
            return std::nullopt;
        header.pts = read_timestamp(&bytes[pos]);
        header.header_len = pos + kTimestampBytes;
        break;
    case 3:
        if (n - pos < 2 * kTimestampBytes)
            return std::nullopt;
        header.pts = read_timestamp(&bytes[pos]);
        header.dts = read_timestamp(&bytes[pos + kTimestampBytes]);
        header.header_len = pos + 2 * kTimestampBytes;
        break;
    default: header.header_len = pos + 1; break;
    }
    return header;
}

std::optional<size_t> find_start_code(ByteView bytes)
{
    if (bytes.size() < 3)
        return std::nullopt;
    const uint8_t* const begin = bytes.data();
    const uint8_t* const end = begin + bytes.size();
    // Find each 01 byte and look at the two bytes before it.
    const uint8_t* p = begin + 2;
    while (p < end) {
        p = static_cast<const uint8_t*>(std::memchr(p, 0x01, size_t(end - p)));
        if (!p)
            return std::nullopt;
        if (p[-1] == 0 && p[-2] == 0)
            return size_t(p - 2 - begin);
        ++p;
    }
    return std::nullopt;
}

CodecScan scan_video_codec(ByteView bytes, size_t from)
{
    size_t i = from;
    while (i + 4 <= bytes.size()) {
        const auto found = find_start_code(bytes.subspan(i, bytes.size() - i));
        if (!found || i + *found + 4 > bytes.size())
            break;
        const size_t at = i + *found;
        const uint8_t c = bytes[at + 3];
        if (c == kSequenceHeaderCode)
            return {essence::VideoCodec::Mpeg2, at};
        if (c < 0x80) {
            const Verdict v = h264_unit_at(bytes, at);
            if (v == Verdict::Yes)
                return {essence::VideoCodec::H264, at};
            if (v == Verdict::NeedMore)
                return {std::nullopt, at};
        }
        i = at + 1;
    }
    // Start codes cut by the end are looked at again with more bytes.
    const size_t tail = bytes.size() >= 3 ? bytes.size() - 3 : 0;
    return {std::nullopt, std::max(from, std::min(i, tail))};
}

std::optional<essence::VideoCodec> detect_video_codec(ByteView bytes)
{
    return scan_video_codec(bytes, 0).codec;
}

} // namespace lum::mpeg
