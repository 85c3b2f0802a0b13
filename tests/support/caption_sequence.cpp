/*
 * Builds a fixed caption programme as one list of triplets per video frame, and turns such lists
 * into the byte forms that carriages hold. Small helpers compose CEA-608 pairs and DTVCC packets
 * without parity or timing; Programme then spreads them over frames, adds parity to the 608 bytes
 * and sorts each frame when its lists are taken. The functions after that work on one frame at a
 * time and share no state, though the CDP writer relies on the padding function for its cc_data.
 * The decode order at the end is plain index arithmetic and uses no caption data.
 */
#include "support/caption_sequence.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

namespace orv::test::captions {

namespace {

using lum::CcTriplet;
using Pair = std::array<uint8_t, 2>;

// CEA-608 miscellaneous control codes of data channel 1 (second byte after
// 0x14; 0x15 on field 2), and preamble address codes, white, column 0.
constexpr uint8_t kMiscField1 = 0x14;
constexpr uint8_t kMiscField2 = 0x15;
constexpr uint8_t kResumeCaptionLoading = 0x20;
constexpr uint8_t kRollUp2 = 0x25;
constexpr uint8_t kEraseDisplayed = 0x2C;
constexpr uint8_t kCarriageReturn = 0x2D;
constexpr uint8_t kEraseNonDisplayed = 0x2E;
constexpr uint8_t kEndOfCaption = 0x2F;
constexpr Pair kPacRow14{0x14, 0x50};
constexpr Pair kPacRow15{0x14, 0x70};
// Bits 1 to 3 of the second byte give the indent in steps of four columns: 0x70 is indent 0, 0x74
// indent 8.
constexpr Pair kPacRow15Indent8{0x14, 0x74};
constexpr Pair kNullPair{0x80, 0x80};

// CEA-708: DTVCC packet header (sequence number, size code in 2-byte units),
// service block header (service number, block size), DefineWindow 0 and
// DisplayWindows.
constexpr uint8_t kDefineWindow0 = 0x98;
constexpr uint8_t kDisplayWindows = 0x89;
constexpr uint8_t kEndOfText = 0x03;

// Bit 7 is dropped first, then set when the seven data bits hold an even number of ones: 0x14
// becomes 0x94, 0x20 stays as it is and 0x00 becomes 0x80.
uint8_t odd_parity(uint8_t b)
{
    b &= 0x7F;
    return __builtin_popcount(b) % 2 == 0 ? uint8_t(b | 0x80) : b;
}

// Collects triplets per frame in any order of calls; take() must come last, since it moves the
// lists out.
class Programme {
public:
    explicit Programme(size_t frames) : frames_(frames) {}

    /// One pair per frame from `frame` on, each byte with odd parity.
    void send_608(size_t frame, int field, const std::vector<Pair>& pairs)
    {
        const lum::CcType type = field == 1 ? lum::CcType::Cea608Field1 : lum::CcType::Cea608Field2;
        for (const Pair& pair : pairs)
            put(frame++, lum::make_triplet(type, odd_parity(pair[0]), odd_parity(pair[1])));
    }

    /// A DTVCC packet from `frame` on, `per_frame` byte pairs a frame.
    void send_dtvcc(size_t frame, const lum::Bytes& packet, size_t per_frame)
    {
        // The packet size must be even, because each step reads two bytes; dtvcc_packet pads for
        // this. With `per_frame` 4, pairs 0 to 3 go on the first frame and pairs 4 to 7 on the
        // next.
        for (size_t at = 0; at < packet.size(); at += 2) {
            const lum::CcType type = at == 0 ? lum::CcType::DtvccStart : lum::CcType::DtvccData;
            put(frame + at / 2 / per_frame, lum::make_triplet(type, packet[at], packet[at + 1]));
        }
    }

    /// Field 1, field 2, then DTVCC on every frame, as encoders order them.
    std::vector<Triplets> take()
    {
        for (Triplets& frame : frames_) {
            // The sort must be stable: DTVCC triplets share one rank, and swapping them would
            // scramble the packet's bytes.
            std::stable_sort(frame.begin(), frame.end(),
                             [](const CcTriplet& a, const CcTriplet& b) { return rank(a) < rank(b); });
            if (frame.size() > kMaxTripletsPerFrame)
                throw std::logic_error("caption programme: too many triplets on one frame");
        }
        return std::move(frames_);
    }

private:
    // The two 608 types rank by their cc_type value, field 1 before field 2, and DTVCC comes after
    // both.
    static int rank(const CcTriplet& t) { return lum::is_608(t) ? int(lum::cc_type(t)) : 2; }

    // Triplets past the last frame are dropped silently, so a short programme is cut off instead
    // of failing.
    void put(size_t frame, const CcTriplet& triplet)
    {
        if (frame < frames_.size())
            frames_[frame].push_back(triplet);
    }

    std::vector<Triplets> frames_;
};

/// A control code sent twice, as decoders expect.
void twice(std::vector<Pair>& out, uint8_t misc, uint8_t code)
{
    out.push_back({misc, code});
    out.push_back({misc, code});
}

void twice(std::vector<Pair>& out, const Pair& code)
{
    out.push_back(code);
    out.push_back(code);
}

/// Text as pairs of basic characters (no character here differs from ASCII
/// in CEA-608), an odd one padded with 0x00.
void text(std::vector<Pair>& out, std::string_view text)
{
    // "every carriage." has 15 characters and gives 8 pairs, the last being '.' and 0x00, which
    // send_608 turns into 0x80.
    for (size_t i = 0; i < text.size(); i += 2)
        out.push_back({uint8_t(text[i]), i + 1 < text.size() ? uint8_t(text[i + 1]) : uint8_t(0)});
}

/// A pop-on caption of one or two rows.
std::vector<Pair> pop_on(uint8_t misc, std::initializer_list<std::pair<Pair, std::string_view>> rows)
{
    std::vector<Pair> out;
    // Loading mode comes first so that the text goes to hidden memory, which is erased of older
    // text before the rows are written. End Of Caption then swaps it onto the screen.
    twice(out, misc, kResumeCaptionLoading);
    twice(out, misc, kEraseNonDisplayed);
    for (const auto& [pac, row] : rows) {
        twice(out, pac);
        text(out, row);
    }
    twice(out, misc, kEndOfCaption);
    return out;
}

/// A roll-up row (two rows up, base row 15).
std::vector<Pair> roll_up_row(std::string_view row, bool first)
{
    std::vector<Pair> out;
    // The mode is set once, with the first row; later rows stay in it and only scroll with a
    // carriage return.
    if (first)
        twice(out, kMiscField1, kRollUp2);
    twice(out, kMiscField1, kCarriageReturn);
    twice(out, kPacRow15);
    text(out, row);
    return out;
}

/// A DTVCC packet with one service block for service 1; padded to an even
/// size with a null byte.
lum::Bytes dtvcc_packet(uint8_t sequence, const lum::Bytes& commands)
{
    const size_t block_size = 1 + commands.size();
    // Rounds header plus block up to an even size: 17 command bytes make a block of 18, and with
    // the packet header 19, so the packet takes 20.
    const size_t packet_size = (block_size + 2) / 2 * 2; // header, block, even
    lum::Bytes packet;
    packet.reserve(packet_size);
    packet.push_back(uint8_t((sequence & 3) << 6 | packet_size / 2));
    // The block size has five bits beside the service number, so `commands` may hold at most 31
    // bytes.
    packet.push_back(uint8_t(1 << 5 | commands.size()));
    for (uint8_t b : commands)
        packet.push_back(b);
    packet.resize(packet_size, 0x00);
    return packet;
}

lum::Bytes dtvcc_text(uint8_t first_command, std::string_view text)
{
    // DefineWindow 0: visible, row and column lock, anchor 0/0, two rows of
    // 32 columns, window and pen style 1. DisplayWindows: window 0.
    const lum::Bytes parameters =
        first_command == kDefineWindow0 ? lum::Bytes{0x38, 0x00, 0x00, 0x01, 0x1F, 0x09} : lum::Bytes{0x01};
    lum::Bytes out;
    out.reserve(2 + parameters.size() + text.size());
    out.push_back(first_command);
    for (uint8_t b : parameters)
        out.push_back(b);
    for (char ch : text)
        out.push_back(uint8_t(ch));
    out.push_back(kEndOfText);
    return out;
}

} // namespace

std::vector<Triplets> caption_programme(size_t frames)
{
    Programme p(frames);
    // This takes 26 pairs, one a frame, so it fills frames 4 to 29. A later send on the same field
    // must start after such a run, or two captions would interleave.
    p.send_608(4, 1, pop_on(kMiscField1, {{kPacRow14, "Same captions in"}, {kPacRow15, "every carriage."}}));
    p.send_608(70, 1, pop_on(kMiscField1, {{kPacRow15Indent8, "Second caption!"}}));
    std::vector<Pair> clear;
    twice(clear, kMiscField1, kEraseDisplayed);
    p.send_608(120, 1, clear);
    p.send_608(140, 1, roll_up_row("Roll-up row one", true));
    p.send_608(180, 1, roll_up_row("and row two,", false));
    p.send_608(220, 1, roll_up_row("then row three.", false));
    p.send_608(290, 1, clear);

    p.send_608(30, 2, pop_on(kMiscField2, {{kPacRow15, "Field two, CC3"}}));

    // Twenty bytes are ten pairs, which at four a frame fall on frames 12, 13 and 14 as 4, 4 and
    // 2.
    p.send_dtvcc(12, dtvcc_packet(0, dtvcc_text(kDefineWindow0, "Hello 708")), 4);
    p.send_dtvcc(160, dtvcc_packet(1, dtvcc_text(kDisplayWindows, "service one")), 5);
    return p.take();
}

Triplets significant(std::span<const CcTriplet> triplets)
{
    Triplets out;
    for (const CcTriplet& t : triplets) {
        // Parity is masked off, so 00 00 counts as null just like 80 80; a pair with only one null
        // byte is kept.
        const bool null_608 = lum::is_608(t) && (t[1] & 0x7F) == 0 && (t[2] & 0x7F) == 0;
        if (lum::cc_valid(t) && !null_608)
            out.push_back(t);
    }
    return out;
}

Triplets significant_608(std::span<const CcTriplet> triplets)
{
    Triplets out = significant(triplets);
    std::erase_if(out, [](const CcTriplet& t) { return !lum::is_608(t); });
    return out;
}

Triplets padded(std::span<const CcTriplet> triplets, lum::FrameRate rate)
{
    Triplets out;
    const bool has_field1 = std::any_of(triplets.begin(), triplets.end(), [](const CcTriplet& t) {
        return lum::is_608(t) && lum::cc_type(t) == lum::CcType::Cea608Field1;
    });
    if (!has_field1)
        out.push_back(lum::make_triplet(lum::CcType::Cea608Field1, kNullPair[0], kNullPair[1]));
    out.insert(out.end(), triplets.begin(), triplets.end());
    // The null pair counts towards cc_count: at a count of 10 an empty frame becomes one null pair
    // and nine paddings. A longer list is not cut.
    while (out.size() < rate.cc_count())
        out.push_back(lum::kPaddingTriplet);
    return out;
}

lum::Bytes frame_cdp(std::span<const CcTriplet> triplets, lum::FrameRate rate, uint16_t counter,
                     const lum::Timecode* timecode)
{
    // SMPTE 334-2: identifier, length, rate nibble, flags (time code, ccdata,
    // caption service active, reserved bit), counter.
    const Triplets cc = padded(triplets, rate);
    // The third byte is a placeholder for the length, filled in once all sections are written.
    lum::Bytes out = {0x96,
                      0x69,
                      0x00,
                      uint8_t(rate.cdp_code() << 4 | 0x0F),
                      uint8_t((timecode ? 0x80 : 0x00) | 0x40 | 0x02 | 0x01),
                      uint8_t(counter >> 8),
                      uint8_t(counter)};
    if (timecode) {
        // Packs tens and units into one byte, so 59 becomes 0x59; the mask keeps the tens out of
        // the flag bits above them.
        const auto bcd = [](uint8_t v, uint8_t tens_mask) {
            return uint8_t(((v / 10) & tens_mask) << 4 | v % 10);
        };
        out.push_back(0x71);
        out.push_back(uint8_t(0xC0 | bcd(timecode->hours, 0x3)));
        out.push_back(uint8_t(0x80 | bcd(timecode->minutes, 0x7)));
        out.push_back(bcd(timecode->seconds, 0x7));
        out.push_back(uint8_t((timecode->drop_frame ? 0x80 : 0x00) | bcd(timecode->frames, 0x3)));
    }
    out.push_back(0x72);
    // The count sits in the low five bits under three set marker bits: ten triplets give 0xEA.
    out.push_back(uint8_t(0xE0 | cc.size()));
    for (const CcTriplet& t : cc)
        out.insert(out.end(), t.begin(), t.end());
    out.insert(out.end(), {0x74, uint8_t(counter >> 8), uint8_t(counter)});
    // The extra one is the checksum byte, not yet appended. Ten triplets without time code give 7
    // + 2 + 30 + 3 + 1 = 43. The length must be set before the sum, which covers it.
    out[2] = uint8_t(out.size() + 1);
    uint8_t sum = 0;
    for (uint8_t b : out)
        sum = uint8_t(sum + b);
    // The negated sum makes all bytes of the packet add up to 0 modulo 256.
    out.push_back(uint8_t(-sum));
    return out;
}

lum::Bytes field_pairs(std::span<const CcTriplet> triplets, int field)
{
    const lum::CcType type = field == 1 ? lum::CcType::Cea608Field1 : lum::CcType::Cea608Field2;
    lum::Bytes out;
    for (const CcTriplet& t : triplets)
        if (lum::is_608(t) && lum::cc_valid(t) && lum::cc_type(t) == type)
            out.insert(out.end(), {t[1], t[2]});
    // Field 2 has no such filler, so its result may be empty.
    if (out.empty() && field == 1)
        out.insert(out.end(), kNullPair.begin(), kNullPair.end());
    return out;
}

std::vector<size_t> decode_order(size_t pictures, size_t gop)
{
    std::vector<size_t> order;
    // `gop` must be above 0, or `start` would never advance.
    for (size_t start = 0; start < pictures; start += gop) {
        const size_t end = std::min(pictures, start + gop);
        order.push_back(start);
        size_t anchor = start;
        while (anchor + 1 < end) {
            // The last anchor is pulled in to the GOP's end so that no B-picture refers beyond it:
            // eight pictures in one GOP give 0 3 1 2 6 4 5 7.
            const size_t next = std::min(anchor + 3, end - 1);
            order.push_back(next);
            for (size_t b = anchor + 1; b < next; ++b)
                order.push_back(b);
            anchor = next;
        }
    }
    return order;
}

} // namespace orv::test::captions
