#include "lum-formats/mcc.h"

#include <array>

#include "lum-base/checked.h"
#include "lum-base/text.h"
#include "lum-base/unicode_space.h"

namespace lum::mcc {

namespace {

// The shorthand letters of the MCC payload alphabet. G to O stand for one to
// nine padding triplets FA 00 00 (letter − 'F' of them); the others for the
// fixed runs below. Letters have no lower-case form.
constexpr char kFirstPaddingLetter = 'G';
constexpr char kLastPaddingLetter = 'O';
constexpr size_t kMaxPaddingRun = size_t(kLastPaddingLetter - 'F');
constexpr std::array<uint8_t, 3> kPadding = {0xFA, 0x00, 0x00};

struct Shorthand {
    char letter;
    std::array<uint8_t, 4> bytes;
    size_t size;
    constexpr ByteView view() const { return ByteView(bytes.data(), size); }
};

constexpr std::array<Shorthand, 7> kShorthands = {{
    {'P', {0xFB, 0x80, 0x80}, 3},
    {'Q', {0xFC, 0x80, 0x80}, 3},
    {'R', {0xFD, 0x80, 0x80}, 3},
    {'S', {0x96, 0x69}, 2}, // CDP identifier
    {'T', {0x61, 0x01}, 2}, // DID and SDID of a CDP packet
    {'U', {0xE1, 0x00, 0x00, 0x00}, 4},
    {'Z', {0x00}, 1},
}};

// ANC packet framing inside a payload: DID, SDID, DC, DC words, checksum.
constexpr size_t kAncHeaderSize = 3;
constexpr size_t kAncOverhead = kAncHeaderSize + 1;
constexpr uint8_t kCdpDid = 0x61;
constexpr uint8_t kCdpSdid = 0x01;
constexpr uint8_t kCdpIdentifier[2] = {0x96, 0x69};

constexpr std::string_view kFormatLineV1 = "File Format=MacCaption_MCC V1.0";
constexpr std::string_view kFormatLineV2 = "File Format=MacCaption_MCC V2.0";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::optional<uint8_t> ascii_hex_digit(char32_t c)
{
    if (c >= '0' && c <= '9')
        return uint8_t(c - '0');
    if (c >= 'A' && c <= 'F')
        return uint8_t(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return uint8_t(c - 'a' + 10);
    return std::nullopt;
}

/// Appends the bytes a shorthand letter stands for; false for any other character.
bool append_shorthand(char32_t c, Bytes& out)
{
    if (c >= char32_t(kFirstPaddingLetter) && c <= char32_t(kLastPaddingLetter)) {
        for (char32_t i = 0; i < c - 'F'; ++i)
            out.insert(out.end(), kPadding.begin(), kPadding.end());
        return true;
    }
    for (const Shorthand& s : kShorthands) {
        if (c == char32_t(s.letter)) {
            out.insert(out.end(), s.view().begin(), s.view().end());
            return true;
        }
    }
    return false;
}

bool starts_with_bytes(ByteView bytes, ByteView prefix)
{
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

uint8_t checksum(ByteView bytes)
{
    uint8_t sum = 0;
    for (uint8_t b : bytes)
        sum = uint8_t(sum + b);
    return sum;
}

bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_comment(std::string_view line)
{
    return line.size() >= 2 && line.starts_with("//");
}

/// The field number of a ".N" suffix: decimal, optional '+', 0 or 1.
std::optional<uint8_t> parse_field_suffix(std::string_view suffix)
{
    if (suffix.starts_with('+'))
        suffix.remove_prefix(1);
    const auto value = parse_u64(suffix);
    if (!value || *value > 1)
        return std::nullopt;
    return uint8_t(*value);
}

struct Packet {
    uint8_t did, sdid;
    Bytes data;
};

/// Checks the ANC framing of a decoded payload; the message on failure.
Result<Packet, std::string> unframe_packet(const Bytes& bytes)
{
    if (bytes.size() < kAncHeaderSize)
        return fail(std::string("ANC packet shorter than DID/SDID/DC"));
    const size_t dc = bytes[2];
    if (bytes.size() != dc + kAncOverhead)
        return fail(fmt::format("DC says {} data words but the line has {}", dc,
                                saturating_sub(bytes.size(), kAncOverhead)));
    const uint8_t expected = checksum(ByteView(bytes).first(dc + kAncHeaderSize));
    const uint8_t found = bytes.back();
    if (found != expected)
        return fail(fmt::format("ANC checksum {:02X}, expected {:02X}", found, expected));
    return Packet{bytes[0], bytes[1], Bytes(bytes.begin() + kAncHeaderSize, bytes.end() - 1)};
}

} // namespace

// ---------------------------------------------------------------------------
// Errors

std::string to_string(const MccError& error)
{
    struct Text {
        std::string operator()(const MccError::Io& e) const { return e.error.text; }
        std::string operator()(const MccError::CdpTooLarge& e) const
        {
            return fmt::format("frame {}: a {}-byte CDP does not fit one ANC packet (1..=255)", e.frame,
                               e.len);
        }
        std::string operator()(const MccError::DropFrameMismatch& e) const
        {
            return fmt::format("frame {}: timecode {} does not match the file's drop-frame mode", e.frame,
                               e.timecode);
        }
        std::string operator()(const MccError::InvalidCharacter& e) const
        {
            return "invalid MCC payload character " + quoted_char(e.character);
        }
        std::string operator()(const MccError::TruncatedHex&) const
        {
            return "MCC payload ends inside a hex byte";
        }
    };
    return std::visit(Text{}, error.value);
}

std::string to_string(const MccReadError& error)
{
    struct Text {
        std::string operator()(const MccReadError::Io& e) const { return e.error.text; }
        std::string operator()(const MccReadError::NotMcc& e) const
        {
            return "not an MCC file: " + e.message;
        }
        std::string operator()(const MccReadError::Line& e) const
        {
            return fmt::format("line {}: {}", e.number, e.message);
        }
    };
    return std::visit(Text{}, error.value);
}

// ---------------------------------------------------------------------------
// Payload codec

Result<Bytes, MccError> decode_payload(std::string_view text)
{
    Bytes out;
    out.reserve(text.size() / 2 + 16);
    constexpr int kNone = -1;
    int pending = kNone; // the high nibble read so far
    size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = next_code_point(text, pos);
        if (const auto digit = ascii_hex_digit(c)) {
            if (pending != kNone) {
                out.push_back(uint8_t(pending << 4 | *digit));
                pending = kNone;
            } else {
                pending = *digit;
            }
            continue;
        }
        if (pending != kNone)
            return fail(MccError{MccError::TruncatedHex{}});
        if (!append_shorthand(c, out))
            return fail(MccError{MccError::InvalidCharacter{c}});
    }
    if (pending != kNone)
        return fail(MccError{MccError::TruncatedHex{}});
    return out;
}

void encode_payload(ByteView bytes, std::string& out)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const ByteView padding(kPadding);
    size_t i = 0;
    while (i < bytes.size()) {
        const ByteView rest = bytes.subspan(i);
        if (starts_with_bytes(rest, padding)) {
            size_t run = 1;
            while (run < kMaxPaddingRun && starts_with_bytes(rest.subspan(run * 3), padding))
                ++run;
            out.push_back(char('F' + run));
            i += run * 3;
            continue;
        }
        // The table is in the order of the encoding rules: the three-byte
        // runs, then 96 69 and 61 01, then E1 00 00 00, then a lone 00.
        bool matched = false;
        for (const Shorthand& s : kShorthands) {
            if (starts_with_bytes(rest, s.view())) {
                out.push_back(s.letter);
                i += s.size;
                matched = true;
                break;
            }
        }
        if (matched)
            continue;
        out.push_back(kHex[rest[0] >> 4]);
        out.push_back(kHex[rest[0] & 0x0F]);
        ++i;
    }
}

void append_cdp_anc_packet(ByteView cdp, Bytes& out)
{
    const size_t start = out.size();
    out.push_back(kCdpDid);
    out.push_back(kCdpSdid);
    out.push_back(uint8_t(cdp.size()));
    out.insert(out.end(), cdp.begin(), cdp.end());
    out.push_back(checksum(ByteView(out).subspan(start)));
}

Bytes cdp_anc_packet(ByteView cdp)
{
    Bytes packet;
    packet.reserve(cdp.size() + kAncOverhead);
    append_cdp_anc_packet(cdp, packet);
    return packet;
}

// ---------------------------------------------------------------------------
// Data lines

std::optional<FrameRate> parse_time_code_rate(std::string_view value)
{
    struct Row {
        std::string_view text;
        FrameRate rate;
    };
    static constexpr Row kRates[] = {
        {"24", FrameRate::Fps24}, {"25", FrameRate::Fps25}, {"30DF", FrameRate::Fps29_97},
        {"30", FrameRate::Fps30}, {"50", FrameRate::Fps50}, {"60DF", FrameRate::Fps59_94},
        {"60", FrameRate::Fps60},
    };
    for (const Row& row : kRates) {
        if (row.text == value)
            return row.rate;
    }
    return std::nullopt;
}

bool is_drop_frame_rate(std::string_view time_code_rate)
{
    return ends_with(time_code_rate, "DF");
}

std::optional<FrameRate> MccLine::cdp_frame_rate() const
{
    if (did != kCdpDid || sdid != kCdpSdid || data.size() <= 6 || data[0] != kCdpIdentifier[0] ||
        data[1] != kCdpIdentifier[1])
        return std::nullopt;
    const int code = (data[3] >> 4) - 1;
    if (code < 0)
        return std::nullopt;
    return FrameRate::from_code(uint8_t(code));
}

Result<MccLine, MccReadError> parse_line(std::string_view text, uint64_t number,
                                         std::string_view time_code_rate)
{
    const auto line_error = [number](std::string message) {
        return fail(MccReadError::line(number, std::move(message)));
    };

    const size_t separator = text.find_first_of("\t ");
    if (separator == std::string_view::npos)
        return line_error("no tab between timecode and data");

    MccLine line;
    line.line = number;

    std::string_view token = text.substr(0, separator);
    if (const size_t dot = token.find('.'); dot != std::string_view::npos) {
        const std::string_view suffix = token.substr(dot + 1);
        line.field = parse_field_suffix(suffix);
        if (!line.field)
            return line_error("bad field suffix " + quoted(suffix));
        token = token.substr(0, dot);
    }

    auto timecode = Timecode::parse(token);
    if (!timecode)
        return line_error(to_string(timecode.error()));
    line.timecode = *timecode;
    line.timecode.drop_frame = is_drop_frame_rate(time_code_rate);

    const auto rate = parse_time_code_rate(time_code_rate);
    if (!rate)
        return line_error("unknown Time Code Rate " + quoted(time_code_rate));
    if (line.timecode.frames >= rate->nominal_fps())
        return line_error(fmt::format("frame {} out of range for {}", line.timecode.frames, time_code_rate));

    auto bytes = decode_payload(trim_unicode(text.substr(separator + 1)));
    if (!bytes)
        return line_error(to_string(bytes.error()));
    auto packet = unframe_packet(*bytes);
    if (!packet)
        return line_error(std::move(packet).error());

    line.did = packet->did;
    line.sdid = packet->sdid;
    line.data = std::move(packet->data);
    return line;
}

// ---------------------------------------------------------------------------
// Bounded line reading

namespace detail {

Result<uint64_t, MccReadError> finish_line(std::string& buffer, size_t start, size_t taken, uint64_t number,
                                           std::optional<IoError> read_error)
{
    if (read_error) {
        buffer.resize(start);
        return fail(MccReadError{MccReadError::Io{std::move(*read_error)}});
    }
    if (!is_valid_utf8(std::string_view(buffer).substr(start))) {
        buffer.resize(start);
        return fail(MccReadError{
            MccReadError::Io{IoError{IoErrorKind::InvalidData, "stream did not contain valid UTF-8"}}});
    }
    if (taken > kMaxLineBytes)
        return fail(MccReadError::line(number, fmt::format("line longer than {} bytes", kMaxLineBytes)));
    return uint64_t(taken);
}

// ---------------------------------------------------------------------------
// Header

Result<void, MccReadError> HeaderParser::format_line(std::string_view line)
{
    while (line.starts_with(kByteOrderMark))
        line.remove_prefix(kByteOrderMark.size());
    line = trim_end_unicode(line);
    if (line == kFormatLineV1)
        header_.version2 = false;
    else if (line == kFormatLineV2)
        header_.version2 = true;
    else
        return fail(MccReadError::not_mcc("first line is " + quoted(line)));
    return {};
}

Result<bool, MccReadError> HeaderParser::header_line(std::string_view line, uint64_t number)
{
    line = trim_end_unicode(line);
    if (line.empty() || is_comment(line))
        return false;
    if (is_ascii_digit(line.front()))
        return true;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return fail(MccReadError::line(number, "expected key=value, got " + quoted(line)));
    const std::string_view key = trim_unicode(line.substr(0, equals));
    std::string value(trim_unicode(line.substr(equals + 1)));
    if (key == "UUID")
        header_.uuid = std::move(value);
    else if (key == "Creation Program")
        header_.creation_program = std::move(value);
    else if (key == "Creation Date")
        header_.creation_date = std::move(value);
    else if (key == "Creation Time")
        header_.creation_time = std::move(value);
    else if (key == "Time Code Rate")
        header_.time_code_rate = std::move(value);
    else
        header_.extra.emplace_back(std::string(key), std::move(value));
    return false;
}

Result<MccHeader, MccReadError> HeaderParser::finish() &&
{
    if (!parse_time_code_rate(header_.time_code_rate))
        return fail(MccReadError::not_mcc("unknown Time Code Rate " + quoted(header_.time_code_rate)));
    return std::move(header_);
}

} // namespace detail

// ---------------------------------------------------------------------------
// Whole files

Result<MccFile, MccReadError> read_mcc(ByteView bytes)
{
    MemoryInput input(bytes);
    uint64_t number = 0;
    HeaderEnd end = TRY(read_header(input, number));

    MccFile file;
    file.header = std::move(end.header);
    if (!end.first_data_line)
        return file;

    const std::string& rate = file.header.time_code_rate;
    file.lines.push_back(TRY(parse_line(end.first_data_line->first, end.first_data_line->second, rate)));
    std::string buffer;
    for (;;) {
        buffer.clear();
        if (TRY(read_line_limited(input, buffer, number + 1)) == 0)
            break;
        ++number;
        const std::string_view line = trim_end_unicode(buffer);
        if (line.empty() || is_comment(line))
            continue;
        file.lines.push_back(TRY(parse_line(line, number, rate)));
    }
    return file;
}

Result<MccFile, MccReadError> read_mcc(std::string_view text)
{
    return read_mcc(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

} // namespace lum::mcc
