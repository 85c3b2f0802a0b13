#include <algorithm>

#include <gtest/gtest.h>

#include "lum-base/text.h"
#include "lum-core/teletext/charset.h"
#include "lum-formats/stl.h"
#include "lum-platform/files.h"
#include "support/samples.h"

namespace {

namespace stl = lum::stl;
using lum::Bytes;
using lum::teletext::TeletextRow;

constexpr uint8_t kEnglish = 0, kFrench = 1, kSwedish = 2, kGerman = 4, kItalian = 6;
constexpr auto kLatin = lum::stl::CodeTable::Latin;

stl::StlSubtitle subtitle(std::string_view text, uint8_t vp, uint8_t jc)
{
    stl::StlSubtitle s;
    s.text.assign(text.begin(), text.end());
    s.vertical_position = vp;
    s.justification = jc;
    return s;
}

std::string cells_of(const TeletextRow& row)
{
    return std::string(row.cells.begin(), row.cells.end());
}

std::vector<uint8_t> numbers(const std::vector<TeletextRow>& rows)
{
    std::vector<uint8_t> n;
    for (const TeletextRow& r : rows) {
        n.push_back(r.row);
    }
    return n;
}

TEST(StlLayout, NationalSubsetFromLanguageCode)
{
    const std::pair<std::string_view, uint8_t> cases[] = {
        {"08", kGerman},  {"0F", kFrench},   {"0f", kFrench},   {"15", kItalian},
        {" 8 ", kGerman}, {"+08", kGerman},  {"0008", kGerman}, {"09", kEnglish},
        {"0A", kEnglish}, {"", kEnglish},    {"+", kEnglish},   {"-8", kEnglish},
        {"x", kEnglish},  {"108", kEnglish}, {"1O8", kEnglish}, {"++8", kEnglish},
    };
    for (const auto& [code, subset] : cases) {
        EXPECT_EQ(stl::national_subset(code), subset) << lum::quoted(code);
    }
}

TEST(StlLayout, CentredSingleRow)
{
    stl::TeletextLayoutStats stats;
    const auto rows = stl::teletext_rows(subtitle("Hello", 22, 2), kEnglish, kLatin, stats);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].row, 22);
    EXPECT_EQ(cells_of(rows[0]), std::string(17, ' ') + "Hello" + std::string(18, ' '));
    EXPECT_EQ(stats, stl::TeletextLayoutStats{});
}

TEST(StlLayout, DoubleHeightRowsSitOnEvenRowsTwoApart)
{
    stl::TeletextLayoutStats stats;
    const auto rows = stl::teletext_rows(subtitle("\x0DHello\x8A\x0DWorld", 22, 2), kEnglish, kLatin, stats);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(numbers(rows), (std::vector<uint8_t>{20, 22}));
    EXPECT_EQ(cells_of(rows[0]), std::string(16, ' ') + "\x0DHello" + std::string(18, ' '));
    EXPECT_EQ(cells_of(rows[1]), std::string(16, ' ') + "\x0DWorld" + std::string(18, ' '));
    EXPECT_EQ(stats.rows_moved, 1u);
    EXPECT_EQ(stats.rows_lost, 0u);

    // A double-height row on an odd row moves down to the even one.
    stl::TeletextLayoutStats s2;
    EXPECT_EQ(numbers(stl::teletext_rows(subtitle("\x0Dodd", 5, 1), kEnglish, kLatin, s2)),
              (std::vector<uint8_t>{6}));
}

TEST(StlLayout, RowNumbering)
{
    struct Case {
        std::string_view text;
        uint8_t vp;
        std::vector<uint8_t> rows;
        uint64_t moved, lost;
    };
    const Case cases[] = {
        {"a", 0, {1}, 0, 0}, // VP 0 counts as 1
        {"a\x8A"
         "b\x8A"
         "c",
         23,
         {19, 21, 23},
         2,
         0}, // 23, 25, 27 lowered by 4
        {"a\x8A\x07  \x8A"
         "c",
         10,
         {10, 12},
         0,
         0}, // a blank segment still takes row 11
        {"a\x8A\x8A"
         "c",
         2,
         {2, 4},
         0,
         0},
        {"a\x8A"
         "b",
         1,
         {1, 3},
         1,
         0},
        // Thirteen rows from row 2 end on row 26; the first row is not above
        // the excess of 3, so nothing moves up and rows 24 and 26 are lost.
        {"1\x8A"
         "2\x8A"
         "3\x8A"
         "4\x8A"
         "5\x8A"
         "6\x8A"
         "7\x8A"
         "8\x8A"
         "9\x8A"
         "10\x8A"
         "11\x8A"
         "12\x8A"
         "13",
         2,
         {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22},
         12,
         2},
    };
    for (const Case& c : cases) {
        stl::TeletextLayoutStats stats;
        const auto rows = stl::teletext_rows(subtitle(c.text, c.vp, 0), kEnglish, kLatin, stats);
        EXPECT_EQ(numbers(rows), c.rows) << lum::quoted(c.text);
        EXPECT_EQ(stats.rows_moved, c.moved) << lum::quoted(c.text);
        EXPECT_EQ(stats.rows_lost, c.lost) << lum::quoted(c.text);
    }
}

TEST(StlLayout, Justification)
{
    struct Case {
        std::string_view text;
        uint8_t jc;
        std::string cells;
    };
    const Case cases[] = {
        // Boxed and right-justified: ends exactly at cell 40.
        {"\x0B\x0B"
         "Boxed\x0A\x0A",
         3,
         std::string(30, ' ') + "\x0B\x0B"
                                "Boxed \x0A\x0A"},
        // Boxed and centred: (40 - 5) / 2 - 3 = 14.
        {"\x0B\x0B"
         "Boxed\x0A\x0A",
         2,
         std::string(14, ' ') +
             "\x0B\x0B"
             "Boxed  \x0A\x0A" +
             std::string(15, ' ')},
        // Left: the lead colour stays, leading spaces and box codes go.
        {"  \x0B\x03 \x0B"
         "Left  ",
         1,
         "\x0B\x0B\x03"
         "Left  \x0A\x0A" +
             std::string(29, ' ')},
        // Right with double height and a colour: 40 - 6 - 1 = 33.
        {"\x0D\x06"
         "Right   ",
         3,
         std::string(33, ' ') + "\x0D\x06"
                                "Right"},
        // Unchanged (0) and unknown codes keep the cells as built.
        {"  \x06"
         "As is",
         0,
         "  \x06"
         "As is" +
             std::string(32, ' ')},
        {"  \x06"
         "As is",
         7,
         "  \x06"
         "As is" +
             std::string(32, ' ')},
        // EBU STL codes 0x80-0x9F are dropped; a long centred body is not indented.
        {"\x80\x85"
         "x\x81",
         1, "x" + std::string(39, ' ')},
        {std::string_view("0123456789012345678901234567890123456789"), 2,
         "0123456789012345678901234567890123456789"},
    };
    for (const Case& c : cases) {
        stl::TeletextLayoutStats stats;
        const auto rows = stl::teletext_rows(subtitle(c.text, 10, c.jc), kEnglish, kLatin, stats);
        ASSERT_EQ(rows.size(), 1u) << lum::quoted(c.text);
        EXPECT_EQ(lum::to_hex_spaced(rows[0].cells),
                  lum::to_hex_spaced(Bytes(c.cells.begin(), c.cells.end())))
            << lum::quoted(c.text) << " jc " << int(c.jc);
        EXPECT_EQ(stats.rows_lost, 0u);
    }
}

TEST(StlLayout, LongRowsAreCut)
{
    stl::TeletextLayoutStats stats;
    const std::string text(45, 'x');
    const auto rows = stl::teletext_rows(subtitle(text, 20, 0), kEnglish, kLatin, stats);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(cells_of(rows[0]), std::string(40, 'x'));
    EXPECT_EQ(stats.rows_lost, 1u);

    // Boxed centring of a full row overruns too.
    stl::TeletextLayoutStats boxed;
    stl::teletext_rows(subtitle("\x0B\x0B" + std::string(38, 'y'), 20, 2), kEnglish, kLatin, boxed);
    EXPECT_EQ(boxed.rows_lost, 1u);
}

TEST(StlLayout, CharactersMapIntoTheSubset)
{
    struct Case {
        Bytes text;
        uint8_t subset;
        std::string cells; // up to the first padding space
        uint64_t unaccented, replaced;
        stl::CodeTable table = kLatin;
    };
    const Case cases[] = {
        {{0xC2, 0x65}, kGerman, "e", 1, 0},    // é: German has no é
        {{0xC2, 0x65}, kFrench, "\x23", 0, 0}, // French has it on 0x23
        {{0xE0}, kGerman, "?", 0, 1},          // Ω
        {{0x24}, kGerman, "$", 0, 0},          // 0x24 decodes as '¤', taken as '$'
        {{0x24}, kEnglish, "$", 0, 0},
        {{0xC8, 0x61, 0xFB}, kGerman, "\x7B\x7E", 0, 0}, // ä ß
        {{'#'}, kEnglish, "\x5F", 0, 0},                 // '#' sits on 0x5F in English
        {{'#'}, kFrench, "\x5F", 0, 0},
        {{'@'}, kFrench, "?", 0, 1},        // French has no '@'
        {{0xCF, 0x63}, kFrench, "c", 1, 0}, // č
        {{0xC0}, kEnglish, "?", 0, 1},      // undefined byte
        {{0xCB, 0x67}, kGerman, "g", 1, 0}, // Latvian ģ
        // Without '$' in the subset the currency sign stays where it can.
        {{0x24, 0xA8}, kSwedish, "\x24\x24", 0, 0},
        {{0x24}, kFrench, "?", 0, 1},
        // The other code tables have no marks: 0xC2 is a Cyrillic letter and
        // 0x24 the dollar; their letters, and the no-break space, are not
        // teletext Latin.
        {{0xC2, 0x65}, kGerman, "?e", 0, 1, stl::CodeTable::LatinCyrillic},
        {{0x24, 0xA0, 0xF9}, kFrench, "? ?", 0, 2, stl::CodeTable::LatinHebrew},
        {{0xE1, 0xDC}, kEnglish, "??", 0, 2, stl::CodeTable::LatinGreek},
        // Their 0xA4 is the currency sign itself, not a dollar read as one:
        // a subset that shows '¤' keeps it, another cannot carry it.
        {{0xA4}, kEnglish, "?", 0, 1, stl::CodeTable::LatinHebrew},
        {{0xA4}, kGerman, "?", 0, 1, stl::CodeTable::LatinArabic},
        {{0xA4, 0x24}, kSwedish, "\x24?", 0, 1, stl::CodeTable::LatinHebrew},
    };
    for (const Case& c : cases) {
        stl::TeletextLayoutStats stats;
        Bytes text = c.text;
        text.push_back('.');
        const auto rows =
            stl::teletext_rows(stl::StlSubtitle{.text = text, .justification = 1}, c.subset, c.table, stats);
        ASSERT_EQ(rows.size(), 1u) << lum::to_hex_spaced(c.text);
        EXPECT_EQ(cells_of(rows[0]).substr(0, c.cells.size() + 1), c.cells + ".")
            << lum::to_hex_spaced(c.text);
        EXPECT_EQ(stats.unaccented, c.unaccented) << lum::to_hex_spaced(c.text);
        EXPECT_EQ(stats.replaced, c.replaced) << lum::to_hex_spaced(c.text);
    }
}

/// The text a laid-out row shows, read back through the teletext character
/// set: spacing attributes as spaces, trimmed.
std::string shown_text(const TeletextRow& row, uint8_t subset)
{
    std::string text;
    for (const uint8_t cell : row.cells) {
        lum::append_utf8(text, cell < 0x20 ? U' ' : lum::teletext::national_char(subset, cell));
    }
    return std::string(lum::trim(text));
}

/// A row of text with its accents removed where the subset has no letter.
std::string expected_text(std::string_view row, uint8_t subset)
{
    std::string out;
    for (size_t pos = 0; pos < row.size();) {
        char32_t c = lum::next_code_point(row, pos);
        if (c == 0x00A4) {
            c = U'$';
        }
        if (!lum::teletext::g0_code(subset, c)) {
            c = stl::base_letter(c).value_or(U'?');
            if (!lum::teletext::g0_code(subset, c)) {
                c = U'?';
            }
        }
        lum::append_utf8(out, c);
    }
    return out;
}

TEST(StlLayout, SampleRowsReadBackAsTheirText)
{
    ORV_REQUIRE_SAMPLE(dir, "stl");
    size_t checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const auto bytes = lum::platform::read_file(entry.path());
        ASSERT_TRUE(bytes);
        const auto file = stl::read_stl(*bytes);
        if (!file) {
            continue;
        }
        SCOPED_TRACE(entry.path().filename().string());
        const uint8_t subset = stl::national_subset(file->lc);
        const stl::CodeTable table = stl::text_table(*file);
        stl::TeletextLayoutStats stats;
        for (const stl::StlSubtitle& s : file->subtitles) {
            const auto text = stl::text_rows(s, table);
            const auto rows = stl::teletext_rows(s, subset, table, stats);
            if (rows.size() != text.size()) {
                continue; // rows lost to the bottom of the page
            }
            for (size_t i = 0; i < rows.size(); ++i) {
                EXPECT_EQ(shown_text(rows[i], subset), expected_text(text[i], subset));
                EXPECT_GE(rows[i].row, 1);
                EXPECT_LE(rows[i].row, 23);
                if (i > 0) {
                    EXPECT_GE(rows[i].row, rows[i - 1].row + 2);
                }
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 100u);
}

} // namespace
