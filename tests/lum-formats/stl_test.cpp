/*
 * Checks the EBU STL reader in three ways: against small files built byte by byte, against the
 * output of ttconv on the same bytes, and against damaged input. Built files start in gsi, gain
 * 128-byte blocks through append_block and stl_file, and go to read_stl, whose subtitles are then
 * decoded by decode_text or text_rows. For the comparisons, ttconv converts a file to SRT,
 * parse_srt turns that into cues, and the cues are matched with our rows by time and text. The
 * table comparisons pack many characters into one file with bracketed_file and take them apart
 * again with bracketed, so items must come back in the same number and order. The tests share no
 * mutable state beyond files in the temporary directory.
 */
#include "lum-formats/stl.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lum-base/text.h"
#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "support/mutate.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace {

namespace stl = lum::stl;
using lum::Bytes;
constexpr auto kLatin = stl::CodeTable::Latin;

// ---------------------------------------------------------------------------
// Building files

struct Block {
    // Tests fill this struct with designated initializers, which C++20 accepts only in declaration
    // order, so moving a field breaks the calls that name it. The defaults describe a complete
    // one-block subtitle: a test that sets just the text gets SN 1 and the closing EBN.
    uint16_t sn = 1;
    uint8_t ebn = stl::kLastBlock;
    // Raw bytes of the text field, without filler: append_block pads a short text and cuts one
    // longer than kTextFieldSize.
    Bytes text;
    stl::StlTime tci{};
    stl::StlTime tco{};
    uint8_t cs = 0, vp = 20, jc = 2, cf = 0;
};

// Starts from a block of spaces, so a field that is not set here reads as blank. A code shorter
// than eight characters keeps spaces behind it, which is how gsi("ST") yields the two-letter code
// that the reader quotes in its error.
Bytes gsi(std::string_view dfc = "STL25.01")
{
    Bytes b(stl::kGsiSize, ' ');
    // Copies without a bounds check: offsets count from 0 and the text must end inside the block.
    const auto put = [&](size_t at, std::string_view s) { std::copy(s.begin(), s.end(), b.begin() + at); };
    put(0, "850");
    put(3, dfc.substr(0, 8));
    put(11, "1");
    put(12, "00");
    put(14, "09");
    put(238, "00001");
    put(251, "40");
    put(253, "23");
    put(255, "1");
    put(256, "00000000");
    put(264, "00000000");
    return b;
}

// Appends one TTI block, laid out by byte offset. The buffer starts as filler, so whatever the
// text does not cover stays filler and the reader has to remove it.
void append_block(Bytes& file, const Block& blk)
{
    Bytes b(stl::kTtiSize, stl::kFiller);
    b[0] = 0;
    // The subtitle number is stored low byte first: SN 300 becomes 0x2C, 0x01.
    b[1] = uint8_t(blk.sn & 0xFF);
    b[2] = uint8_t(blk.sn >> 8);
    b[3] = blk.ebn;
    b[4] = blk.cs;
    b[5] = blk.tci.hours, b[6] = blk.tci.minutes, b[7] = blk.tci.seconds, b[8] = blk.tci.frames;
    b[9] = blk.tco.hours, b[10] = blk.tco.minutes, b[11] = blk.tco.seconds, b[12] = blk.tco.frames;
    b[13] = blk.vp;
    b[14] = blk.jc;
    b[15] = blk.cf;
    // The text field runs from byte 16 to the end of the block. The min guards both sides: a short
    // text is not read past its end, and a long one does not write past the buffer.
    std::copy_n(blk.text.begin(), std::min(blk.text.size(), stl::kTextFieldSize), b.begin() + 16);
    file.insert(file.end(), b.begin(), b.end());
}

// Puts the blocks in the order given, which matters because the reader joins neighbouring blocks
// by SN and EBN. With no blocks the result is a bare GSI block.
Bytes stl_file(const std::vector<Block>& blocks, std::string_view dfc = "STL25.01")
{
    Bytes file = gsi(dfc);
    for (const Block& b : blocks) {
        append_block(file, b);
    }
    return file;
}

Bytes bytes_of(std::string_view s)
{
    return Bytes(s.begin(), s.end());
}

// Gives the error text for comparison. A file that was read after all gives "(read)", so the
// caller's comparison fails with a clear message and error() is not called on a success.
std::string invalid_text(const lum::Result<stl::StlFile, stl::StlError>& r)
{
    if (r) {
        return "(read)";
    }
    EXPECT_TRUE(std::holds_alternative<stl::StlError::Invalid>(r.error().value));
    return to_string(r.error());
}

// ---------------------------------------------------------------------------
// Reading

TEST(StlRead, SizeAndDiskFormatFailures)
{
    EXPECT_EQ(invalid_text(stl::read_stl(Bytes(1023, ' '))),
              "invalid EBU STL: 1023 bytes is shorter than the 1024-byte GSI block");
    Bytes short_tti = gsi();
    // 100 bytes follow the GSI block, fewer than one TTI block, so the remainder is what gets
    // reported.
    short_tti.resize(1024 + 100, 0);
    EXPECT_EQ(invalid_text(stl::read_stl(short_tti)),
              "invalid EBU STL: 100 bytes after the GSI block is not a whole number of 128-byte TTI blocks");
    EXPECT_EQ(invalid_text(stl::read_stl(gsi("ST"))),
              "invalid EBU STL: disk format code \"ST\" does not start with STL");
    EXPECT_EQ(invalid_text(stl::read_stl(gsi("XTL25.01"))),
              "invalid EBU STL: disk format code \"XTL25.01\" does not start with STL");

    // A GSI block with no TTI blocks is a valid file with no subtitles, not an error.
    const auto empty = stl::read_stl(gsi());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->dfc, "STL25.01");
    EXPECT_TRUE(empty->subtitles.empty());
}

// These variants are built by hand, since no file given to the reader here leads to them. The
// expected frame rate text uses the rate's own label, so a change of label does not break the
// test.
TEST(StlRead, ErrorTextsOfTheWritingVariants)
{
    EXPECT_EQ(
        to_string(stl::StlError{stl::StlError::NoDisplayStandard{lum::FrameRate::from_code(0).value()}}),
        fmt::format("EBU STL has no display standard for {} fps (only 25 and 30 frame timecode)",
                    lum::FrameRate::from_code(0)->label()));
    EXPECT_EQ(to_string(stl::StlError{stl::StlError::TooManySubtitles{100000, "SN is 16 bits"}}),
              "too many subtitles for one EBU STL file (100000): SN is 16 bits");
    EXPECT_EQ(
        to_string(stl::StlError{stl::StlError::Io{lum::IoError{lum::IoErrorKind::NotFound, "no such file"}}}),
        "no such file");
}

TEST(StlRead, GsiFieldsAreAsciiTextTrimmed)
{
    Bytes file = gsi();
    file[80] = ' ';
    file[81] = 0xE9; // Latin-1 é: the high bit makes it '?'
    file[82] = 'a';
    file[83] = 0x00; // NUL is not white space
    file[274] = 'G', file[275] = 'B', file[276] = 'R';
    const auto r = stl::read_stl(file);
    ASSERT_TRUE(r);
    // The length is given because a string made from the literal alone would end at the NUL. The
    // space at byte 80 and those after the NUL are trimmed, leaving three characters.
    EXPECT_EQ(r->tpt, std::string("?a\0", 3));
    EXPECT_EQ(r->co, "GBR");
    EXPECT_EQ(r->cpn, "850");
    EXPECT_EQ(r->lc, "09");
    EXPECT_EQ(r->mnr, "23");
    EXPECT_EQ(r->tnb, "00001");
    EXPECT_EQ(stl::gsi_text(file, 14, 2), "09");
}

// Covers how EBN and SN together decide where a subtitle ends: kLastBlock closes it, a change of
// SN closes it, and so does the end of the file. A user data block is passed over, even when its
// SN differs from that of the subtitle around it.
TEST(StlRead, BlocksJoinIntoSubtitles)
{
    const stl::StlTime in{10, 0, 1, 2}, out{10, 0, 3, 4};
    // Two blocks of SN 5 with a user data block between them: one subtitle.
    const auto joined = stl::read_stl(stl_file({
        {.sn = 5,
         .ebn = 0x00,
         .text = bytes_of("Hello "),
         .tci = in,
         .tco = out,
         .cs = 1,
         .vp = 22,
         .jc = 3,
         .cf = 1},
        {.sn = 9, .ebn = stl::kUserDataBlock, .text = bytes_of("user data")},
        {.sn = 5, .ebn = stl::kLastBlock, .text = bytes_of("world"), .vp = 7},
    }));
    ASSERT_TRUE(joined);
    ASSERT_EQ(joined->subtitles.size(), 1u);
    const stl::StlSubtitle& s = joined->subtitles[0];
    Bytes expected(bytes_of("Hello "));
    // Mirrors what the reader does with the first block: the text is padded to the full field,
    // then the filler is erased, so the six bytes of "Hello " remain, trailing space included, and
    // "world" follows directly.
    expected.resize(stl::kTextFieldSize, 0x8F); // the filler goes
    std::erase(expected, uint8_t{0x8F});
    const Bytes world = bytes_of("world");
    expected.insert(expected.end(), world.begin(), world.end());
    EXPECT_EQ(s.text, expected);
    EXPECT_EQ(s.number, 5);
    EXPECT_EQ(s.time_in, in);
    EXPECT_EQ(s.time_out, out);
    EXPECT_EQ(s.cumulative_status, 1);
    EXPECT_EQ(s.vertical_position, 22); // from the first block
    EXPECT_EQ(s.justification, 3);
    EXPECT_EQ(s.comment_flag, 1);

    // SN 1, 1, 2 with EBN 0, 0, 0xFF: the change of SN closes subtitle 1.
    const auto split = stl::read_stl(stl_file({
        {.sn = 1, .ebn = 0x00, .text = bytes_of("a")},
        {.sn = 1, .ebn = 0x00, .text = bytes_of("b")},
        {.sn = 2, .ebn = stl::kLastBlock, .text = bytes_of("c")},
    }));
    ASSERT_TRUE(split);
    ASSERT_EQ(split->subtitles.size(), 2u);
    // Neither block of SN 1 has the closing EBN, so "a" and "b" join and only the arrival of SN 2
    // ends them.
    EXPECT_EQ(split->subtitles[0].text, bytes_of("ab"));
    EXPECT_EQ(split->subtitles[1].text, bytes_of("c"));

    // The same SN after a finished subtitle opens a new one; an unfinished
    // subtitle at the end of the file still counts; an all-filler text is empty.
    const auto again = stl::read_stl(stl_file({
        {.sn = 3, .text = bytes_of("x")},
        {.sn = 3, .ebn = 0x01, .text = bytes_of("y")},
        {.sn = 4, .ebn = 0x00, .text = {}},
    }));
    ASSERT_TRUE(again);
    // The first block closes SN 3, so "y" starts a second subtitle with the same number. SN 4 then
    // closes that one, and the end of the file closes the third.
    ASSERT_EQ(again->subtitles.size(), 3u);
    EXPECT_EQ(again->subtitles[1].text, bytes_of("y"));
    EXPECT_EQ(again->subtitles[1].number, 3);
    EXPECT_TRUE(again->subtitles[2].text.empty());
}

// ---------------------------------------------------------------------------
// Text

TEST(StlText, DecodesIso6937)
{
    // Raw bytes in the Latin table and the UTF-8 they must decode to.
    struct Case {
        Bytes in;
        std::string out;
    };
    const Case cases[] = {
        {{0x41, 0x7E, 0x20}, "A~ "},
        {{0x24}, "¤"},
        {{0xA4, 0xA6, 0xA8, 0xA9, 0xD0, 0xE0, 0xFF}, "$#¤\u2018\u2015\u2126\u00AD"},
        {{0xC2, 0x65}, "é"},
        {{0xC2, 0x31}, "1"},             // no composed letter: the plain character
        {{0xC9, 0x61}, "a"},             // a mark without a row
        {{0xC8, 0x24}, "$"},             // plain ASCII after a mark, not '¤'
        {{0x41, 0xC8}, "A"},             // a final mark is dropped
        {{0xC8, 0x8A, 0x41}, "\uFFFDA"}, // mark dropped, 0x8A stands alone
        {{0xC1, 0xC2, 0x65}, "é"},       // a mark before a mark is dropped
        {{0xCF, 0x5A, 0xCB, 0x74}, "Žţ"},
        {{0xCB, 0x67, 0xC2, 0x67, 0xCB, 0x47}, "ģģĢ"}, // Latvian g with cedilla, either mark
        {{0x00, 0x1F, 0x7F, 0xA0, 0xC0, 0xD8, 0xDB, 0xE5},
         "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const Case& c : cases) {
        // The input is printed as hex on failure, because many of these bytes have no readable
        // form.
        EXPECT_EQ(stl::decode_text(c.in, kLatin), c.out) << lum::to_hex_spaced(c.in);
    }
}

TEST(StlText, DiacriticRowsComposeAsUnicodeDoes)
{
    // Every result letter is the NFC composition of its base letter and the
    // combining mark the row names.
    const std::map<std::string_view, char32_t> combining = {
        {"grave", 0x300},  {"acute", 0x301},        {"circumflex", 0x302}, {"tilde", 0x303},
        {"macron", 0x304}, {"breve", 0x306},        {"dot above", 0x307},  {"diaeresis", 0x308},
        {"ring", 0x30A},   {"double acute", 0x30B}, {"caron", 0x30C},      {"cedilla", 0x327},
        {"ogonek", 0x328},
    };
    std::string script = "import sys, unicodedata\nfor line in sys.stdin.read().split('\\n'):\n"
                         "    if line: print(unicodedata.normalize('NFC', line))\n";
    std::string input, expected;
    for (const stl::Diacritic& d : stl::DIACRITICS) {
        for (size_t i = 0; i < d.base.size(); ++i) {
            // Each line sent to Python is a base letter followed by its combining mark, and the
            // same line of expected holds our composed letter. For 'e' in the acute row, the input
            // is U+0065 U+0301 and the expected letter is U+00E9.
            lum::append_utf8(input, d.base[i]);
            // The acute over a small g stands for the Latvian cedilla, which
            // that letter carries above.
            const bool latvian_g = d.mark == 0xC2 && d.base[i] == U'g';
            // at() throws for a row name that is not in the map, so a new row in DIACRITICS needs
            // an entry above.
            lum::append_utf8(input, latvian_g ? combining.at("cedilla") : combining.at(d.name));
            input += '\n';
            lum::append_utf8(expected, d.result[i]);
            expected += '\n';
            // Feeds the row back through the decoder as mark byte, then letter byte. The cast to
            // one byte relies on the base letters being within a single byte.
            EXPECT_EQ(stl::decode_text(Bytes{d.mark, uint8_t(d.base[i])}, kLatin), lum::utf8(d.result[i]));
        }
    }
    // Stands after the loop, so the decoder checks above have already run when Python is asked
    // for.
    ORV_REQUIRE_PYTHON_MODULE("unicodedata");
    const auto py = lum::platform::run_process(orv::test::python(), {"-c", script}, {.input = input});
    ASSERT_TRUE(py && py->exit_code == 0);
    // The whole output is compared at once, so the input and expected lines must stay in step, one
    // newline for each pair.
    EXPECT_EQ(py->out, expected);
}

TEST(StlText, TextRowsSplitCleanAndTrim)
{
    stl::StlSubtitle s;
    // 0x0D and 0x07 leave nothing in the row. The double 0x8A makes an empty row and the lone 0x20
    // a blank one, and both are dropped, so two rows remain of the four that the breaks would
    // give.
    s.text = {0x0D, 0x07, 0x48, 0x69, 0x8A, 0x8A, 0x20, 0x8A, 0x41};
    EXPECT_EQ(stl::text_rows(s, kLatin), (std::vector<std::string>{"Hi", "A"}));
    // 0x85 inside the row becomes the space in "a b", while the codes at the row's ends vanish in
    // trimming. The 0x8A at the end adds no empty row.
    s.text = {0x0B, 0x0B, 'a', 0x85, 'b', 0x0A, 0x0A, 0x8A, 0xC2, 0x65, 0x8A};
    EXPECT_EQ(stl::text_rows(s, kLatin), (std::vector<std::string>{"a b", "é"}));
    s.text.clear();
    EXPECT_TRUE(stl::text_rows(s, kLatin).empty());
}

// ---------------------------------------------------------------------------
// Against ttconv, an independent EBU STL reader

struct SrtCue {
    // Milliseconds from 00:00:00,000, the same unit as time_ms, so the two can be compared
    // directly.
    int64_t start_ms = 0, end_ms = 0;
    // Text lines with tags removed and ends trimmed; lines left empty by that are not kept.
    std::vector<std::string> lines;
};

// Reads the digits at fixed positions, so the text must be in the twelve-character form below.
// That example gives ((0 * 60 + 1) * 60 + 39) * 1000 + 0 = 99000. A part that does not parse
// counts as 0.
int64_t srt_time(std::string_view t)
{
    // 00:01:39,000
    const auto n = [&](size_t at, size_t len) {
        return int64_t(lum::parse_u64(t.substr(at, len)).value_or(0));
    };
    return ((n(0, 2) * 60 + n(3, 2)) * 60 + n(6, 2)) * 1000 + n(9, 3);
}

// Drops everything from '<' up to the next '>', so "<i>Hi</i> " gives "Hi". The styling ttconv
// writes is not part of the text being compared.
std::string strip_tags(std::string_view line)
{
    std::string out;
    bool in_tag = false;
    for (const char c : line) {
        if (c == '<') {
            in_tag = true;
        } else if (c == '>') {
            in_tag = false;
        } else if (!in_tag) {
            out += c;
        }
    }
    return std::string(lum::trim(out));
}

// Finds cues by their time line alone, so the counter line above each is skipped like any other
// line without an arrow.
std::vector<SrtCue> parse_srt(std::string_view text)
{
    std::vector<SrtCue> cues;
    const auto lines = lum::split_lines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view l = lines[i];
        // 29 characters are two 12-character times and the five of " --> ", which puts the arrow
        // at 13 and the second time at 17. The length test also keeps the substr calls in range.
        if (l.size() >= 29 && l.substr(13, 3) == "-->") {
            SrtCue cue{srt_time(l.substr(0, 12)), srt_time(l.substr(17, 12)), {}};
            // Takes text up to the blank line or the end of the input. It advances the outer
            // index, which is left on the blank line for the outer loop to step over.
            for (++i; i < lines.size() && !lum::trim(lines[i]).empty(); ++i) {
                if (std::string s = strip_tags(lines[i]); !s.empty()) {
                    cue.lines.push_back(std::move(s));
                }
            }
            cues.push_back(std::move(cue));
        }
    }
    return cues;
}

// A macro, so that the requirement expands in the body of the test itself and not inside a helper.
#define REQUIRE_TTCONV() ORV_REQUIRE_PYTHON_MODULE("ttconv.tt")

// Runs ttconv on the file and parses the SRT it writes. Failures are recorded with EXPECT because
// ASSERT needs a function returning void; an unreadable result gives no cues. The output name is
// the same for each call, so the text is read and parsed before returning.
std::vector<SrtCue> ttconv_srt(const std::filesystem::path& stl_path)
{
    const auto out = orv::test::temp_dir() / "out.srt";
    const auto r =
        orv::test::run_tool(orv::test::python(), {"-m", "ttconv.tt", "convert", "-i", stl_path.string(), "-o",
                                                  out.string(), "--otype", "SRT"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto text = lum::platform::read_text_file(out);
    EXPECT_TRUE(text.has_value());
    return text ? parse_srt(*text) : std::vector<SrtCue>{};
}

// Hours are widened first, so the sum is done in 64 bits. Frames are rounded to the nearest
// millisecond: 10:00:01 and 2 frames at 25 fps is 36001080, and 1 frame at 30 fps adds 33. fps
// must not be 0.
int64_t time_ms(const stl::StlTime& t, int64_t fps)
{
    return ((int64_t(t.hours) * 60 + t.minutes) * 60 + t.seconds) * 1000 +
           static_cast<int64_t>(std::llround(double(t.frames) * 1000.0 / double(fps)));
}

// The rows must stand next to each other and in order. This lets a cue hold lines of other
// subtitles that are on screen at the same time. The caller leaves out subtitles without rows, as
// an empty needle would match any cue that has lines.
bool contains_run(const std::vector<std::string>& haystack, const std::vector<std::string>& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST(StlSamples, TextAndTimesAgreeWithTtconv)
{
    ORV_REQUIRE_SAMPLE(dir, "stl");
    REQUIRE_TTCONV();
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".stl") {
            continue;
        }
        SCOPED_TRACE(entry.path().filename().string());
        const auto bytes = lum::platform::read_file(entry.path());
        ASSERT_TRUE(bytes);
        const auto file = stl::read_stl(*bytes);
        ASSERT_TRUE(file) << to_string(file.error());
        ++files;
        // The frame rate of the time codes, from the disk format code.
        const int64_t fps = int64_t(lum::parse_u64(file->dfc.substr(3, 2)).value_or(25));
        const auto cues = ttconv_srt(entry.path());

        struct Shown {
            int64_t start, end;
            std::vector<std::string> rows;
        };
        std::vector<Shown> shown;
        for (const stl::StlSubtitle& s : file->subtitles) {
            auto rows = stl::text_rows(s, stl::text_table(*file));
            // A subtitle that shows no text has nothing to look for in the cues, and the trace
            // below takes the first row, which must exist.
            if (rows.empty()) {
                continue;
            }
            shown.push_back({time_ms(s.time_in, fps), time_ms(s.time_out, fps), std::move(rows)});
        }
        // Without this, a file from which we read no text would pass the first loop without a
        // single check.
        ASSERT_FALSE(shown.empty());
        // Each subtitle appears, whole, in the cue starting at its time in,
        // and some cue ends at its time out.
        for (const Shown& s : shown) {
            SCOPED_TRACE(s.rows.front());
            const auto starts = std::find_if(cues.begin(), cues.end(), [&](const SrtCue& c) {
                // One millisecond of slack allows for the two programs rounding frame times
                // differently.
                return std::llabs(c.start_ms - s.start) <= 1 && contains_run(c.lines, s.rows);
            });
            EXPECT_NE(starts, cues.end()) << "no cue at " << s.start << " ms with these rows";
            // The end is looked for in any cue, not just the one found above. If another subtitle
            // appears midway, the text may be split over two cues, and only the later one ends at
            // this time out.
            EXPECT_TRUE(std::any_of(cues.begin(), cues.end(),
                                    [&](const SrtCue& c) { return std::llabs(c.end_ms - s.end) <= 1; }))
                << "no cue ends at " << s.end << " ms";
        }
        // Every line ttconv shows belongs to a subtitle of ours on screen then.
        for (const SrtCue& c : cues) {
            for (const std::string& line : c.lines) {
                const bool ours = std::any_of(shown.begin(), shown.end(), [&](const Shown& s) {
                    // The cue must lie within the subtitle's time, again give or take a
                    // millisecond. This is the reverse check: it catches text that ttconv finds
                    // and we lose.
                    return s.start <= c.start_ms + 1 && s.end >= c.end_ms - 1 &&
                           std::find(s.rows.begin(), s.rows.end(), line) != s.rows.end();
                });
                EXPECT_TRUE(ours) << "ttconv shows " << lum::quoted(line) << " at " << c.start_ms;
            }
        }
    }
    // A sample directory without .stl files would otherwise pass having compared nothing.
    EXPECT_GT(files, 0);
}

// The same joining as in BlocksJoinIntoSubtitles, here on a sample file: its text must come out as
// one subtitle with a single row.
TEST(StlSamples, ExtensionBlocksJoin)
{
    ORV_REQUIRE_SAMPLE(path, "stl/extension-blocks.stl");
    const auto file = stl::read_stl(lum::platform::read_file(path).value());
    ASSERT_TRUE(file);
    ASSERT_EQ(file->subtitles.size(), 1u);
    EXPECT_EQ(stl::text_rows(file->subtitles[0], kLatin), (std::vector<std::string>{"Foo Bar Baz"}));
}

/// The bracketed items of a line "[a][b][c]".
std::vector<std::string> bracketed(std::string_view line)
{
    std::vector<std::string> items;
    // A line that is not bracketed gives no items, so the caller's count comparison fails.
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') {
        return items;
    }
    // With the outer brackets gone, only "][" separates items: "[a][b]" becomes "a][b", which
    // splits at 1, and the next item starts at 3. "[]" gives one empty item, so the count still
    // holds.
    line = line.substr(1, line.size() - 2);
    for (size_t at = 0;;) {
        const size_t next = line.find("][", at);
        // On the last item next is npos, and substr cuts the resulting huge length to the end of
        // the line.
        items.emplace_back(line.substr(at, next - at));
        if (next == std::string_view::npos) {
            return items;
        }
        at = next + 2;
    }
}

/// A file in code table `cct` whose subtitles hold `items`, each in brackets,
/// a dozen to a subtitle, one second apart.
Bytes bracketed_file(std::string_view cct, const std::vector<Bytes>& items)
{
    // Twelve items of a mark, a letter and two brackets take 48 bytes, well inside one text field.
    // Longer items or a larger number must still fit, as append_block cuts the rest.
    constexpr size_t kPerSubtitle = 12;
    std::vector<Block> blocks;
    for (size_t first = 0; first < items.size(); first += kPerSubtitle) {
        Bytes text;
        for (size_t i = first; i < std::min(items.size(), first + kPerSubtitle); ++i) {
            // The brackets keep an item's place when its character is a space or shows as nothing,
            // which trimming would otherwise hide.
            text.push_back('[');
            text.insert(text.end(), items[i].begin(), items[i].end());
            text.push_back(']');
        }
        const auto n = blocks.size();
        // Subtitle 75 starts at minute 1, second 15. Hours stay 0, so the minutes are in range up
        // to 3600 subtitles.
        const auto sec = uint8_t(n % 60), min = uint8_t(n / 60);
        // Each subtitle ends at frame 10 of the second it starts in, before the next begins, so no
        // two share a cue.
        blocks.push_back(
            {.sn = uint16_t(n + 1), .text = text, .tci = {0, min, sec, 0}, .tco = {0, min, sec, 10}});
    }
    Bytes file = stl_file(blocks);
    // Replaces the "00" that gsi writes at offset 12, the code table field.
    std::copy(cct.begin(), cct.end(), file.begin() + 12);
    return file;
}

/// What ttconv shows of a file made by `bracketed_file`, item by item.
std::vector<std::string> ttconv_items(const std::filesystem::path& path)
{
    std::vector<std::string> theirs;
    for (const SrtCue& cue : ttconv_srt(path)) {
        // A dozen items must come back as one line; a broken line would split the brackets and
        // shift the items after it.
        EXPECT_EQ(cue.lines.size(), 1u);
        for (const std::string& line : cue.lines) {
            const auto items = bracketed(line);
            theirs.insert(theirs.end(), items.begin(), items.end());
        }
    }
    return theirs;
}

TEST(StlText, Iso6937TableAgreesWithTtconv)
{
    REQUIRE_TTCONV();
    // Every byte that stands alone, then every mark with every ASCII letter,
    // so that a letter ttconv composes and we do not shows up too.
    std::vector<Bytes> items;
    // The counter is wider than a byte, since a uint8_t could never exceed 0xFF and the loop would
    // not end.
    for (unsigned b = 0xA1; b <= 0xFF; ++b) {
        if (!stl::is_diacritic(uint8_t(b)) && stl::iso6937_char(uint8_t(b))) {
            items.push_back({uint8_t(b)});
        }
    }
    for (uint8_t mark = stl::kFirstDiacritic; mark <= stl::kLastDiacritic; ++mark) {
        for (uint8_t letter = 'A'; letter <= 'z'; ++letter) {
            // The range from 'A' to 'z' also holds six punctuation characters, among them '[' and
            // ']', which would upset the splitting into items.
            if (std::isalpha(letter)) {
                items.push_back({mark, letter});
            }
        }
    }
    const auto path = orv::test::temp_dir() / "iso6937.stl";
    ASSERT_TRUE(lum::platform::write_file_atomic(path, bracketed_file("00", items)));
    const auto theirs = ttconv_items(path);
    // Items are compared by position below, so a difference in count has to stop the test here.
    ASSERT_EQ(theirs.size(), items.size());

    // Where ttconv reads the table differently. ISO/IEC 6937 has '$' and '#'
    // on 0xA4 and 0xA6, the horizontal bar on 0xD0 and the capital D with
    // stroke on 0xE2 (the eth looks alike).
    const std::map<std::string, std::string> readings = {
        {"$", "¤"},
        {"#", "\uFFFD"},
        {"\u2015", "\u2014"},
        {"\u0110", "\u00D0"},
    };
    for (size_t i = 0; i < items.size(); ++i) {
        const Bytes& item = items[i];
        const std::string ours = stl::decode_text(item, kLatin);
        const auto known = readings.find(ours);
        // Both sides must match the known pair. Our "$" is accepted only against "¤", and any
        // other answer still fails.
        if (known != readings.end() && theirs[i] == known->second) {
            continue;
        }
        // A mark before a letter it does not combine with: we show the plain
        // letter, ttconv a replacement character. Any letter it composes
        // there is one missing from our table.
        if (item.size() == 2 && !stl::combine(item[0], item[1]) && theirs[i] == "\uFFFD") {
            continue;
        }
        EXPECT_EQ(ours, theirs[i]) << lum::to_hex_spaced(item);
    }
}

// Checks each table twice: with a word whose bytes and UTF-8 are written out here, which needs no
// tool, then over the whole upper half against ttconv.
TEST(StlText, Iso8859TablesAgreeWithTtconv)
{
    REQUIRE_TTCONV();
    struct Case {
        std::string_view cct;
        stl::CodeTable table;
        std::string_view sample; ///< A word of the script, as UTF-8.
        Bytes coded;             ///< The same word in the table.
    };
    const Case cases[] = {
        {"01", stl::CodeTable::LatinCyrillic, "Привет", {0xBF, 0xE0, 0xD8, 0xD2, 0xD5, 0xE2}},
        {"02", stl::CodeTable::LatinArabic, "مرحبا", {0xE5, 0xD1, 0xCD, 0xC8, 0xC7}},
        {"03", stl::CodeTable::LatinGreek, "Καλημέρα", {0xCA, 0xE1, 0xEB, 0xE7, 0xEC, 0xDD, 0xF1, 0xE1}},
        {"04", stl::CodeTable::LatinHebrew, "שלום", {0xF9, 0xEC, 0xE5, 0xED}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cct));
        EXPECT_EQ(stl::code_table(c.cct), c.table);
        EXPECT_EQ(stl::decode_text(c.coded, c.table), c.sample);
        // The dollar (which is not the Latin table's currency sign), the
        // sample word and every byte of the upper half, those the part leaves
        // unassigned too, so that a character missing from our table shows.
        std::vector<Bytes> items{{'$'}, c.coded};
        for (unsigned b = 0xA0; b <= 0xFF; ++b) {
            items.push_back({uint8_t(b)});
        }
        const auto path = orv::test::temp_dir() / fmt::format("table-{}.stl", c.cct);
        const Bytes bytes = bracketed_file(c.cct, items);
        ASSERT_TRUE(lum::platform::write_file_atomic(path, bytes));
        const auto file = stl::read_stl(bytes);
        ASSERT_TRUE(file);
        // The table is found from the header of the built file, so this covers the path from the
        // GSI field to the decoder. A known code must bring no note.
        EXPECT_EQ(stl::text_table(*file), c.table);
        EXPECT_EQ(stl::code_table_note(*file), std::nullopt);
        const auto theirs = ttconv_items(path);
        ASSERT_EQ(theirs.size(), items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(stl::decode_text(items[i], c.table), theirs[i]) << lum::to_hex_spaced(items[i]);
        }
    }
}

TEST(StlText, ControlCodesAndUnknownTables)
{
    // Row breaks and formatting codes keep their meaning in every table:
    // 0x8A splits, 0x80-0x85 are spaces, while 0xC2 is a letter outside Latin.
    const stl::StlSubtitle s{.text = {0x80, 0xF9, 0xEC, 0xE5, 0xED, 0x81, 0x8A, 0xC2, 0x65}};
    EXPECT_EQ(stl::text_rows(s, stl::CodeTable::LatinHebrew), (std::vector<std::string>{"שלום", "\uFFFDe"}));
    EXPECT_EQ(stl::text_rows(s, stl::CodeTable::LatinCyrillic), (std::vector<std::string>{"љьхэ", "Тe"}));
    // In Latin 0xC2 is the acute mark and joins the 'e' after it, while 0xE5 has no character and
    // shows as a replacement.
    EXPECT_EQ(stl::text_rows(s, kLatin), (std::vector<std::string>{"øÞ\uFFFDŦ", "é"}));

    // A table the GSI names but the standard does not have is read as Latin,
    // and the operator is told.
    for (const std::string_view cct : {"05", "  ", "4"}) {
        Bytes bytes = stl_file({{.text = {0xC2, 0x65}}});
        std::copy(cct.begin(), cct.end(), bytes.begin() + 12);
        const auto file = stl::read_stl(bytes);
        ASSERT_TRUE(file);
        EXPECT_EQ(stl::code_table(file->cct), std::nullopt) << cct;
        EXPECT_EQ(stl::text_table(*file), kLatin);
        EXPECT_EQ(stl::code_table_note(*file),
                  fmt::format("character code table {} is not known: text is read as Latin (ISO/IEC 6937)",
                              lum::quoted(file->cct)));
        EXPECT_EQ(stl::text_rows(file->subtitles.at(0), stl::text_table(*file)),
                  (std::vector<std::string>{"é"}));
    }
}

// ---------------------------------------------------------------------------
// Damaged input

TEST(StlMutation, ReaderSurvivesDamagedFiles)
{
    std::vector<Bytes> inputs;
    // The samples are optional: without them the test still runs on the file built below.
    if (const auto dir = orv::test::sample("stl")) {
        for (const auto& entry : std::filesystem::directory_iterator(*dir)) {
            if (auto b = lum::platform::read_file(entry.path())) {
                inputs.push_back(std::move(*b));
            }
        }
    }
    // Packs the awkward cases into one small file: a mark as the last byte of a text, a block with
    // EBN 0xFE inside a subtitle, and doubled start and end codes around a row.
    inputs.push_back(stl_file({
        {.sn = 1, .ebn = 0, .text = {0x0D, 0x0B, 0x0B, 'A', 0xC2, 0x65, 0x8A, 0xC8}},
        {.sn = 1, .ebn = 0xFE, .text = bytes_of("skip")},
        {.sn = 1, .text = {0xCF, 'Z', 0x8A, 0x0B, 0x0B, 'B', 0x0A, 0x0A}, .vp = 23, .jc = 3},
    }));
    uint64_t seed = 1;
    for (const Bytes& input : inputs) {
        // Each input gets its own fixed seed, so a failure can be repeated.
        orv::test::for_each_mutation(input, seed++, 600, [](const orv::test::MutationBytes& m) {
            const auto file = stl::read_stl(m);
            // Refusing a damaged file is a valid outcome as long as the error has a text. The
            // return leaves only this mutation.
            if (!file) {
                EXPECT_FALSE(to_string(file.error()).empty());
                return;
            }
            stl::TeletextLayoutStats stats;
            // The language code may be damaged too, so whatever subset results has to work in the
            // layout below.
            const uint8_t subset = stl::national_subset(file->lc);
            for (const stl::StlSubtitle& s : file->subtitles) {
                for (const std::string& row : stl::text_rows(s, stl::text_table(*file))) {
                    EXPECT_TRUE(lum::is_valid_utf8(row));
                }
                for (const auto& row : stl::teletext_rows(s, subset, stl::text_table(*file), stats)) {
                    // Damage can put any value in the vertical position byte, yet the rows laid
                    // out must stay within 1 to 23.
                    EXPECT_GE(row.row, 1);
                    EXPECT_LE(row.row, 23);
                }
            }
        });
    }
}

} // namespace
