// Caption rows on screen: bidirectional pieces, layout of Text shapes with
// the application's fonts, cue-line measurement, and the font set itself.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orv-app/overlay/app_fonts.h"
#include "orv-app/overlay/caption_rows.h"
#include "orv-captions/cea608.h"
#include "orv-captions/cea708.h"
#include "orv-ui/text.h"

namespace orv::app::overlay {
namespace {

namespace raster = ::orv::overlay::raster;

constexpr raster::Rgba kWhite{255, 255, 255, 255};
constexpr raster::Rgba kYellow{255, 255, 0, 255};

/// One engine with the application's fonts for the whole suite: parsing
/// the CJK collection once is enough.
ui::TextEngine& engine()
{
    static ui::TextEngine shared(app_fonts());
    return shared;
}

raster::Text text_of(std::vector<raster::TextRun> runs, float size = 0.05f)
{
    raster::Text text;
    text.runs = std::move(runs);
    text.size = size;
    text.proportional = true;
    text.top_left = true;
    return text;
}

raster::TextRun run(std::string s, raster::Rgba colour = kWhite)
{
    raster::TextRun r;
    r.text = std::move(s);
    r.colour = colour;
    return r;
}

using Pieces = std::vector<BidiPiece>;

} // namespace

void PrintTo(const BidiPiece& piece, std::ostream* out)
{
    *out << "{\"" << piece.text << "\", " << piece.run << "}";
}

namespace {

TEST(OverlayBidi, PiecesInVisualOrder)
{
    const std::string shalom = "\u05E9\u05DC\u05D5\u05DD";
    const std::string olam = "\u05E2\u05D5\u05DC\u05DD";
    // "سَلام": a letter with a combining fatha, then three letters.
    const std::string salam = "\u0633\u064E\u0644\u0627\u0645";
    struct Case {
        const char* what;
        std::vector<std::string> runs;
        bool right_to_left;
        std::optional<Pieces> expected;
    };
    const Case cases[] = {
        {"Latin only", {"Hello, ", "world 42"}, false, std::nullopt},
        {"Latin then Hebrew, left to right", {"abc ", shalom}, false, Pieces{{"abc ", 0}, {shalom, 1}}},
        {"forced right to left", {"abc ", shalom}, true, Pieces{{shalom, 1}, {" ", 0}, {"abc", 0}}},
        // "א (ב)" reads right to left: each bracket is drawn as its mirror.
        {"mirrored brackets",
         {shalom + " (" + olam + ")"},
         false,
         Pieces{{"(", 0}, {olam, 0}, {")", 0}, {" ", 0}, {shalom, 0}}},
        {"line feed becomes a space",
         {shalom + "\n" + olam},
         false,
         Pieces{{olam, 0}, {" ", 0}, {shalom, 0}}},
        {"Arabic word with its mark", {"ab ", salam}, false, Pieces{{"ab ", 0}, {salam, 1}}},
        {"Arabic word with its mark, right to left",
         {"ab ", salam},
         true,
         Pieces{{salam, 1}, {" ", 0}, {"ab", 0}}},
        {"digits keep their order", {shalom + " 123"}, false, Pieces{{"123", 0}, {" ", 0}, {shalom, 0}}},
        {"empty runs give no piece", {"", shalom, ""}, true, Pieces{{shalom, 1}}},
        {"nothing at all", {}, true, Pieces{}},
    };
    for (const auto& c : cases) {
        std::vector<std::string_view> views(c.runs.begin(), c.runs.end());
        EXPECT_EQ(bidi_reorder_row(views, c.right_to_left), c.expected) << c.what;
    }
}

TEST(OverlayLayout, WrapsLatinButNotReorderedRows)
{
    const ui::Vec2 frame{1000, 1000};
    auto latin = text_of({run("The quick brown fox jumps over the lazy dog and keeps on running")});
    latin.wrap_width = 0.5f;
    auto wrapped = layout_caption_rows(engine(), latin, frame);
    ASSERT_GT(wrapped->rows.size(), 1u);
    for (const auto& row : wrapped->rows)
        EXPECT_LE(row.rect.width(), 500.0f);
    EXPECT_GT(wrapped->rect.width(), 400.0f);

    // The same shape with a Hebrew word in one run: one unwrapped row.
    auto mixed = latin;
    mixed.runs.push_back(run(" \u05E9\u05DC\u05D5\u05DD", kYellow));
    auto single = layout_caption_rows(engine(), mixed, frame);
    EXPECT_EQ(single->rows.size(), 1u);
    EXPECT_GT(single->rect.width(), 500.0f);

    // Japanese has no spaces: a row breaks between its characters, not only
    // at the space before them.
    const std::string hello = "Hello ";
    auto japanese = text_of({run(hello + "\u65E5\u672C\u8A9E\u306E\u5B57\u5E55")});
    const float hello_width = engine().text_width(hello, ui::FontId::proportional(50));
    japanese.wrap_width = (hello_width + 120) / frame.x;
    auto broken = layout_caption_rows(engine(), japanese, frame);
    ASSERT_EQ(broken->rows.size(), 2u);
    EXPECT_GT(broken->rows[0].glyph_end - broken->rows[0].glyph_begin, uint32_t(hello.size()));
    EXPECT_LE(broken->rows[0].rect.width(), hello_width + 120);

    // Line feeds break rows unless the row is reordered.
    auto two = layout_caption_rows(engine(), text_of({run("one\ntwo")}), frame);
    EXPECT_EQ(two->rows.size(), 2u);
    auto one = layout_caption_rows(
        engine(), text_of({run("\u05D0\u05D7\u05EA\n\u05E9\u05EA\u05D9\u05D9\u05DD")}), frame);
    EXPECT_EQ(one->rows.size(), 1u);
}

TEST(OverlayLayout, RunFormatsBecomeSectionFormats)
{
    const ui::Vec2 frame{1280, 720};
    raster::TextRun italic = run("Italic", raster::Rgba{255, 0, 0, 128});
    italic.italic = true;
    raster::TextRun underlined = run(" under", kYellow);
    underlined.underline = true;
    underlined.bold = true;
    raster::TextRun clear = run(" gone", raster::Rgba{10, 20, 30, 0});
    auto text = text_of({italic, underlined, clear}, 0.05f);
    const ui::LayoutJob job = caption_job(text, frame);
    ASSERT_EQ(job.sections.size(), 3u);
    EXPECT_FLOAT_EQ(job.sections[0].format.font.size, 36.0f);
    EXPECT_EQ(job.sections[0].format.font.family, ui::kProportionalFamily);
    EXPECT_EQ(job.sections[0].format.colour, ui::Color::rgba(255, 0, 0, 128));
    EXPECT_TRUE(job.sections[0].format.italic);
    EXPECT_TRUE(job.sections[1].format.underline);
    EXPECT_EQ(job.sections[2].format.colour, ui::Color::transparent());
    EXPECT_FALSE(job.max_width < ui::kUnlimitedWidth);

    auto galley = layout_caption_rows(engine(), text, frame);
    EXPECT_EQ(engine().font_name(galley->glyphs[0].font), kInterItalic);
    ASSERT_EQ(galley->underlines.size(), 1u);
    EXPECT_EQ(galley->underlines[0].section, 1u);
    // Bold has no effect on screen: Inter Regular, not SemiBold.
    for (const auto& g : galley->glyphs) {
        if (g.section == 1 && g.rect.width() > 0) {
            EXPECT_EQ(engine().font_name(g.font), kInter);
        }
    }

    // The caption grids' single characters: monospace.
    auto cell = text_of({run("A")});
    cell.proportional = false;
    auto mono = layout_caption_rows(engine(), cell, frame);
    EXPECT_EQ(engine().font_name(mono->glyphs[0].font), ui::kDefaultMonospaceFont);
}

TEST(OverlayLayout, MeasuredCueLineIsTheLaidOutRectangle)
{
    const auto text = text_of({run("Measured line "), run("\u266A", kYellow)}, 0.06f);
    const auto size = osd::measure_cue_line(engine(), text, 1920, 1080);
    const auto galley = layout_caption_rows(engine(), text, {1920, 1080});
    EXPECT_FLOAT_EQ(size.width, galley->rect.width());
    EXPECT_FLOAT_EQ(size.height, galley->rect.height());
    EXPECT_NEAR(size.height, engine().metrics(ui::FontId::proportional(0.06f * 1080)).line_height, 1e-3);
    EXPECT_NEAR(size.width,
                engine().text_width("Measured line ", ui::FontId::proportional(64.8f)) +
                    engine().text_width("\u266A", ui::FontId::proportional(64.8f)),
                1.0f);
    const auto empty = osd::measure_cue_line(engine(), text_of({}), 1920, 1080);
    EXPECT_EQ(empty.width, 0.0f);
    EXPECT_EQ(empty.height, 0.0f);
}

TEST(AppFonts, FamiliesTakeEachScriptFromItsFace)
{
    struct Case {
        const char* text;
        std::string_view family;
        std::string_view font;
    };
    const Case cases[] = {
        {"A", ui::kProportionalFamily, kInter},
        {"\u266A", ui::kProportionalFamily, kNotoJapanese}, // Inter lacks the music note
        {"\u65E5\u672C", ui::kProportionalFamily, kNotoJapanese},
        {"\u05E9", ui::kProportionalFamily, kNotoHebrew},
        {"\u0628", ui::kProportionalFamily, kNotoArabic},
        {"\u0915", ui::kProportionalFamily, kNotoDevanagari},
        {"\u2630", ui::kProportionalFamily, ui::kDefaultSymbols2Font}, // the menu glyph
        {"A", kSemiboldFamily, kInterSemiBold},
        {"\u05E9", kSemiboldFamily, kNotoHebrew},
        {"\uE3D0", kIconsFamily, kPhosphor},
        {"\uE3D0", kIconsFillFamily, kPhosphorFill},
        {"A", ui::kMonospaceFamily, ui::kDefaultMonospaceFont},
        {"\u266A", ui::kMonospaceFamily, ui::kDefaultSymbolsFont},
        {"\u33C4", ui::kMonospaceFamily, kNotoJapaneseMono}, // the 708 "cc" sign
        // Letters a 708 service sends as 16-bit characters: the caption
        // grids take them from the same faces as cue text.
        {"\u067E", ui::kMonospaceFamily, kNotoArabic}, // Persian pe
        {"\u06AF", ui::kMonospaceFamily, kNotoArabic}, // Persian gaf
        {"\u0628", ui::kMonospaceFamily, kNotoArabic},
        {"\u05E9", ui::kMonospaceFamily, kNotoHebrew},
        {"\u0915", ui::kMonospaceFamily, kNotoDevanagari},
        {"\u65E5", ui::kMonospaceFamily, kNotoJapaneseMono},
    };
    for (const auto& c : cases) {
        auto galley = engine().layout(
            ui::LayoutJob::single(c.text, ui::TextFormat{ui::FontId{20, std::string(c.family)}}));
        ASSERT_FALSE(galley->glyphs.empty()) << c.text;
        for (const auto& g : galley->glyphs) {
            EXPECT_EQ(engine().font_name(g.font), c.font) << c.text << " in \"" << c.family << "\"";
            EXPECT_NE(g.glyph_id, 0u) << c.text;
        }
    }
}

TEST(AppFonts, EveryIconOfThePanelsIsInThePhosphorFonts)
{
    // The icons the panels and menus name, by code point.
    const char32_t icons[] = {
        0xE3D0, 0xE39E, 0xE1A4, 0xE182, 0xEA22, 0xE256, 0xE4F6, 0xE45E, 0xE1CA, 0xE32A,
        0xEC24, 0xE2F0, 0xE1FE, 0xE1CE, 0xE1D0, 0xE802, 0xE434, 0xE58C, 0xE792, 0xE44A,
        0xE45C, 0xE44C, 0xE138, 0xE13A, 0xE236, 0xEAF0, 0xE2D8, 0xE2CE, 0xE18C, 0xE42A,
    };
    for (char32_t icon : icons)
        EXPECT_TRUE(engine().has_glyph(kIconsFamily, icon)) << std::hex << uint32_t(icon);
    EXPECT_TRUE(engine().has_glyph(kIconsFillFamily, 0xE3D0));
    EXPECT_TRUE(engine().has_glyph(kIconsFillFamily, 0xE39E));
    // Icons come only from the icon families: a text family never draws a
    // Phosphor code point with Inter's own private-use glyph.
    const auto& fonts = engine().fonts();
    for (const auto& [family, names] : fonts.families) {
        if (family == kIconsFamily || family == kIconsFillFamily)
            continue;
        for (const auto& name : names)
            EXPECT_TRUE(name != kPhosphor && name != kPhosphorFill) << family;
    }
    // The monospace family is the toolkit's, with the script fallbacks and
    // the monospaced CJK face after it.
    auto monospace = ui::FontDefinitions::defaults().families.at(std::string(ui::kMonospaceFamily));
    for (std::string_view name : {kNotoHebrew, kNotoDevanagari, kNotoArabic, kNotoJapaneseMono})
        monospace.push_back(std::string(name));
    EXPECT_EQ(fonts.families.at(std::string(ui::kMonospaceFamily)), monospace);
}

/// Every character the CEA-608 decoder can put in a cell: the basic,
/// special and both extended sets.
std::set<char32_t> cea608_characters()
{
    namespace cea608 = captions::cea608;
    std::set<char32_t> out;
    for (unsigned code = 0x20; code <= 0x7F; ++code) {
        for (auto c :
             {cea608::basic_character(uint8_t(code)), cea608::special_character(uint8_t(code)),
              cea608::extended_character_1(uint8_t(code)), cea608::extended_character_2(uint8_t(code))})
            if (c)
                out.insert(*c);
    }
    return out;
}

/// The character that a fresh CEA-708 decoder writes into the first cell of
/// window 0 for `block`, sent as one DTVCC packet to service 1.
std::optional<char32_t> first_cell_of(const std::vector<uint8_t>& block)
{
    namespace cea708 = captions::cea708;
    std::vector<uint8_t> packet{0, uint8_t(1 << 5 | block.size())}; // service 1
    packet.insert(packet.end(), block.begin(), block.end());
    if (packet.size() % 2)
        packet.push_back(0);
    packet[0] = uint8_t(packet.size() / 2 % 64);
    cea708::Cea708Decoder decoder;
    cea708::decode_packet(decoder, packet);
    const auto& window = decoder.services[0].windows[0];
    if (!window || window->rows[0][0].empty())
        return std::nullopt;
    return char32_t(window->rows[0][0].character);
}

/// Every character the CEA-708 decoder writes for a one-byte code of G0 and
/// G1, or a code of G2 and G3 after EXT1: each fed in a packet of its own
/// to a fresh window, and read back from its first cell.
std::set<char32_t> cea708_characters()
{
    constexpr uint8_t kExt1 = 0x10;
    constexpr uint8_t kDefineWindow0[] = {0x98, 0x20, 0x00, 0x00, 0x00, 0x03, 0x09}; // visible, 1 × 4
    std::set<char32_t> out;
    for (bool extended : {false, true}) {
        for (unsigned code = 0x20; code <= 0xFF; ++code) {
            if (code >= 0x80 && code <= 0x9F)
                continue; // C1 and C3: commands, not characters
            std::vector<uint8_t> block(std::begin(kDefineWindow0), std::end(kDefineWindow0));
            if (extended)
                block.push_back(kExt1);
            block.push_back(uint8_t(code));
            if (const auto c = first_cell_of(block))
                out.insert(*c);
        }
    }
    return out;
}

/// Letters that 708 services send as 16-bit characters (CEA-708 C0 code
/// P16, 0x18): Persian and Arabic letters and digits, Hebrew, Devanagari,
/// Greek, Cyrillic, Chinese, Japanese and Korean.
constexpr char32_t kP16Samples[] = {
    0x067E, 0x0686, 0x0698, 0x06AF, 0x06A9, 0x06CC, 0x06F1, 0x0627, 0x0628, 0x0639, 0x0645,
    0x0647, 0x0661, 0x05D0, 0x05E9, 0x0915, 0x093F, 0x03B1, 0x0416, 0x65E5, 0x3042, 0xD55C,
};

/// The P16 samples as the CEA-708 decoder writes them into a window.
std::set<char32_t> p16_characters()
{
    constexpr uint8_t kP16 = 0x18;
    constexpr uint8_t kDefineWindow0[] = {0x98, 0x20, 0x00, 0x00, 0x00, 0x03, 0x09}; // visible, 1 × 4
    std::set<char32_t> out;
    for (const char32_t c : kP16Samples) {
        std::vector<uint8_t> block(std::begin(kDefineWindow0), std::end(kDefineWindow0));
        block.insert(block.end(), {kP16, uint8_t(c >> 8), uint8_t(c & 0xFF)});
        if (const auto written = first_cell_of(block))
            out.insert(*written);
    }
    return out;
}

TEST(AppFonts, EveryCaptionCharacterHasAGlyphInBothCaptionFamilies)
{
    // The caption grids draw in the monospace family and cues in the
    // proportional one: no character of either standard may come out as a
    // missing-glyph box in either.
    const std::set<char32_t> s608 = cea608_characters();
    const std::set<char32_t> s708 = cea708_characters();
    ASSERT_TRUE(s608.contains(U'\u266A') && s608.contains(U'\u25A0')); // the tables were read
    ASSERT_TRUE(s708.contains(U'\u33C4') && s708.contains(U'\u250C') && s708.contains(U'\u00FF'));
    const std::set<char32_t> p16 = p16_characters();
    ASSERT_EQ(p16.size(), std::size(kP16Samples));
    std::set<char32_t> all = s608;
    all.insert(s708.begin(), s708.end());
    all.insert(p16.begin(), p16.end());
    for (char32_t c : all) {
        if (c == U' ' || c == U'\u00A0')
            continue;
        for (std::string_view family : {ui::kMonospaceFamily, ui::kProportionalFamily})
            EXPECT_TRUE(engine().has_glyph(family, c))
                << "U+" << std::hex << uint32_t(c) << " in \"" << family << "\"";
    }
}

} // namespace
} // namespace orv::app::overlay
