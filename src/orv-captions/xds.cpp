/*
 * Assembles XDS packets from field-2 byte pairs and turns the verified ones into display values.
 * XdsDecoder::feed routes a pair by its first byte: start and continue codes select a class
 * buffer, characters fill it, and the end code checks the sum and hands the data to decode_packet.
 * That updates the named fields and the list of recent packets, using rating_name for advisories.
 * `in_packet` and `current_class` say where characters go, while the class buffers keep
 * interrupted packets until they are continued, restarted or ended.
 */
#include "orv-captions/xds.h"

#include <algorithm>

#include "lum-base/text.h"
#include "orv-captions/cea608.h"

namespace orv::captions::xds {

namespace {

constexpr uint8_t kFirstControl = 0x10;
constexpr uint8_t kFirstCharacter = 0x20;
// Start and continue codes span 0x01..0x0E: odd codes start, even codes continue.
constexpr uint8_t kLastClassCode = 0x0E;

// Content advisory bits (EIA-744 / CEA-608 9.5.1.5), data bytes without parity.
constexpr uint8_t kSystemBits = 0x18; // byte 1 bits 4-3 (a1 a0)
constexpr uint8_t kSystemMpa = 0x00;
constexpr uint8_t kSystemUsTv = 0x08;
constexpr uint8_t kSystemMpaAlternate = 0x10;
constexpr uint8_t kCanadianFrenchBit = 0x20; // byte 1 bit 5 (a2) with a1 a0 = 11
constexpr uint8_t kDialogueBit = 0x20;       // byte 1 bit 5, U.S. TV
constexpr uint8_t kLanguageBit = 0x08;       // byte 2 bit 3
constexpr uint8_t kSexBit = 0x10;            // byte 2 bit 4
constexpr uint8_t kViolenceBit = 0x20;       // byte 2 bit 5
// Gives an index of 0 to 7, which stays inside the rating tables of eight entries below.
constexpr uint8_t kRatingMask = 0x07;

// Indexed by byte 1; the other three tables are indexed by byte 2.
constexpr std::array<std::string_view, 8> kMpaRatings = {
    "N/A", "G", "PG", "PG-13", "R", "NC-17", "X", "Not Rated",
};
constexpr std::array<std::string_view, 8> kUsTvRatings = {
    "None", "TV-Y", "TV-Y7", "TV-G", "TV-PG", "TV-14", "TV-MA", "None",
};
constexpr std::array<std::string_view, 8> kCanadianEnglishRatings = {
    "E", "C", "C8+", "G", "PG", "14+", "18+", "Invalid",
};
constexpr std::array<std::string_view, 8> kCanadianFrenchRatings = {
    "E", "G", "8 ans +", "13 ans +", "16 ans +", "18 ans +", "Invalid", "Invalid",
};

// U.S. TV rating indexes that carry content flags.
constexpr uint8_t kTvY7 = 2;
constexpr uint8_t kTvPg = 4;
constexpr uint8_t kTv14 = 5;
constexpr uint8_t kTvMa = 6;

// Has no bounds check: `flag_texts` holds four entries, and add_us_tv_flags adds at most four to a
// fresh advisory.
void add_flag(ContentAdvisory& advisory, std::string_view flag)
{
    advisory.flag_texts[advisory.flag_count++] = flag;
}

// The order of the tests fixes the order of the flags in the label. Bytes 0x68 and 0x64 give
// rating 4 with the dialogue and violence bits set, so the label reads "U.S. TV: TV-PG (D, V)".
void add_us_tv_flags(ContentAdvisory& advisory, uint8_t byte1, uint8_t byte2, uint8_t rating)
{
    const bool pg_or_14 = rating == kTvPg || rating == kTv14;
    const bool pg_14_or_ma = pg_or_14 || rating == kTvMa;
    if ((byte1 & kDialogueBit) && pg_or_14)
        add_flag(advisory, "D");
    if ((byte2 & kLanguageBit) && pg_14_or_ma)
        add_flag(advisory, "L");
    if ((byte2 & kSexBit) && pg_14_or_ma)
        add_flag(advisory, "S");
    if (byte2 & kViolenceBit)
        add_flag(advisory, rating == kTvY7 ? "FV" : "V");
}

// Sum of a packet's bytes as the checksum rule adds them: start code, type,
// data, end code and checksum together must be 0 modulo 128.
bool checksum_ok(uint8_t start_code, uint8_t kind, std::span<const uint8_t> data, uint8_t checksum)
{
    // Example: a program name packet holding "A" sums 0x01 + 0x03 + 0x41 + 0x0F = 0x54, so its
    // checksum must be 0x2C to reach 0x80.
    uint32_t sum = uint32_t(start_code) + kind + kEndCode + checksum;
    for (const uint8_t byte : data)
        sum += byte;
    return (sum & 0x7F) == 0;
}

} // namespace

XdsBytes::XdsBytes(std::span<const uint8_t> bytes)
{
    // Input past the capacity is cut off without notice.
    size_ = uint8_t(std::min<uint64_t>(bytes.size(), kMaxPacketData));
    std::copy_n(bytes.begin(), size_, bytes_.begin());
}

bool XdsBytes::push_back(uint8_t byte)
{
    if (size_ >= kMaxPacketData)
        return false;
    bytes_[size_++] = byte;
    return true;
}

bool operator==(const XdsBytes& a, const XdsBytes& b)
{
    // Compares only the bytes in use, not the spare capacity behind them.
    return std::ranges::equal(a.view(), b.view());
}

std::string ContentAdvisory::label() const
{
    std::string text;
    text.append(system).append(": ").append(rating);
    if (flag_count == 0)
        return text;
    text.append(" (");
    for (uint8_t i = 0; i < flag_count; ++i) {
        if (i > 0)
            text.append(", ");
        text.append(flag_texts[i]);
    }
    text.append(")");
    return text;
}

namespace {

// The printable text of a packet's data, in `storage` (packets hold at most
// 33 bytes).
std::string_view printable_view(std::span<const uint8_t> bytes, std::array<char, kMaxPacketData>& storage)
{
    uint64_t length = 0;
    for (const uint8_t byte : bytes.first(std::min<uint64_t>(bytes.size(), kMaxPacketData))) {
        if (byte >= 0x20 && byte <= 0x7E)
            storage[length++] = char(byte);
    }
    return lum::trim(std::string_view(storage.data(), length));
}

// Replaces a decoded text, reusing its storage: the same names repeat every
// few seconds.
void set_text(std::optional<std::string>& field, std::span<const uint8_t> bytes)
{
    // Left uninitialised on purpose of speed is not needed to know: only the characters written by
    // printable_view are ever read back.
    std::array<char, kMaxPacketData> storage;
    const std::string_view text = printable_view(bytes, storage);
    // Text that comes out empty still sets the field, to an empty string.
    if (!field)
        field.emplace(text);
    else if (*field != text)
        field->assign(text);
}

} // namespace

std::string printable_text(std::span<const uint8_t> bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (const uint8_t byte : bytes) {
        if (byte >= 0x20 && byte <= 0x7E)
            text.push_back(char(byte));
    }
    return std::string(lum::trim(text));
}

ContentAdvisory rating_name(uint8_t byte1, uint8_t byte2)
{
    ContentAdvisory advisory;
    advisory.byte1 = byte1 & 0x7F;
    advisory.byte2 = byte2 & 0x7F;
    // Bit 7 lies outside the masks used here, so bytes with their parity bit still set decode the
    // same.
    switch (byte1 & kSystemBits) {
    case kSystemMpa:
    case kSystemMpaAlternate:
        advisory.system = "MPA";
        advisory.rating = kMpaRatings[byte1 & kRatingMask];
        break;
    case kSystemUsTv: {
        const uint8_t rating = byte2 & kRatingMask;
        advisory.system = "U.S. TV";
        advisory.rating = kUsTvRatings[rating];
        add_us_tv_flags(advisory, byte1, byte2, rating);
        break;
    }
    default:
        // a1 a0 = 11: the Canadian systems, told apart by a2 in byte 1.
        if (byte1 & kCanadianFrenchBit) {
            advisory.system = "Canadian French";
            advisory.rating = kCanadianFrenchRatings[byte2 & kRatingMask];
        } else {
            advisory.system = "Canadian English";
            advisory.rating = kCanadianEnglishRatings[byte2 & kRatingMask];
        }
        break;
    }
    return advisory;
}

void XdsDecoder::feed(uint16_t pair)
{
    const uint8_t b1 = uint8_t(pair);
    const uint8_t b2 = uint8_t(pair >> 8);
    // One bad byte drops the whole pair and leaves the state alone; an open packet goes on without
    // it, and the checksum decides at its end.
    if (!cea608::has_odd_parity(b1) || !cea608::has_odd_parity(b2))
        return;
    const uint8_t c1 = b1 & 0x7F;
    const uint8_t c2 = b2 & 0x7F;

    if (c1 >= 0x01 && c1 <= kLastClassCode) {
        // Maps a start code and its continue code to one buffer: 0x01 and 0x02 to 0, 0x0D and 0x0E
        // to 6. The pair 0x8301, for instance, opens a program name packet in buffer 0.
        const uint8_t index = uint8_t((c1 - 1) / 2);
        XdsClassBuffer& buffer = classes[index];
        if (c1 & 1) {
            // A start code; a packet left open in this class is dropped.
            buffer.kind = c2;
            buffer.data.emplace();
            in_packet = true;
            current_class = index;
        } else if (!buffer.data || buffer.kind != c2) {
            // A continue code with no matching open packet: the characters after it are ignored,
            // but a buffer of another type stays open and can still be continued.
            in_packet = false;
        } else {
            in_packet = true;
            current_class = index;
        }
        return;
    }

    if (c1 == kEndCode) {
        if (!in_packet)
            return;
        in_packet = false;
        XdsClassBuffer& buffer = classes[current_class];
        if (!buffer.data)
            return;
        // Copied before the reset, because decode_packet reads through a view. The reset closes
        // the packet, so a later continue code cannot revive it.
        const XdsBytes data = *buffer.data;
        buffer.data.reset();
        // Rebuilds the start code even if the packet was last resumed by a continue code, since
        // the checksum counts the start code: index 2 gives 0x05.
        const uint8_t start_code = uint8_t(current_class * 2 + 1);
        if (checksum_ok(start_code, buffer.kind, data.view(), c2))
            decode_packet(start_code, buffer.kind, data.view());
        else
            ++checksum_errors;
        return;
    }

    if (c1 >= kFirstControl && c1 < kFirstCharacter) {
        // A caption control code between packet pairs: CC3/CC4 take over.
        in_packet = false;
        return;
    }

    // A null pair (0x00 once parity is cleared) matches no branch and changes nothing, so padding
    // may fall inside a packet.
    if (c1 >= kFirstCharacter && in_packet) {
        auto& data = classes[current_class].data;
        // Packets end at 33 data bytes: a pair is taken only while at most 31 are held.
        if (data && data->size() <= kMaxPacketData - 2) {
            data->push_back(c1);
            // A zero second byte is padding; leaving it out does not alter the checksum.
            if (c2 != 0)
                data->push_back(c2);
        }
    }
}

void XdsDecoder::decode_packet(uint8_t start_code, uint8_t kind, std::span<const uint8_t> data)
{
    // Counts verified packets of every class, including those that only reach the recent list.
    ++packets;
    if (start_code == kCurrentClass) {
        if (kind == kProgramName)
            set_text(program_name, data);
        else if (kind == kProgramType)
            program_type = XdsBytes(data);
        else if (kind == kContentAdvisory && data.size() >= 2)
            content_advisory = rating_name(data[0], data[1]);
    } else if (start_code == kChannelClass) {
        if (kind == kNetworkName)
            set_text(network_name, data);
        else if (kind == kCallLetters)
            set_text(call_letters, data);
    }

    // When the list is full, entries 1 to 11 move down to 0 to 10 and the new packet takes slot
    // 11, which keeps the oldest first.
    if (recent_count == kRecentPackets) {
        std::move(recent_packets.begin() + 1, recent_packets.end(), recent_packets.begin());
        --recent_count;
    }
    recent_packets[recent_count++] = XdsPacket{start_code, kind, XdsBytes(data)};
}

} // namespace orv::captions::xds
