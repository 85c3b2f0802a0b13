/*
 * Checks the MCC caption reader and writer from the bottom up: payload shorthand, one data line,
 * bounded line reading, whole files, then output. Small helpers build the bytes and lines, so most
 * tests need no stored file; packet_line gives a well-formed line that tests then damage or wrap
 * in mcc_text. Results are mostly compared as exact error texts through error_text, which makes
 * message wording and line numbers part of what is fixed here. The writer tests close the loop by
 * passing their output back to read_mcc, and use sinks that run full to see where a write error
 * surfaces.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "lum-base/text.h"
#include "lum-formats/mcc.h"
#include "lum-platform/file_sink.h"
#include "lum-platform/files.h"
#include "support/samples.h"

namespace lum::mcc {
namespace {

// Builds the runs that one shorthand letter stands for: nine copies of FA 00 00 make the 27 bytes
// of "O".
Bytes repeat(std::initializer_list<uint8_t> unit, size_t times)
{
    Bytes out;
    for (size_t i = 0; i < times; ++i)
        out.insert(out.end(), unit);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string encode(const Bytes& bytes)
{
    std::string out;
    encode_payload(bytes, out);
    return out;
}

// Accepts any result type whose error has a to_string overload. A success turns into a fixed text
// rather than reading a missing error, so a test that expected a failure shows a plain mismatch.
std::string error_text(const auto& result)
{
    return result ? std::string("(no error)") : to_string(result.error());
}

// A valid packet line around `data`: T, DC, data, checksum.
std::string packet_line(std::string_view timecode, const Bytes& data)
{
    // DC is a single byte, so data must stay within 255 bytes or the count wraps and no longer
    // matches the line.
    Bytes packet = {0x61, 0x01, uint8_t(data.size())};
    packet.insert(packet.end(), data.begin(), data.end());
    // The checksum is the sum of all bytes before it, modulo 256. For the data byte 01 the packet
    // is 61 01 01 01, whose sum is 64, giving "6101010164". The hex is written without shorthand,
    // which the decoder takes equally well.
    uint8_t sum = 0;
    for (uint8_t b : packet)
        sum = uint8_t(sum + b);
    packet.push_back(sum);
    return std::string(timecode) + "\t" + to_hex(packet);
}

TEST(MccPayload, DecodesShorthandAndHex)
{
    // Mixes letters and plain hex in one payload: T gives 61 01, S gives 96 69, each Z one zero
    // byte, Q and R their three-byte groups, and the two O letters 9 + 9 = 18 groups of FA 00 00.
    const Bytes expected = concat({{0x61, 0x01, 0x52, 0x96, 0x69, 0x52, 0x4F, 0x67, 0x00, 0x00, 0x72, 0xF4,
                                    0xFC, 0x80, 0x80, 0xFD, 0x80, 0x80},
                                   repeat({0xFA, 0x00, 0x00}, 18),
                                   {0x7A}});
    EXPECT_EQ(decode_payload("T52S524F67ZZ72F4QROO7A").value(), expected);

    // Letter case matters only for shorthand: hex digits are taken in both cases, while a
    // lower-case "g" is refused in the next test. An empty payload decodes to no bytes and is not
    // an error at this level; parse_line is what rejects it as too short.
    EXPECT_EQ(decode_payload("G").value(), Bytes({0xFA, 0x00, 0x00}));
    EXPECT_EQ(decode_payload("O").value(), repeat({0xFA, 0x00, 0x00}, 9));
    EXPECT_EQ(decode_payload("ab").value(), Bytes({0xAB}));
    EXPECT_EQ(decode_payload("AB").value(), Bytes({0xAB}));
    EXPECT_EQ(decode_payload("").value(), Bytes());
    EXPECT_EQ(decode_payload("PQRSTUZ").value(),
              Bytes({0xFB, 0x80, 0x80, 0xFC, 0x80, 0x80, 0xFD, 0x80, 0x80, 0x96, 0x69, 0x61, 0x01, 0xE1, 0x00,
                     0x00, 0x00, 0x00}));
}

TEST(MccPayload, RejectsBadText)
{
    // A single hex digit must be followed by a second one. If it is not, the error is the
    // unfinished byte even when a character follows, as in "AG". Characters are reported whole and
    // escaped: the two UTF-8 bytes of 'é' appear as one character, and a tab as \t.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"A", "MCC payload ends inside a hex byte"},   {"AG", "MCC payload ends inside a hex byte"},
        {"ABC", "MCC payload ends inside a hex byte"}, {"V", "invalid MCC payload character 'V'"},
        {"ABg", "invalid MCC payload character 'g'"},  {" ", "invalid MCC payload character ' '"},
        {"é", "invalid MCC payload character 'é'"},    {"G\t", "invalid MCC payload character '\\t'"},
    };
    for (const auto& [text, message] : cases)
        EXPECT_EQ(error_text(decode_payload(text)), message) << quoted(text);
}

TEST(MccPayload, EncodesWithTheFirstMatchingRule)
{
    // The longest run wins: ten groups become "O" for nine and "G" for the last, not ten letters.
    EXPECT_EQ(encode(repeat({0xFA, 0x00, 0x00}, 10)), "OG");
    EXPECT_EQ(encode(repeat({0xFA, 0x00, 0x00}, 9)), "O");
    EXPECT_EQ(encode({0x00}), "Z");
    // A letter needs its complete run. U stands for E1 and three zeros, so with only two zeros the
    // E1 is written as hex and each zero as Z; likewise FA 00 lacks its second zero and becomes
    // "FAZ".
    EXPECT_EQ(encode({0xE1, 0x00, 0x00}), "E1ZZ");
    EXPECT_EQ(encode({0xE1, 0x00, 0x00, 0x00}), "U");
    EXPECT_EQ(encode({0x0A}), "0A");
    EXPECT_EQ(encode({0xFA, 0x00}), "FAZ");
    EXPECT_EQ(encode({0x61, 0x01, 0x03, 0x96, 0x69, 0x03, 0xFC, 0x80, 0x80}), "T03S03Q");
}

TEST(MccPayload, DecodingAnEncodingGivesTheBytesBack)
{
    // Byte values drawn from the shorthand runs' own bytes, so that runs,
    // partial runs and their neighbours all occur.
    const uint8_t alphabet[] = {0x00, 0xFA, 0xFB, 0xFC, 0xFD, 0x80, 0x96, 0x69, 0x61, 0x01, 0xE1, 0x7F, 0xFF};
    // A fixed seed gives the same sequence on each run, and plain modulo keeps it independent of
    // the library's distributions, so a failing round can be repeated. Lengths run from 0 to 63,
    // which includes the empty payload.
    std::mt19937_64 random(7);
    for (int round = 0; round < 2000; ++round) {
        Bytes bytes(random() % 64);
        for (uint8_t& b : bytes)
            b = alphabet[random() % std::size(alphabet)];
        const std::string text = encode(bytes);
        ASSERT_EQ(decode_payload(text).value(), bytes) << text;
    }
}

TEST(MccTimeCodeRate, KnownValuesOnly)
{
    EXPECT_EQ(parse_time_code_rate("24"), FrameRate::Fps24);
    EXPECT_EQ(parse_time_code_rate("25"), FrameRate::Fps25);
    EXPECT_EQ(parse_time_code_rate("30DF"), FrameRate::Fps29_97);
    EXPECT_EQ(parse_time_code_rate("30"), FrameRate::Fps30);
    EXPECT_EQ(parse_time_code_rate("50"), FrameRate::Fps50);
    EXPECT_EQ(parse_time_code_rate("60DF"), FrameRate::Fps59_94);
    EXPECT_EQ(parse_time_code_rate("60"), FrameRate::Fps60);
    // The text must match exactly: no trimming, no case folding and no decimal rates. Blanks
    // around a header value are removed before this point, as the header test with "Time Code Rate
    // = 25 " shows.
    for (std::string_view unknown : {"23.976", "29.97", "24DF", "30df", "", " 30"})
        EXPECT_FALSE(parse_time_code_rate(unknown)) << unknown;
}

TEST(MccLine, ParsesTimecodeFieldAndPacket)
{
    const auto line = parse_line(packet_line("01:02:03:04.1", {0x96, 0x69, 0x03}), 45, "30");
    ASSERT_TRUE(line) << error_text(line);
    EXPECT_EQ(line->data, Bytes({0x96, 0x69, 0x03}));
    EXPECT_EQ(line->line, 45u);
    EXPECT_EQ(line->field, 1);
    EXPECT_EQ(line->timecode, (Timecode{false, 1, 2, 3, 4}));
    EXPECT_EQ(line->did, 0x61);
    EXPECT_EQ(line->sdid, 0x01);

    // Blanks around the payload, a space as separator.
    const auto spaced = parse_line("00:00:00:00 " + packet_line("", {0x01}).substr(1) + "  ", 3, "25");
    ASSERT_TRUE(spaced) << error_text(spaced);
    EXPECT_EQ(spaced->data, Bytes({0x01}));
    // Without a ".N" suffix the field stays empty, which is distinct from field 0.
    EXPECT_FALSE(spaced->field);
}

TEST(MccLine, DropFrameComesFromTheFileRate)
{
    // The separator before the frames does not decide the mode. A semicolon under "30" gives a
    // non-drop timecode, and a colon under "30DF" gives a drop-frame one.
    const auto non_drop = parse_line(packet_line("01:00:00;00", {0x01}), 1, "30");
    ASSERT_TRUE(non_drop);
    EXPECT_FALSE(non_drop->timecode.drop_frame);
    const auto drop = parse_line(packet_line("01:00:00:00", {0x01}), 1, "30DF");
    ASSERT_TRUE(drop);
    EXPECT_TRUE(drop->timecode.drop_frame);
}

TEST(MccLine, FieldSuffixes)
{
    // The suffix is read as a number, so a plus sign and leading zeros are accepted, but just the
    // values 0 and 1 are valid.
    for (const auto& [suffix, field] : {std::pair{"0", 0}, {"1", 1}, {"+1", 1}, {"01", 1}}) {
        const auto line = parse_line(packet_line(std::string("00:00:00:00.") + suffix, {0x01}), 1, "30");
        ASSERT_TRUE(line) << suffix;
        EXPECT_EQ(line->field, field) << suffix;
    }
    // A dot with nothing after it is an error, unlike a line with no dot. "256" guards against
    // narrowing to 8 bits, where it would turn into a valid 0.
    for (std::string_view bad : {"2", "-1", "x", "", "+", "256"}) {
        const auto line = parse_line(packet_line("00:00:00:00." + std::string(bad), {0x01}), 9, "30");
        EXPECT_EQ(error_text(line), "line 9: bad field suffix " + quoted(bad));
    }
}

TEST(MccLine, ReportsEachFaultWithItsLineNumber)
{
    const std::string good = packet_line("00:00:00:00", {0x96, 0x69});
    std::string bad_sum = good;
    // Changes the last digit to one that surely differs. The packet sums to 63 here, so the
    // damaged line ends in 60 and the error reads "ANC checksum 60, expected 63".
    bad_sum.back() = bad_sum.back() == '0' ? '1' : '0';
    // Several lines hold more than one fault, so the table also fixes which is reported first.
    // "T00A2" has a wrong checksum, since 61 + 01 + 00 is 62, yet the frame number is named; a
    // wrong DC count likewise comes before the checksum. Frame limits follow the rate text: 29 is
    // the last frame for 30DF, 24 for 25.
    const std::tuple<std::string, std::string_view, std::string> cases[] = {
        {"00:00:00:00", "30", "no tab between timecode and data"},
        {"0:00:00:00\tT01", "30",
         "invalid timecode \"0:00:00:00\": expected HH:MM:SS:FF, or HH:MM:SS;FF for drop frame"},
        {"00:00:00:30\tT00A2", "30DF", "frame 30 out of range for 30DF"},
        {"00:00:00:25\tT00A2", "25", "frame 25 out of range for 25"},
        {"00:00:00:29\tT00V", "30DF", "invalid MCC payload character 'V'"},
        {"00:00:00:29\tT00AV", "30DF", "MCC payload ends inside a hex byte"},
        {"00:00:00:00\tT0", "30", "MCC payload ends inside a hex byte"},
        {"00:00:00:00\tT", "30", "ANC packet shorter than DID/SDID/DC"},
        {"00:00:00:00\t", "30", "ANC packet shorter than DID/SDID/DC"},
        // DC 0x52 with 85 bytes: 82 data words said, 81 present.
        {"00:00:00:00\tT52" + std::string(164, 'A'), "30", "DC says 82 data words but the line has 81"},
        // Longer than any packet can be: every byte is still counted.
        {"00:00:00:00\tT52" + std::string(20, 'O'), "30", "DC says 82 data words but the line has 539"},
        // Three bytes: the count of data words present is 0, not a wrapped
        // "byte count minus 4".
        {"00:00:00:00\tT52", "30", "DC says 82 data words but the line has 0"},
        {bad_sum, "30",
         fmt::format("ANC checksum {}, expected {}", bad_sum.substr(bad_sum.size() - 2),
                     good.substr(good.size() - 2))},
    };
    for (const auto& [text, rate, message] : cases)
        EXPECT_EQ(error_text(parse_line(text, 12, rate)), "line 12: " + message) << text;
}

TEST(MccLine, CdpFrameRate)
{
    // The CDP header's frame-rate field sits in the high nibble of data byte 3.
    auto line = parse_line(packet_line("00:00:00:00", {0x96, 0x69, 0x07, 0x4F, 0x43, 0x00, 0x00}), 1, "30DF");
    ASSERT_TRUE(line);
    // 0x4F has the high nibble 4, which means 29.97; the low nibble plays no part. The edits below
    // show nibbles 0 and 9 giving no rate and 8 giving 60, so the packet's own value is used,
    // whatever rate the line was parsed with.
    EXPECT_EQ(line->cdp_frame_rate(), FrameRate::Fps29_97);
    line->data[3] = 0x0F;
    EXPECT_FALSE(line->cdp_frame_rate());
    line->data[3] = 0x9F;
    EXPECT_FALSE(line->cdp_frame_rate());
    line->data[3] = 0x8F;
    EXPECT_EQ(line->cdp_frame_rate(), FrameRate::Fps60);
    // Byte 3 still holds a valid 0x8F, but six bytes are too few for the header, so no rate is
    // returned. The seven bytes at the start were just enough.
    line->data.resize(6);
    EXPECT_FALSE(line->cdp_frame_rate());
}

// An input that hands out its bytes in small pieces and fails on request.
class ChoppyInput {
public:
    ChoppyInput(std::string text, size_t piece) : text_(std::move(text)), piece_(piece) {}
    // Returns a view into text_ without moving on; only consume advances, so calling this twice
    // gives the same bytes. An empty view means the end of the input. Pending interruptions are
    // used up first, before any data or the lasting failure.
    Result<ByteView, IoError> fill_buffer()
    {
        if (interruptions_ > 0) {
            --interruptions_;
            return fail(IoError{IoErrorKind::Interrupted, "interrupted"});
        }
        // Bytes before the failure point are still delivered. With pieces of 2 and a failure at 4,
        // the reader gets "ab" and "cd" and fails on the third call.
        if (fail_at_ && pos_ >= *fail_at_)
            return fail(IoError{IoErrorKind::Other, "device gone"});
        const size_t n = std::min(piece_, text_.size() - pos_);
        return ByteView(reinterpret_cast<const uint8_t*>(text_.data() + pos_), n);
    }
    // The count must not exceed the last view: past the end of text_, the unsigned subtraction in
    // fill_buffer would wrap.
    void consume(size_t n) { pos_ += n; }

    std::string text_;
    size_t piece_;
    size_t pos_ = 0;
    int interruptions_ = 0;
    std::optional<size_t> fail_at_;
};

TEST(MccReadLine, TakesOneLineAtATimeUpToTheLimit)
{
    // Pieces of 3 split the first CR LF: "ab\r" comes first, then "\ncd", of which only the line
    // feed may be consumed. The two interruptions have to be retried without showing up in the
    // result.
    ChoppyInput input("ab\r\ncd\nlast", 3);
    input.interruptions_ = 2;
    std::string buffer;
    EXPECT_EQ(read_line_limited(input, buffer, 1).value(), 4u);
    EXPECT_EQ(buffer, "ab\r\n");
    // The buffer is appended to, not replaced, and the returned count covers only the new line. A
    // caller that wants one line at a time has to clear the buffer itself, as is done next.
    EXPECT_EQ(read_line_limited(input, buffer, 2).value(), 3u);
    EXPECT_EQ(buffer, "ab\r\ncd\n");
    buffer.clear();
    EXPECT_EQ(read_line_limited(input, buffer, 3).value(), 4u);
    EXPECT_EQ(buffer, "last");
    // Zero bytes is the end-of-input signal. It cannot be confused with a blank line, which still
    // counts its line ending.
    EXPECT_EQ(read_line_limited(input, buffer, 4).value(), 0u);

    // The limit includes the line feed: kMaxLineBytes - 1 characters plus the ending just fit, and
    // one more character is refused.
    const std::string longest = std::string(kMaxLineBytes - 1, 'x') + "\n";
    ChoppyInput fits(longest + "next\n", 1000);
    buffer.clear();
    EXPECT_EQ(read_line_limited(fits, buffer, 1).value(), kMaxLineBytes);
    buffer.clear();
    EXPECT_EQ(read_line_limited(fits, buffer, 2).value(), 5u);

    ChoppyInput too_long("x" + longest, 1000);
    EXPECT_EQ(error_text(read_line_limited(too_long, buffer, 7)), "line 7: line longer than 4096 bytes");
    // The reader has to take one byte beyond the limit to know that the line is too long.
    EXPECT_EQ(too_long.pos_, kMaxLineBytes + 1);
}

TEST(MccReadLine, RefusesBadUtf8AndPassesReadErrorsOn)
{
    ChoppyInput bad("ok\xFF\n", 2);
    std::string buffer = "kept";
    const auto result = read_line_limited(bad, buffer, 1);
    EXPECT_EQ(error_text(result), "stream did not contain valid UTF-8");
    ASSERT_FALSE(result);
    EXPECT_TRUE(std::holds_alternative<MccReadError::Io>(result.error().value));
    // Nothing of a refused line reaches the buffer, not even the valid "ok" before the bad byte.
    // The error is of the I/O kind and so carries no line number.
    EXPECT_EQ(buffer, "kept");

    ChoppyInput broken("abcdef\n", 2);
    broken.fail_at_ = 4;
    EXPECT_EQ(error_text(read_line_limited(broken, buffer, 1)), "device gone");
}

std::string mcc_text(std::string_view header, std::initializer_list<std::string> data = {})
{
    std::string text = "File Format=MacCaption_MCC V2.0\r\n";
    text += header;
    for (const std::string& line : data)
        text += line + "\r\n";
    return text;
}

TEST(MccRead, FormatLine)
{
    EXPECT_EQ(error_text(read_mcc(std::string_view())), "not an MCC file: empty file");

    const auto only = read_mcc("File Format=MacCaption_MCC V1.0");
    ASSERT_TRUE(only) << error_text(only);
    EXPECT_TRUE(only->lines.empty());
    EXPECT_EQ(only->header.time_code_rate, "30DF");
    EXPECT_FALSE(only->header.version2);

    // Repeated byte order marks are all skipped. The literal is split because a hex escape takes
    // every hex digit that follows, and the F of "File" would otherwise join \xBF.
    const auto marked = read_mcc("\xEF\xBB\xBF\xEF\xBB\xBF"
                                 "File Format=MacCaption_MCC V2.0 \r\n");
    ASSERT_TRUE(marked) << error_text(marked);
    EXPECT_TRUE(marked->header.version2);

    // Trailing blanks on the format line are tolerated, but leading blanks, another version or
    // extra words are not. The error quotes the line with its end trimmed.
    for (std::string_view bad : {" File Format=MacCaption_MCC V2.0", "File Format=MacCaption_MCC V3.0",
                                 "File Format=MacCaption_MCC V2.0 extra"})
        EXPECT_EQ(error_text(read_mcc(std::string(bad) + "\n")),
                  "not an MCC file: first line is " + quoted(trim_end(bad)));
}

TEST(MccRead, HeaderLines)
{
    const auto file = read_mcc(mcc_text("\r\n// comment\r\n//\r\nUUID=first\r\nTime Code Rate = 25 \r\n"
                                        "time code rate=30\r\nUUID=second\r\nCreation Program=Tool 1.0\r\n"
                                        "=empty key\r\nCreation Date=Monday, June 1, 2026\r\n"
                                        "Creation Time=12:00:00\r\n",
                                        {packet_line("00:00:00:24", {0x01})}));
    ASSERT_TRUE(file) << error_text(file);
    const MccHeader& h = file->header;
    // Known keys are case-sensitive, so the later "time code rate=30" lands in extra and leaves 25
    // in force. For a repeated known key the last value wins, hence "second".
    EXPECT_EQ(h.time_code_rate, "25");
    EXPECT_EQ(h.uuid, "second");
    EXPECT_EQ(h.creation_program, "Tool 1.0");
    EXPECT_EQ(h.creation_date, "Monday, June 1, 2026");
    EXPECT_EQ(h.creation_time, "12:00:00");
    using Extra = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(h.extra, (Extra{{"time code rate", "30"}, {"", "empty key"}}));
    EXPECT_FALSE(h.is_drop_frame());
    ASSERT_EQ(file->lines.size(), 1u);
    EXPECT_EQ(file->lines[0].line, 13u);

    const auto lower = read_mcc(mcc_text("time code rate=25\n"));
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->header.time_code_rate, "30DF");
    EXPECT_TRUE(lower->header.is_drop_frame());
}

TEST(MccRead, StopsAtTheFirstFault)
{
    // Numbered by physical line: blank and comment lines count.
    EXPECT_EQ(error_text(read_mcc(mcc_text("\n//\nTitle\n"))), "line 4: expected key=value, got \"Title\"");
    // A comment must start in the first column; with blanks before the slashes the line is taken
    // as a faulty header line.
    EXPECT_EQ(error_text(read_mcc(mcc_text("  // indented\n"))),
              "line 2: expected key=value, got \"  // indented\"");
    EXPECT_EQ(error_text(read_mcc(mcc_text("Time Code Rate=29.97\n"))),
              "not an MCC file: unknown Time Code Rate \"29.97\"");

    std::string bad_sum = packet_line("00:00:00:02", {0x01});
    bad_sum.back() = bad_sum.back() == '0' ? '1' : '0';
    EXPECT_EQ(error_text(read_mcc(mcc_text("\n", {packet_line("00:00:00:00", {0x01}), "", "// note",
                                                  packet_line("00:00:00:01", {0x01}), bad_sum}))),
              "line 7: ANC checksum " + bad_sum.substr(bad_sum.size() - 2) + ", expected " +
                  packet_line("00:00:00:02", {0x01}).substr(bad_sum.size() - 2));
    // Once a data line has been seen, header lines are no longer recognised and each further line
    // is parsed as data. With blanks around the equals sign, the first blank acts as the
    // separator, so "Key" is judged as a timecode instead.
    EXPECT_EQ(error_text(read_mcc(mcc_text("", {packet_line("00:00:00:00", {0x01}), "Key=value"}))),
              "line 3: no tab between timecode and data");
    EXPECT_EQ(error_text(read_mcc(mcc_text("", {packet_line("00:00:00:00", {0x01}), "Key = value"}))),
              "line 3: invalid timecode \"Key\": expected HH:MM:SS:FF, or HH:MM:SS;FF for drop frame");
}

TEST(MccNewHeader, DateTimeAndUuid)
{
    const auto epoch = header_at("Orvane 1.2.0", std::chrono::system_clock::time_point());
    EXPECT_EQ(epoch.creation_date, "Thursday, January 1, 1970");
    EXPECT_EQ(epoch.creation_time, "00:00:00");
    EXPECT_EQ(epoch.creation_program, "Orvane 1.2.0");
    // A clock set before 1970 is clamped to the epoch; otherwise five seconds earlier would read
    // 23:59:55.
    const auto before = header_at("x", std::chrono::system_clock::time_point(std::chrono::seconds(-5)));
    EXPECT_EQ(before.creation_time, "00:00:00");
    const auto later = header_at("x", std::chrono::system_clock::time_point(std::chrono::seconds(
                                          int64_t(20808) * 86400 + 13 * 3600 + 4 * 60 + 5)));
    EXPECT_EQ(later.creation_date, "Monday, December 21, 2026");
    EXPECT_EQ(later.creation_time, "13:04:05");

    EXPECT_EQ(format_creation_date(0), "Thursday, January 1, 1970");
    // Day 0 is January 1, 1970. Day 59 follows 31 + 28 days, so it is March 1 in a common year.
    // January 1, 2000 is day 10957, and 59 more days reach February 29, which exists because 2000
    // is divisible by 400.
    EXPECT_EQ(format_creation_date(59), "Sunday, March 1, 1970");
    EXPECT_EQ(format_creation_date(11016), "Tuesday, February 29, 2000");
    EXPECT_EQ(format_creation_date(20808), "Monday, December 21, 2026");
    EXPECT_EQ(format_creation_date(2932896), "Friday, December 31, 9999");

    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string uuid = new_uuid();
        ASSERT_EQ(uuid.size(), 36u);
        for (size_t dash : {8, 13, 18, 23})
            EXPECT_EQ(uuid[dash], '-') << uuid;
        // In the standard UUID layout, position 14 is the version digit, 4 for random ones, and
        // position 19 carries the variant bits 10, which leave just 8, 9, a or b.
        EXPECT_EQ(uuid[14], '4') << uuid;
        EXPECT_NE(std::string_view("89ab").find(uuid[19]), std::string_view::npos) << uuid;
        EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef-"), std::string::npos) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 200u);
}

// Constant values take the place of the clock and new_uuid, so that the writer's output can be
// compared byte for byte.
MccNewHeader fixed_header()
{
    return {"0f8e3a52-7c1d-4b6e-9a2f-3d5c8b1e6f70", "Orvane 1.2.0", "Thursday, January 1, 1970", "00:00:00"};
}

TEST(MccWriter, WritesTheHeaderAndOneLinePerCdp)
{
    MemorySink sink;
    auto writer = MccWriter::create(sink, FrameRate::Fps29_97, true, fixed_header());
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write_frame(Bytes{0x96, 0x69, 0x03}, 0, Timecode{true, 1, 0, 0, 0}));
    // 255 bytes is the largest CDP, because DC is one byte.
    ASSERT_TRUE(writer->write_frame(Bytes(255, 0x00), 1, Timecode{true, 1, 0, 0, 1}));
    ASSERT_TRUE(writer->finish());

    const std::vector<std::string_view> lines = split_lines(sink.text());
    ASSERT_EQ(lines.size(), 46u);
    EXPECT_EQ(lines[0], "File Format=MacCaption_MCC V2.0");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], std::string(83, '/'));
    EXPECT_EQ(lines[3], "// Computer Prompting and Captioning Company");
    EXPECT_EQ(lines[4], "// Ancillary Data Packet Transfer File");
    EXPECT_EQ(lines[35], "//");
    EXPECT_EQ(lines[36], std::string(83, '/'));
    for (size_t i = 2; i <= 36; ++i)
        EXPECT_TRUE(lines[i].starts_with("//")) << i;
    EXPECT_NE(sink.text().find("\r\n//     Time Code Rate=[24, 25, 30, 30DF, 50, 60, 60DF]\r\n"),
              std::string::npos);
    EXPECT_EQ(lines[37], "");
    EXPECT_EQ(lines[38], "UUID=0f8e3a52-7c1d-4b6e-9a2f-3d5c8b1e6f70");
    EXPECT_EQ(lines[39], "Creation Program=Orvane 1.2.0");
    EXPECT_EQ(lines[40], "Creation Date=Thursday, January 1, 1970");
    EXPECT_EQ(lines[41], "Creation Time=00:00:00");
    EXPECT_EQ(lines[42], "Time Code Rate=30DF");
    EXPECT_EQ(lines[43], "");
    // 61 01 03 96 69 03 and the plain sum 0x67.
    EXPECT_EQ(lines[44], "01:00:00;00\tT03S0367");
    EXPECT_TRUE(lines[45].starts_with("01:00:00;01\tT") && lines[45].size() > 13);
    // Every line ends in CR LF, and the file reads back.
    size_t crlf = 0;
    for (size_t at = sink.text().find("\r\n"); at != std::string::npos; at = sink.text().find("\r\n", at + 2))
        ++crlf;
    EXPECT_EQ(crlf, 46u);
    EXPECT_EQ(sink.text().find('\n'), sink.text().find("\r\n") + 1);

    const auto back = read_mcc(sink.text());
    ASSERT_TRUE(back) << error_text(back);
    ASSERT_EQ(back->lines.size(), 2u);
    EXPECT_EQ(back->lines[1].data, Bytes(255, 0x00));
    EXPECT_EQ(back->header.uuid, fixed_header().uuid);
}

TEST(MccWriter, RateTextsAndDropFrameMode)
{
    // 23.976 and 24 share the text "24". The drop-frame request counts only for 29.97 and 59.94;
    // at other rates it is ignored, and drop_frame() reports the mode in effect, not the one asked
    // for.
    const std::tuple<FrameRate, bool, std::string_view> cases[] = {
        {FrameRate::Fps23_976, false, "24"}, {FrameRate::Fps24, false, "24"},
        {FrameRate::Fps25, true, "25"},      {FrameRate::Fps29_97, false, "30"},
        {FrameRate::Fps29_97, true, "30DF"}, {FrameRate::Fps30, true, "30"},
        {FrameRate::Fps50, false, "50"},     {FrameRate::Fps59_94, false, "60"},
        {FrameRate::Fps59_94, true, "60DF"}, {FrameRate::Fps60, true, "60"},
    };
    for (const auto& [rate, drop, text] : cases) {
        MemorySink sink;
        auto writer = MccWriter::create(sink, rate, drop, fixed_header());
        ASSERT_TRUE(writer && writer->finish());
        EXPECT_NE(sink.text().find(fmt::format("\r\nTime Code Rate={}\r\n\r\n", text)), std::string::npos)
            << rate.label() << drop;
        EXPECT_TRUE(sink.text().ends_with(fmt::format("Time Code Rate={}\r\n\r\n", text)));
        EXPECT_EQ(writer->drop_frame(), text.ends_with("DF"));
    }
}

TEST(MccWriter, RefusesWhatAFileCannotHold)
{
    MemorySink sink;
    // Drop frame is requested but 25 fps has none, so the file is non-drop. That is why the
    // drop-frame timecode for frame 44 is refused and the plain one for frame 45 accepted, which
    // also shows that a refused frame does not block later ones.
    auto writer = MccWriter::create(sink, FrameRate::Fps25, true, fixed_header());
    ASSERT_TRUE(writer);
    EXPECT_EQ(error_text(writer->write_frame(Bytes(256, 0), 42, Timecode{})),
              "frame 42: a 256-byte CDP does not fit one ANC packet (1..=255)");
    EXPECT_EQ(error_text(writer->write_frame(Bytes(), 43, Timecode{})),
              "frame 43: a 0-byte CDP does not fit one ANC packet (1..=255)");
    EXPECT_EQ(error_text(writer->write_frame(Bytes{1}, 44, Timecode{true, 0, 0, 1, 2})),
              "frame 44: timecode 00:00:01;02 does not match the file's drop-frame mode");
    EXPECT_TRUE(writer->write_frame(Bytes{1}, 45, Timecode{false, 0, 0, 1, 20}));
}

class FailingSink final : public ByteSink {
public:
    using ByteSink::write;
    // A write either fits whole or fails and leaves written_ as it was. Since flush always
    // succeeds, the failure has to be noticed on the write itself.
    Result<void, IoError> write(ByteView bytes) override
    {
        if (written_ + bytes.size() > limit_)
            return fail(IoError{IoErrorKind::Other, "No space left on device"});
        written_ += bytes.size();
        return {};
    }
    Result<void, IoError> flush() override { return {}; }
    size_t limit_ = 0;
    size_t written_ = 0;
};

TEST(MccWriter, ReportsOutputFailures)
{
    // With a limit of 0 the first bytes fail, which shows that create writes the header at once.
    FailingSink full;
    EXPECT_EQ(error_text(MccWriter::create(full, FrameRate::Fps30, false, fixed_header())),
              "No space left on device");

    FailingSink sink;
    sink.limit_ = 100000;
    auto writer = MccWriter::create(sink, FrameRate::Fps30, false, fixed_header());
    ASSERT_TRUE(writer);
    // Leaves no room beyond the header, so the very next frame must report the error.
    sink.limit_ = sink.written_;
    EXPECT_EQ(error_text(writer->write_frame(Bytes(100, 0x11), 0, Timecode{})), "No space left on device");
}

// As the export job writes a file: through a file sink with an 8 KiB buffer,
// where a full disk shows only once the buffer goes out.
TEST(MccWriter, WritesAFileThroughAFileSink)
{
    const auto path = orv::test::temp_dir() / "writer-file-sink.mcc";
    auto file = platform::FileSink::create(path, 8192).value();
    auto writer = MccWriter::create(file, FrameRate::Fps25, false, fixed_header());
    ASSERT_TRUE(writer);
    for (uint64_t i = 0; i < 500; ++i)
        ASSERT_TRUE(writer->write_frame(Bytes{0x96, 0x69, uint8_t(i)}, i,
                                        Timecode::add_frames({}, i, FrameRate::Fps25)));
    // The order matters: finish completes the MCC output, then close releases the file, and only
    // then is it read back.
    ASSERT_TRUE(writer->finish());
    ASSERT_TRUE(file.close());
    const auto back = read_mcc(platform::read_file(path).value());
    ASSERT_TRUE(back) << error_text(back);
    ASSERT_EQ(back->lines.size(), 500u);
    // The third byte wraps at 256, so frame 499 holds 499 - 256 = 243. At 25 fps it falls at 19
    // seconds and 24 frames.
    EXPECT_EQ(back->lines[499].data, Bytes({0x96, 0x69, uint8_t(499)}));
    EXPECT_EQ(to_string(back->lines[499].timecode), "00:00:19:24");

    // The device exists only on some systems. The skip leaves the test here, after the round trip
    // above has already been checked.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full to fill";
    auto full = platform::FileSink::create("/dev/full", 8192).value();
    auto doomed = MccWriter::create(full, FrameRate::Fps25, false, fixed_header());
    ASSERT_TRUE(doomed) << "the header waits in the sink's buffer";
    ASSERT_TRUE(doomed->write_frame(Bytes{0x96, 0x69, 0x03}, 0, Timecode{}));
    // The header and one frame fit in the 8 KiB buffer, so create and write_frame both succeed
    // although nothing can be stored. The full disk shows only in finish, whose result must
    // therefore be checked before an export counts as done.
    EXPECT_EQ(error_text(doomed->finish()), "No space left on device");
}

} // namespace
} // namespace lum::mcc
