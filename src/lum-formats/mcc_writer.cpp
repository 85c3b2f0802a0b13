// New MCC files: the header values of a file created now, the header text and
// the writer of data lines.

#include <array>
#include <random>

#include "lum-base/checked.h"
#include "lum-formats/mcc.h"

namespace lum::mcc {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr uint64_t kSecondsPerDay = 86400;
// The packet counts its user data words in the single DC byte, so a CDP longer than 255 bytes
// could not be described.
constexpr size_t kMaxCdpSize = 255;

/// The descriptive block that every MCC file carries between its format line
/// and its key=value lines: where the format comes from, the two conditions
/// on which files of the format may be generated (one of them is that this
/// block goes into every file), the data line with its Time Code Rate values,
/// and the shorthand letters of the payload.
constexpr std::array<std::string_view, 35> kCommentBlock = {
    "///////////////////////////////////////////////////////////////////////////////////",
    "// Computer Prompting and Captioning Company",
    "// Ancillary Data Packet Transfer File",
    "//",
    "// Files of this format may be generated on two conditions:",
    "//   1. the format is used as it stands, and no warranty of any kind is given;",
    "//   2. this whole descriptive block is included in every generated file.",
    "//",
    "// General file format:",
    "//   Each data line holds a time code, a TAB and one ANC packet in hexadecimal:",
    "//     HH:MM:SS:FF (HH:MM:SS;FF in drop frame), then DID, SDID, DC, the DC user",
    "//     data words and the checksum, every byte as two hexadecimal digits.",
    "//     Further packets for the same frame follow on lines with the same time code.",
    "//     Time Code Rate=[24, 25, 30, 30DF, 50, 60, 60DF]",
    "//",
    "// A run of bytes may be written as one letter, after the schema below;",
    "// every other byte stays two hexadecimal digits:",
    "//     G  FA 00 00",
    "//     H  2 x (FA 00 00)",
    "//     I  3 x (FA 00 00)",
    "//     J  4 x (FA 00 00)",
    "//     K  5 x (FA 00 00)",
    "//     L  6 x (FA 00 00)",
    "//     M  7 x (FA 00 00)",
    "//     N  8 x (FA 00 00)",
    "//     O  9 x (FA 00 00)",
    "//     P  FB 80 80",
    "//     Q  FC 80 80",
    "//     R  FD 80 80",
    "//     S  96 69",
    "//     T  61 01",
    "//     U  E1 00 00 00",
    "//     Z  00",
    "//",
    "///////////////////////////////////////////////////////////////////////////////////",
};

// Sunday must stay at index 0, because the weekday number in format_creation_date is counted from
// there.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};

// SipHash-1-3 (Aumasson and Bernstein): one compression round per 8-byte
// block, three finalisation rounds.
class SipHash13 {
public:
    // Mixes the key into the starting state. hash changes that state in place and does not restore
    // it, so an object serves for one message only; random_u64 builds a new one for each value.
    SipHash13(uint64_t k0, uint64_t k1)
        : v0_(k0 ^ 0x736f6d6570736575ull), v1_(k1 ^ 0x646f72616e646f6dull), v2_(k0 ^ 0x6c7967656e657261ull),
          v3_(k1 ^ 0x7465646279746573ull)
    {
    }

    uint64_t hash(ByteView message)
    {
        const size_t whole = message.size() / 8 * 8;
        for (size_t i = 0; i < whole; i += 8)
            compress(load_le(message.subspan(i, 8)));
        // The closing block holds the message length modulo 256 in its top byte and the 0 to 7
        // leftover bytes below it. For 10 bytes, whole is 8, bytes 8 and 9 fill bits 0 to 15, and
        // the top byte is 10. The 24-byte message of random_u64 leaves nothing over, so there this
        // block carries the length alone.
        uint64_t last = uint64_t(message.size() & 0xFF) << 56;
        for (size_t i = whole; i < message.size(); ++i)
            last |= uint64_t(message[i]) << (8 * (i - whole));
        compress(last);
        v2_ ^= 0xFF;
        for (int i = 0; i < 3; ++i)
            round();
        return v0_ ^ v1_ ^ v2_ ^ v3_;
    }

private:
    // b must lie between 1 and 63, since 0 would shift right by all 64 bits, which is undefined.
    // The rounds pass 13, 16, 17, 21 and 32.
    static uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
    // Assembling the value by shifts gives the same number on any host byte order. The view must
    // hold at least 8 bytes.
    static uint64_t load_le(ByteView b)
    {
        uint64_t v = 0;
        for (size_t i = 0; i < 8; ++i)
            v |= uint64_t(b[i]) << (8 * i);
        return v;
    }
    void round()
    {
        v0_ += v1_;
        v1_ = rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = rotl(v0_, 32);
        v2_ += v3_;
        v3_ = rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = rotl(v2_, 32);
    }
    // The block enters v3_ before the round and v0_ after it. SipHash fixes this order, and
    // swapping the steps would give a different function.
    void compress(uint64_t m)
    {
        v3_ ^= m;
        round();
        v0_ ^= m;
    }

    uint64_t v0_, v1_, v2_, v3_;
};

/// The random key of this thread, drawn once from the operating system.
struct ThreadKey {
    uint64_t k0, k1;
    ThreadKey()
    {
        std::random_device device;
        // One call yields an unsigned int, so two are joined to fill 64 bits.
        const auto draw = [&device] { return uint64_t(device()) << 32 | uint64_t(device() & 0xFFFFFFFFu); };
        k0 = draw();
        k1 = draw();
    }
};

uint128 nanoseconds_since_epoch()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A clock set before 1970 counts as 0; converting the negative count to an unsigned type would
    // turn it into a huge one.
    return ns > 0 ? uint128(ns) : 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Header values

uint64_t random_u64(uint64_t ordinal)
{
    // Each thread owns its key; it is changed after every use so that no two
    // values are drawn under the same key.
    thread_local ThreadKey key;
    // The hashed message is the ordinal in bytes 0 to 7 and the clock in bytes 8 to 23, both low
    // byte first.
    std::array<uint8_t, 24> message{};
    for (size_t i = 0; i < 8; ++i)
        message[i] = uint8_t(ordinal >> (8 * i));
    const uint128 ns = nanoseconds_since_epoch();
    for (size_t i = 0; i < 16; ++i)
        message[8 + i] = uint8_t(ns >> (8 * i));
    const uint64_t value = SipHash13(key.k0, key.k1).hash(message);
    ++key.k0;
    return value;
}

std::string new_uuid()
{
    // The different ordinals keep the two messages apart even when the clock reads the same for
    // both calls.
    const uint64_t a = random_u64(1);
    const uint64_t b = random_u64(2);
    std::array<uint8_t, 16> bytes{};
    for (size_t i = 0; i < 8; ++i) {
        bytes[i] = uint8_t(a >> (56 - 8 * i));
        bytes[8 + i] = uint8_t(b >> (56 - 8 * i));
    }
    // These two steps overwrite 6 of the 128 bits, so they must follow the filling loop. A byte 6
    // of 0xF7 becomes 0x47, and a byte 8 of 0xFF becomes 0xBF.
    bytes[6] = uint8_t(0x40 | (bytes[6] & 0x0F)); // version 4
    bytes[8] = uint8_t(0x80 | (bytes[8] & 0x3F)); // RFC 4122 variant

    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before these bytes give the 8-4-4-4-12 grouping, 32 digits and 4 dashes, which is
        // the 36 characters reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0F]);
    }
    return text;
}

std::string format_creation_date(uint64_t days)
{
    // Days to a proleptic Gregorian date over 400-year cycles of 146097
    // days, counted from 0000-03-01 so that leap days end each year.
    const uint128 z = uint128(days) + 719468;
    // z is 128 bits wide so that adding the offset to a very large day count cannot wrap. Day 0
    // gives z = 719468, era 4 and doe 135080.
    const uint64_t era = uint64_t(z / 146097);
    const uint64_t doe = uint64_t(z - uint128(era) * 146097);
    // The corrections take out the leap days before dividing by 365, and the last term keeps day
    // 146096, the final leap day of the cycle, in year 399. For doe 135080 this is (135080 - 92 +
    // 3) / 365 = 369, and doy becomes 306.
    const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March = 0, so the lengths repeat in a pattern of 153 days per five
    // months. A doy of 306 gives mp 10, day 1 and month 1.
    const uint64_t mp = (5 * doy + 2) / 153;
    const uint64_t day = doy - (153 * mp + 2) / 5 + 1;
    const uint64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year that began in March, so they belong to the next calendar
    // year: 4 * 400 + 369 + 1 = 1970.
    const uint64_t year = era * 400 + yoe + (month <= 2 ? 1 : 0);
    const uint64_t weekday = (days % 7 + 4) % 7; // day 0 was a Thursday
    return fmt::format("{}, {} {}, {}", kWeekdays[weekday], kMonths[month - 1], day, year);
}

// The caller supplies the time, so date and time of day follow from the argument, while the UUID
// is still new on each call. Both are in UTC, with no time zone applied.
MccNewHeader header_at(std::string_view program, std::chrono::system_clock::time_point now)
{
    const int64_t since = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // Times before 1970 are written as the epoch itself, which keeps the divisions below on
    // non-negative numbers.
    const uint64_t seconds = since > 0 ? uint64_t(since) : 0;
    MccNewHeader header;
    header.uuid = new_uuid();
    header.creation_program = std::string(program);
    header.creation_date = format_creation_date(seconds / kSecondsPerDay);
    header.creation_time =
        fmt::format("{:02}:{:02}:{:02}", seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
    return header;
}

MccNewHeader header_now(std::string_view program)
{
    return header_at(program, std::chrono::system_clock::now());
}

// ---------------------------------------------------------------------------
// Header text

std::string_view time_code_rate_text(FrameRate rate, bool drop_frame)
{
    // The text names the nominal rate, so 23.976 and 24 share one value. The drop frame flag
    // matters only for 29.97 and 59.94 and is ignored for the other rates.
    switch (rate.code()) {
    case FrameRate::Fps23_976:
    case FrameRate::Fps24: return "24";
    case FrameRate::Fps25: return "25";
    case FrameRate::Fps29_97: return drop_frame ? "30DF" : "30";
    case FrameRate::Fps30: return "30";
    case FrameRate::Fps50: return "50";
    case FrameRate::Fps59_94: return drop_frame ? "60DF" : "60";
    case FrameRate::Fps60: return "60";
    }
    return "30";
}

std::string header_text(FrameRate rate, bool drop_frame, const MccNewHeader& header)
{
    // Applies the same rule as MccWriter::create, so the rate line and the separators of the data
    // lines agree.
    const bool drop = drop_frame && rate.supports_drop_frame();
    std::string text;
    text.reserve(2048);
    const auto line = [&text](std::string_view a, std::string_view b = {}) {
        text.append(a);
        text.append(b);
        text.append(kLineEnd);
    };
    line("File Format=MacCaption_MCC V2.0");
    line("");
    for (std::string_view comment : kCommentBlock)
        line(comment);
    line("");
    line("UUID=", header.uuid);
    line("Creation Program=", header.creation_program);
    line("Creation Date=", header.creation_date);
    line("Creation Time=", header.creation_time);
    line("Time Code Rate=", time_code_rate_text(rate, drop));
    line("");
    return text;
}

// ---------------------------------------------------------------------------
// Writer

MccWriter::MccWriter(ByteSink& out, bool drop_frame) : out_(&out), drop_frame_(drop_frame)
{
    // Both buffers are reused from frame to frame. The 4 extra bytes of packet_ are DID, SDID, DC
    // and the checksum.
    line_.reserve(256);
    packet_.reserve(kMaxCdpSize + 4);
}

// The header goes out before the writer is handed over, so a caller holding a writer can start
// with data lines at once. The writer keeps a pointer to the sink without owning it, so the sink
// must outlive it.
Result<MccWriter, MccError> MccWriter::create(ByteSink& out, FrameRate rate, bool drop_frame,
                                              const MccNewHeader& header)
{
    MccWriter writer(out, drop_frame && rate.supports_drop_frame());
    TRY(writer.write(header_text(rate, writer.drop_frame_, header)));
    return writer;
}

// Writes one data line, such as 01:02:03;04, a TAB and the payload, in drop frame. Both checks run
// before anything reaches the sink, so a refused frame leaves no partial line. frame_index is used
// only to identify the frame in errors.
Result<void, MccError> MccWriter::write_frame(ByteView cdp, uint64_t frame_index, const Timecode& timecode)
{
    // An empty CDP is refused with the same error as an oversized one, with size 0.
    if (cdp.empty() || cdp.size() > kMaxCdpSize)
        return fail(MccError{MccError::CdpTooLarge{frame_index, cdp.size()}});
    // The header has already announced one counting mode, so a time code in the other mode cannot
    // be mixed in.
    if (timecode.drop_frame != drop_frame_)
        return fail(MccError{MccError::DropFrameMismatch{to_string(timecode), frame_index}});

    line_.clear();
    fmt::format_to(std::back_inserter(line_), "{:02}:{:02}:{:02}{}{:02}\t", timecode.hours, timecode.minutes,
                   timecode.seconds, timecode.drop_frame ? ';' : ':', timecode.frames);
    packet_.clear();
    append_cdp_anc_packet(cdp, packet_);
    encode_payload(packet_, line_);
    line_.append(kLineEnd);
    return write(line_);
}

// There is no closing text to write. Call this after the last frame, as a failure that shows only
// when the sink is flushed is reported here.
Result<void, MccError> MccWriter::finish()
{
    if (auto flushed = out_->flush(); !flushed)
        return fail(MccError{MccError::Io{std::move(flushed).error()}});
    return {};
}

// Header and data lines both pass through here, so a sink failure reaches the caller as
// MccError::Io in either case.
Result<void, MccError> MccWriter::write(std::string_view text)
{
    if (auto written = out_->write(text); !written)
        return fail(MccError{MccError::Io{std::move(written).error()}});
    return {};
}

} // namespace lum::mcc
