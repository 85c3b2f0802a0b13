/*
 * Reads MCC caption files and converts packet payloads to and from their shorthand text.
 * `read_mcc` lets `read_header` consume the format and header lines, then passes each remaining
 * data line to `parse_line`, which splits off the timecode, decodes the payload and checks the
 * packet framing. One decoding loop, `decode_into`, serves both the growing vector of
 * `decode_payload` and the fixed buffer of `parse_line`. The input position and the line number
 * carry on from the header into the data lines, and the header's rate must be known before a data
 * line is parsed.
 */
#include "lum-formats/mcc.h"

#include <algorithm>
#include <array>
#include <cstring>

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

// A letter and its run. Only the first `size` of the four bytes count, and `view` points into the
// object itself, so the object must outlive the view.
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

/// What an ASCII character stands for in a payload: half a byte, or a run
/// of bytes (a padding letter or one of `kShorthands`).
struct Symbol {
    // Invalid is the default kind, so every table entry that is not filled in rejects its
    // character.
    enum Kind : uint8_t { Invalid, HexDigit, Run };
    Kind kind = Invalid;
    uint8_t digit = 0;
    ByteView run;
};

/// Nine padding triplets; the letter − 'F' first ones are a padding letter's run.
constexpr auto kPaddingRuns = [] {
    std::array<uint8_t, kMaxPaddingRun * 3> bytes{};
    for (size_t i = 0; i < bytes.size(); i += 3)
        std::copy(kPadding.begin(), kPadding.end(), bytes.begin() + ptrdiff_t(i));
    return bytes;
}();

// Lookup table for the decoder, built at compile time and indexed by ASCII code. Hex digits are
// entered in both cases, the run letters in upper case only. The runs are views into
// `kPaddingRuns` and `kShorthands`, which live as long as the program.
constexpr auto kAlphabet = [] {
    std::array<Symbol, 128> table{};
    for (char c = '0'; c <= '9'; ++c)
        table[size_t(c)] = {Symbol::HexDigit, uint8_t(c - '0'), {}};
    for (char c = 'A'; c <= 'F'; ++c) {
        table[size_t(c)] = {Symbol::HexDigit, uint8_t(c - 'A' + 10), {}};
        table[size_t(c - 'A' + 'a')] = {Symbol::HexDigit, uint8_t(c - 'A' + 10), {}};
    }
    // All padding letters share one buffer, each taking a prefix of it: 'I' is 3 past 'F' and gets
    // the first 9 bytes.
    for (char c = kFirstPaddingLetter; c <= kLastPaddingLetter; ++c)
        table[size_t(c)] = {Symbol::Run, 0, ByteView(kPaddingRuns).first(size_t(c - 'F') * 3)};
    for (const Shorthand& s : kShorthands)
        table[size_t(s.letter)] = {Symbol::Run, 0, s.view()};
    return table;
}();

/// Decodes a payload into `out`, which takes single bytes and runs
/// (`put(uint8_t)`, `put(ByteView)`). Stops at the first bad character.
template <typename Out>
Result<void, MccError> decode_into(std::string_view text, Out& out)
{
    constexpr int kNone = -1;
    // An int, so that -1 for "no digit yet" stays distinct from the digit 0.
    int pending = kNone; // the high nibble read so far
    size_t pos = 0;
    while (pos < text.size()) {
        const uint8_t byte = uint8_t(text[pos]);
        // Must come before the lookup, since the table has only 128 entries. As with any other
        // non-digit, a hex digit still waiting for its partner is reported in preference to the
        // character.
        if (byte >= 0x80) {
            // Never part of the alphabet: only the error needs the character.
            if (pending != kNone)
                return fail(MccError{MccError::TruncatedHex{}});
            return fail(MccError{MccError::InvalidCharacter{next_code_point(text, pos)}});
        }
        ++pos;
        const Symbol& symbol = kAlphabet[byte];
        if (symbol.kind == Symbol::HexDigit) {
            if (pending != kNone) {
                // The first digit is the high half: '9' then '6' gives 0x96.
                out.put(uint8_t(pending << 4 | symbol.digit));
                pending = kNone;
            } else {
                pending = symbol.digit;
            }
            continue;
        }
        // A run letter may not split a byte, so "9T" fails here instead of dropping the 9. The
        // test precedes the one for unknown characters, so "9x" is also a truncated byte.
        if (pending != kNone)
            return fail(MccError{MccError::TruncatedHex{}});
        if (symbol.kind != Symbol::Run)
            return fail(MccError{MccError::InvalidCharacter{char32_t(byte)}});
        out.put(symbol.run);
    }
    // Catches an unpaired digit at the very end, as in "96A". An empty payload passes and yields
    // no bytes.
    if (pending != kNone)
        return fail(MccError{MccError::TruncatedHex{}});
    return {};
}

/// Decoded bytes collected in a vector.
struct ByteVectorOut {
    Bytes& bytes;
    void put(uint8_t b) { bytes.push_back(b); }
    void put(ByteView run) { bytes.insert(bytes.end(), run.begin(), run.end()); }
};

bool starts_with_bytes(ByteView bytes, ByteView prefix)
{
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

uint8_t checksum(ByteView bytes)
{
    // A plain sum modulo 256: 61 01 01 05 (hex) gives 68, and sums past FF lose their carry.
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

/// Whether every byte is ASCII, eight at a time: MCC lines nearly always
/// are, and that settles their UTF-8 check at once.
bool is_ascii(std::string_view text)
{
    constexpr uint64_t kHighBits = 0x8080808080808080ull;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        // Copying into a word avoids misaligned access at any text address. The mask is the same
        // in every byte, so the machine's byte order does not matter.
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & kHighBits)
            return false;
    }
    for (; i < text.size(); ++i) {
        if (uint8_t(text[i]) >= 0x80)
            return false;
    }
    return true;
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

/// The longest ANC packet: DC of 255 and the framing around it.
constexpr size_t kMaxAncPacket = 255 + kAncOverhead;

/// A decoded data line payload without allocation: the first `kMaxAncPacket`
/// bytes are kept and the rest only counted, which is all that the framing
/// checks need of a payload too long to be a packet.
struct PacketOut {
    // Left uninitialised; only the first `size` entries hold data, or the whole array once `size`
    // has passed its end.
    std::array<uint8_t, kMaxAncPacket> bytes;
    size_t size = 0; ///< Every byte decoded, kept or not.

    void put(uint8_t b)
    {
        if (size < bytes.size())
            bytes[size] = b;
        ++size;
    }
    void put(ByteView run)
    {
        // A run that crosses the end of the array is cut, but `size` below still grows by its full
        // length. With 258 bytes kept, a 3-byte run stores one byte and makes `size` 261.
        if (size < bytes.size())
            std::copy_n(run.begin(), std::min(run.size(), bytes.size() - size),
                        bytes.begin() + ptrdiff_t(size));
        size += run.size();
    }
};

/// Checks the ANC framing of a decoded payload and fills DID, SDID and the
/// user data words of `line`; the message on failure.
Result<void, std::string> unframe_packet(const PacketOut& packet, MccLine& line)
{
    // The order of the checks matters: this one makes the DC byte readable, and the DC comparison
    // then limits the size to 255 + 4 = 259, so the view taken after it cannot reach past the
    // array.
    if (packet.size < kAncHeaderSize)
        return fail(std::string("ANC packet shorter than DID/SDID/DC"));
    const size_t dc = packet.bytes[2];
    // A DC of 2 needs exactly 6 bytes: three of header, two data words and the checksum. The
    // subtraction in the message saturates, so a 3-byte payload reports 0 words, not a huge
    // number.
    if (packet.size != dc + kAncOverhead)
        return fail(fmt::format("DC says {} data words but the line has {}", dc,
                                saturating_sub(packet.size, kAncOverhead)));
    const ByteView bytes = ByteView(packet.bytes).first(packet.size);
    // The sum covers DID, SDID, DC and the data words, and leaves out the last byte, which is the
    // checksum itself.
    const uint8_t expected = checksum(bytes.first(dc + kAncHeaderSize));
    const uint8_t found = bytes.back();
    if (found != expected)
        return fail(fmt::format("ANC checksum {:02X}, expected {:02X}", found, expected));
    // The line is filled in only after every check has passed, so a failure leaves these fields
    // untouched.
    line.did = bytes[0];
    line.sdid = bytes[1];
    line.data.assign(bytes.begin() + kAncHeaderSize, bytes.end() - 1);
    return {};
}

} // namespace

// ---------------------------------------------------------------------------
// Errors

std::string to_string(const MccError& error)
{
    // One overload per alternative of the variant: a new kind of error does not compile until it
    // has its text here.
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
    Bytes bytes;
    // Two digits make one byte, hence the half; run letters can produce more than that, and the
    // vector then simply grows.
    bytes.reserve(text.size() / 2 + 16);
    ByteVectorOut out{bytes};
    TRY(decode_into(text, out));
    return bytes;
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
            // Ten padding triplets in a row become "OG": nine for the first letter, then a new run
            // of one. The subspan stays in range because the triplets before it have all matched.
            while (run < kMaxPaddingRun && starts_with_bytes(rest.subspan(run * 3), padding))
                ++run;
            out.push_back(char('F' + run));
            i += run * 3;
            continue;
        }
        // The table is in the order of the encoding rules: the three-byte
        // runs, then 96 69 and 61 01, then E1 00 00 00, then a lone 00.
        bool matched = false;
        // The entries all begin with different bytes, so at most one can match at a given
        // position. Adding an entry that shares its first byte with another would make the table
        // order decide.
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
        // Any other byte is written as two upper-case digits and advances by one, so a broken run
        // such as FA 00 01 becomes "FA", "Z", "01". Digits always come in pairs, which keeps a
        // letter from landing inside a byte when the text is decoded.
        out.push_back(kHex[rest[0] >> 4]);
        out.push_back(kHex[rest[0] & 0x0F]);
        ++i;
    }
}

void append_cdp_anc_packet(ByteView cdp, Bytes& out)
{
    // `out` may already hold other bytes, and the checksum must cover only this packet. `cdp` must
    // not be a view of `out`, because the appends can move its storage.
    const size_t start = out.size();
    out.push_back(kCdpDid);
    out.push_back(kCdpSdid);
    // DC is a single byte, so the caller's limit of 255 matters here: a length of 256 would be
    // written as 0.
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
    // The size test must come before the indexing. It also asks for more than the four bytes read
    // here, so a fragment of a CDP header names no rate.
    if (did != kCdpDid || sdid != kCdpSdid || data.size() <= 6 || data[0] != kCdpIdentifier[0] ||
        data[1] != kCdpIdentifier[1])
        return std::nullopt;
    // The upper four bits count rates from 1 while `from_code` counts from 0: 0x4F gives 4 - 1 =
    // 3. A zero field gives -1 and names no rate.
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

    // A space separates as well as a tab. A line that begins with either leaves an empty timecode,
    // which `Timecode::parse` rejects; further white space before the payload is trimmed below.
    const size_t separator = text.find_first_of("\t ");
    if (separator == std::string_view::npos)
        return line_error("no tab between timecode and data");

    MccLine line;
    line.line = number;

    std::string_view token = text.substr(0, separator);
    // The first dot always starts the field suffix, although `Timecode::parse` would take a dot
    // before the frames. So "01:00:00.05" is split into "01:00:00" and "05", and fails on the
    // suffix.
    if (const size_t dot = token.find('.'); dot != std::string_view::npos) {
        const std::string_view suffix = token.substr(dot + 1);
        line.field = parse_field_suffix(suffix);
        if (!line.field)
            return line_error("bad field suffix " + quoted(suffix));
        // The suffix has to go before parsing, since a timecode is exactly 11 characters.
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
    // `Timecode::parse` knows no rate and lets frames up to 59 through, so the real limit is
    // applied here: at "25", frame 24 passes and 25 fails.
    if (line.timecode.frames >= rate->nominal_fps())
        return line_error(fmt::format("frame {} out of range for {}", line.timecode.frames, time_code_rate));

    PacketOut packet;
    if (auto decoded = decode_into(trim_unicode(text.substr(separator + 1)), packet); !decoded)
        return line_error(to_string(decoded.error()));
    if (auto framed = unframe_packet(packet, line); !framed)
        return line_error(std::move(framed).error());
    return line;
}

// ---------------------------------------------------------------------------
// Bounded line reading

namespace detail {

Result<uint64_t, MccReadError> finish_line(std::string& buffer, size_t start, size_t taken, uint64_t number,
                                           std::optional<IoError> read_error)
{
    // A failed read takes back whatever part of the line was already appended, so the caller's
    // buffer is as it was before the call.
    if (read_error) {
        buffer.resize(start);
        return fail(MccReadError{MccReadError::Io{std::move(*read_error)}});
    }
    const std::string_view taken_text = std::string_view(buffer).substr(start);
    // The cheap ASCII scan spares most lines the full check. This comes before the length test, so
    // a line failing both is reported as invalid text.
    if (!is_ascii(taken_text) && !is_valid_utf8(taken_text)) {
        buffer.resize(start);
        return fail(MccReadError{
            MccReadError::Io{IoError{IoErrorKind::InvalidData, "stream did not contain valid UTF-8"}}});
    }
    // The reader takes at most one byte more than the limit, and that extra byte is what shows the
    // line to be too long. Unlike the failures above, this one leaves the text in `buffer`.
    if (taken > kMaxLineBytes)
        return fail(MccReadError::line(number, fmt::format("line longer than {} bytes", kMaxLineBytes)));
    return uint64_t(taken);
}

// ---------------------------------------------------------------------------
// Header

Result<void, MccReadError> HeaderParser::format_line(std::string_view line)
{
    // A loop, so several byte order marks in a row are all skipped; having none is fine too.
    while (line.starts_with(kByteOrderMark))
        line.remove_prefix(kByteOrderMark.size());
    // Removes the line end along with other trailing space, without which the exact comparisons
    // below could not match.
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
    // A leading digit alone marks the first data line; its timecode is not checked until
    // `parse_line`. A header key therefore cannot begin with a digit.
    if (is_ascii_digit(line.front()))
        return true;
    // Splits at the first '=', so a value may contain more of them: "A=b=c" is key "A" with value
    // "b=c".
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return fail(MccReadError::line(number, "expected key=value, got " + quoted(line)));
    const std::string_view key = trim_unicode(line.substr(0, equals));
    std::string value(trim_unicode(line.substr(equals + 1)));
    // Keys must match exactly, case included; "uuid" would go to the extra entries. When one of
    // these five keys is repeated, the last value wins.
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
    // A file without a rate line passes with the default "30DF". Checking here, before any data
    // line is parsed, lets a bad rate be reported as a fault of the file and not of a line.
    if (!parse_time_code_rate(header_.time_code_rate))
        return fail(MccReadError::not_mcc("unknown Time Code Rate " + quoted(header_.time_code_rate)));
    // Moves the header out, so the parser is spent after this call.
    return std::move(header_);
}

} // namespace detail

// ---------------------------------------------------------------------------
// Whole files

Result<MccFile, MccReadError> read_mcc(ByteView bytes)
{
    MemoryInput input(bytes);
    uint64_t number = 0;
    // Leaves `input` just after the first data line and `number` at that line, which is where the
    // loop below carries on.
    HeaderEnd end = TRY(read_header(input, number));

    MccFile file;
    file.header = std::move(end.header);
    if (!end.first_data_line)
        return file;
    // Nearly every line left is a data line.
    file.lines.reserve(size_t(std::count(bytes.begin() + ptrdiff_t(input.position()), bytes.end(), '\n')) +
                       1);

    // The reference stays valid while `file.lines` grows, because the header is a separate member
    // and is not changed again.
    const std::string& rate = file.header.time_code_rate;
    file.lines.push_back(TRY(parse_line(end.first_data_line->first, end.first_data_line->second, rate)));
    std::string buffer;
    for (;;) {
        buffer.clear();
        // The count goes up only once a line has really been read, so `number + 1` names the line
        // being attempted if the read fails. Zero bytes means the end of the input; an empty line
        // still has its line feed.
        if (TRY(read_line_limited(input, buffer, number + 1)) == 0)
            break;
        ++number;
        const std::string_view line = trim_end_unicode(buffer);
        // Skipped lines have already been counted, which keeps the numbers in later errors true to
        // the file.
        if (line.empty() || is_comment(line))
            continue;
        file.lines.push_back(TRY(parse_line(line, number, rate)));
    }
    return file;
}

Result<MccFile, MccReadError> read_mcc(std::string_view text)
{
    // The same bytes seen as unsigned, without a copy; UTF-8 is checked line by line as they are
    // read.
    return read_mcc(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

} // namespace lum::mcc
