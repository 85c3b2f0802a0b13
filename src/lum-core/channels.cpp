/*
 * Counts displayable characters per caption channel by sorting each valid triplet onto one of two
 * paths. CEA-608 pairs go by field through the control-code state, which decides the track that
 * later characters are credited to. DTVCC triplets are collected in one packet buffer, and its
 * service blocks are only walked once the packet closes. All of this state carries over between
 * calls, so triplets must arrive in transmission order. A packet still open at the end of the
 * stream adds nothing until `flush_packet` is called.
 */
#include "lum-core/channels.h"

#include <algorithm>

#include <fmt/format.h>

#include "lum-base/text.h"

namespace lum::channels {

namespace {

// CEA-608 control codes, first byte without parity.
constexpr uint8_t kFirstControl = 0x10;
constexpr uint8_t kLastControl = 0x1F;
constexpr uint8_t kChannelBit = 0x08;
constexpr uint8_t kSpace = 0x20;
// XDS (CEA-608 field 2): control codes 0x01-0x0E start or continue a packet,
// 0x0F ends it.
constexpr uint8_t kLastXdsControl = 0x0F;
constexpr uint8_t kXdsEnd = 0x0F;

bool is_misc_control(uint8_t b1)
{
    return b1 == 0x14 || b1 == 0x15 || b1 == 0x1C || b1 == 0x1D;
}

/// Resume caption loading, roll-up 2 to 4 rows, resume direct captioning.
bool selects_caption_mode(uint8_t b2)
{
    return b2 == 0x20 || b2 == 0x25 || b2 == 0x26 || b2 == 0x27 || b2 == 0x29;
}

/// Text restart, resume text display.
bool selects_text_mode(uint8_t b2)
{
    return b2 == 0x2A || b2 == 0x2B;
}

// Below 0x30 the same first bytes carry mid-row codes, which change style and are not counted as
// characters.
bool is_special_character(uint8_t b1, uint8_t b2)
{
    return (b1 == 0x11 || b1 == 0x19) && b2 >= 0x30 && b2 <= 0x3F;
}

// Has no lower bound on `b2` because the caller has already returned for values below 0x20.
bool is_extended_character(uint8_t b1, uint8_t b2)
{
    return (b1 == 0x12 || b1 == 0x13 || b1 == 0x1A || b1 == 0x1B) && b2 < 0x40;
}

bool odd_parity(uint8_t b)
{
    return __builtin_parity(b) != 0;
}

// DTVCC (CEA-708) packets and service blocks.
constexpr uint8_t kPacketSizeMask = 0x3F;
constexpr uint8_t kExtendedService = 7;
constexpr uint8_t kExtendedServiceMask = 0x3F;
constexpr uint8_t kBlockSizeMask = 0x1F;
constexpr uint8_t kExt1 = 0x10;

/// One code of a service block: its length in bytes and whether it shows a
/// character. Length 0 means the code takes the rest of the block.
struct Code {
    uint8_t length;
    bool character;
};

/// CEA-708 code lengths after EXT1.
Code extended_code(uint8_t c)
{
    // Lengths here include the EXT1 byte itself, so a code without parameters is 2 bytes long.
    if (c <= 0x07)
        return {2, false};
    if (c <= 0x0F)
        return {3, false};
    if (c <= 0x17)
        return {4, false};
    if (c <= 0x1F)
        return {5, false};
    if (c <= 0x21)
        return {2, false};
    if (c <= 0x7F || c >= 0xA0)
        return {2, true};
    if (c <= 0x87)
        return {6, false};
    if (c <= 0x8F)
        return {7, false};
    return {0, false}; // variable-length codes: the rest of the block
}

/// CEA-708 code lengths of C0, G0, C1 and G1.
Code base_code(uint8_t c)
{
    if (c <= 0x0F)
        return {1, false};
    if (c <= 0x17)
        return {2, false};
    // P16 carries one 16-bit character in its two parameter bytes, so it is the one C0 code that
    // counts as a character.
    if (c == 0x18)
        return {3, true};
    if (c <= 0x1F)
        return {3, false};
    if (c == kSpace)
        return {1, false};
    if (c <= 0x7F)
        return {1, true};
    if (c <= 0x87)
        return {1, false};
    if (c <= 0x8D)
        return {2, false};
    if (c <= 0x8F)
        return {1, false};
    if (c == 0x90 || c == 0x92)
        return {3, false};
    if (c == 0x91)
        return {4, false};
    if (c <= 0x96)
        return {1, false};
    if (c == 0x97)
        return {5, false};
    if (c <= 0x9F)
        return {7, false};
    return {1, true};
}

/// Displayable characters in one service block's data.
uint64_t count_characters(std::span<const uint8_t> block)
{
    uint64_t characters = 0;
    size_t i = 0;
    // Codes are stepped over with their parameters, so parameter bytes are not mistaken for text:
    // 48 69 20 90 05 05 21 (hex) gives 3, as the space adds nothing and 90 takes two parameters.
    while (i < block.size()) {
        Code code;
        if (block[i] == kExt1) {
            if (i + 1 >= block.size())
                break;
            code = extended_code(block[i + 1]);
        } else {
            code = base_code(block[i]);
        }
        // A zero length would never advance `i`, and a code cut off by the end of the block is not
        // counted.
        if (code.length == 0 || i + code.length > block.size())
            break;
        characters += code.character;
        i += code.length;
    }
    return characters;
}

// Callers pass `n` above 0; a zero would set the timecodes for a track that showed no text.
void add_characters(ChannelStats& stats, uint64_t n, Timecode timecode)
{
    stats.characters += n;
    if (!stats.first)
        stats.first = timecode;
    stats.last = timecode;
}

std::string language_text(const std::array<uint8_t, 3>& code)
{
    const std::string_view raw(reinterpret_cast<const char*>(code.data()), code.size());
    std::string text;
    // The loop has no step of its own: `next_code_point` advances `pos`.
    for (size_t pos = 0; pos < raw.size();)
        append_utf8(text, next_code_point(raw, pos));
    return text;
}

ChannelSummary summarise(std::string name, std::string group, const ChannelStats& stats)
{
    ChannelSummary entry;
    entry.name = std::move(name);
    entry.group = std::move(group);
    entry.characters = stats.characters;
    entry.first = stats.first;
    entry.last = stats.last;
    if (stats.language)
        entry.language = language_text(*stats.language);
    return entry;
}

} // namespace

void ChannelScan::push(std::span<const CcTriplet> triplets, Timecode timecode)
{
    for (const CcTriplet& t : triplets) {
        if (!cc_valid(t))
            continue;
        switch (cc_type(t)) {
        case CcType::Cea608Field1: push_608(0, t[1], t[2], timecode); break;
        case CcType::Cea608Field2: push_608(1, t[1], t[2], timecode); break;
        case CcType::DtvccData:
        case CcType::DtvccStart: push_dtvcc(t, timecode); break;
        }
    }
}

// Until a control code arrives, a field credits its first channel in caption mode, so early text
// on field index 0 goes to CC1.
void ChannelScan::count_track(size_t field, uint64_t n, Timecode timecode)
{
    const FieldState& state = fields[field];
    add_characters(tracks[field][state.channel][size_t(state.mode)], n, timecode);
}

void ChannelScan::push_608(size_t field, uint8_t byte1, uint8_t byte2, Timecode timecode)
{
    // Parity needs the raw bytes, before the mask below strips the top bit. One bad byte discards
    // the pair and leaves the field state untouched. Padding is expected as 80 80; a raw 00 00
    // counts as an error.
    if (!odd_parity(byte1) || !odd_parity(byte2)) {
        ++parity_errors;
        return;
    }
    const uint8_t b1 = byte1 & 0x7F;
    const uint8_t b2 = byte2 & 0x7F;
    if (b1 == 0 && b2 == 0)
        return;
    // Tested ahead of the XDS branch, so that a caption control code can interrupt an XDS packet.
    if (b1 >= kFirstControl && b1 <= kLastControl) {
        push_608_control(field, b1, b2, timecode);
        return;
    }

    FieldState& state = fields[field];
    state.repeat_pending = false;
    if (field == 1 && b1 <= kLastXdsControl) {
        if (b1 == 0) {
            // A zero first byte neither starts nor ends a packet, so the pair counts only while
            // one is open.
            xds_pairs += state.in_xds;
            return;
        }
        state.in_xds = b1 != kXdsEnd;
        ++xds_pairs;
        return;
    }
    // XDS payload lies in the printable range and would otherwise be counted as caption text.
    if (state.in_xds) {
        ++xds_pairs;
        return;
    }
    if (b1 < kSpace)
        return;
    // `b1` is at least 0x20 here, while `b2` may still be a null filler. "A" with a null gives 1,
    // a space and "B" give 1, and two spaces give 0, which leaves the timecodes alone.
    const uint64_t n = uint64_t(b1 != kSpace) + uint64_t(b2 > kSpace);
    if (n > 0)
        count_track(field, n, timecode);
}

void ChannelScan::push_608_control(size_t field, uint8_t b1, uint8_t b2, Timecode timecode)
{
    FieldState& state = fields[field];
    state.in_xds = false;
    // Control codes are sent twice; the second copy is not a new command.
    if (state.repeat_pending && state.last_control == std::array<uint8_t, 2>{b1, b2}) {
        // Only one copy is swallowed: a special character sent as four identical pairs in a row
        // counts as 2.
        state.repeat_pending = false;
        return;
    }
    state.last_control = {b1, b2};
    state.repeat_pending = true;
    if (b2 < kSpace)
        return;

    // Bit 3 of the first byte picks the channel: 0x14 gives 0, 0x1C gives 1. Preamble and mid-row
    // codes switch it too, but leave the mode as it is.
    state.channel = (b1 & kChannelBit) ? 1 : 0;
    if (is_misc_control(b1)) {
        if (selects_caption_mode(b2))
            state.mode = Mode::Caption;
        else if (selects_text_mode(b2))
            state.mode = Mode::Text;
    } else if (is_special_character(b1, b2) || is_extended_character(b1, b2)) {
        count_track(field, 1, timecode);
    }
}

void ChannelScan::push_dtvcc(const CcTriplet& t, Timecode timecode)
{
    if (cc_type(t) == CcType::DtvccStart) {
        // A new start closes an unfinished packet, which is then counted as bad.
        if (packet_size != 0)
            flush_packet(timecode);
        const uint64_t size_code = t[1] & kPacketSizeMask;
        // Codes 1 to 63 give 2 to 126 bytes and 0 gives 128, so the size never exceeds the buffer.
        packet_size = size_code == 0 ? kMaxPacket : size_code * 2;
        packet[0] = t[1];
        packet[1] = t[2];
        packet_len = 2;
        if (packet_len == packet_size)
            flush_packet(timecode);
        return;
    }
    // Without a start there is no known size, so data is dropped until the next start arrives.
    if (packet_size == 0)
        return;
    for (size_t i = 1; i <= 2; ++i) {
        packet[packet_len++] = t[i];
        if (packet_len == packet_size) {
            flush_packet(timecode); // a second byte after the end is dropped
            return;
        }
    }
}

void ChannelScan::flush_packet(Timecode timecode)
{
    if (packet_size == 0)
        return; // nothing is being assembled
    ++packets;
    // Length and verdict are taken before the reset below; the bytes stay in `packet` for the
    // walk. A packet of 10 closed after 6 is bad, yet its 6 bytes are still examined.
    const size_t n = size_t(std::min(packet_len, packet_size));
    bool bad = packet_len < packet_size;
    packet_len = 0;
    packet_size = 0;

    // Service blocks follow the packet header byte.
    size_t pos = 1;
    while (n >= 2 && pos < n) {
        const uint8_t header = packet[pos];
        // The top three bits are the service and the low five the data size: 0x25 at position 1
        // means service 1 with 5 bytes, so the next header is at 7.
        size_t service = header >> 5;
        const size_t size = header & kBlockSizeMask;
        if (service == 0)
            break;
        size_t data = pos + 1;
        bool skip = false;
        if (service == kExtendedService) {
            if (pos + 1 >= n)
                break;
            // The mask keeps the number within the 64 slots of `services`. For example, E3 09
            // announces 3 bytes for service 9.
            service = packet[pos + 1] & kExtendedServiceMask;
            data = pos + 2;
            skip = service < kExtendedService; // an extended header must name 7 or above
        }
        size_t end = data + size;
        if (end > n) {
            bad = true;
            // Clamping still counts the part that arrived and ends the walk.
            end = n;
        }
        if (!skip && data < end) {
            const uint64_t characters = count_characters(std::span(packet).subspan(data, end - data));
            if (characters > 0)
                add_characters(services[service], characters, timecode);
        }
        pos = end;
    }
    // Adds at most 1 per packet, however many faults it had.
    bad_packets += bad;
}

std::vector<ChannelSummary> ChannelScan::summary() const
{
    std::vector<ChannelSummary> out;
    static constexpr const char* kModePrefix[2] = {"CC", "T"};
    for (size_t mode = 0; mode < 2; ++mode) {
        for (size_t field = 0; field < 2; ++field) {
            for (size_t channel = 0; channel < 2; ++channel) {
                // Field 1, channel 0 is number 3, so it becomes CC3 or T3.
                const ChannelStats& stats = tracks[field][channel][mode];
                if (stats.characters > 0)
                    out.push_back(summarise(fmt::format("{}{}", kModePrefix[mode], field * 2 + channel + 1),
                                            "608", stats));
            }
        }
    }
    for (size_t service = 1; service < kServiceSlots; ++service) {
        if (services[service].characters > 0)
            out.push_back(summarise(fmt::format("service{}", service), "708", services[service]));
    }
    return out;
}

} // namespace lum::channels
