#include "orv-overlay/burn_in.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <thread>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include "embedded/fonts.h"
#include "lum-base/text.h"
#include "lum-base/unicode_space.h"
#include "orv-captions/cea608.h"
#include "orv-captions/cea708.h"
#include "picture_file.h"

namespace orv::overlay::raster {
namespace {

using test::overlay::ink;
using test::overlay::Pixel;
using test::overlay::pixel;

constexpr Rgba kWhite{255, 255, 255, 255};

ShapeList frame(uint32_t width, uint32_t height)
{
    ShapeList list;
    list.width = float(width);
    list.height = float(height);
    return list;
}

/// A rectangle given in pixels.
FilledRect pixel_rect(const ShapeList& list, float x0, float y0, float x1, float y1, Rgba colour,
                      float expand = 0)
{
    return {{x0 / list.width, y0 / list.height, x1 / list.width, y1 / list.height}, colour, expand};
}

Text one_run(std::string text, float size_px, float height, Point position, bool top_left = false)
{
    Text t;
    t.runs.push_back({std::move(text), kWhite, false, false, false});
    t.size = size_px / height;
    t.position = position;
    t.top_left = top_left;
    return t;
}

FontSet& fonts()
{
    static FontSet set;
    return set;
}

TEST(BurnIn, EmptyListsAndDegenerateSizes)
{
    const auto picture = rasterize(frame(1920, 1080), 1920, 1080);
    ASSERT_EQ(picture.size(), 8'294'400u);
    EXPECT_EQ(std::count(picture.begin(), picture.end(), 0), 8'294'400);
    EXPECT_EQ(rasterize(frame(1, 1), 0, 0), std::vector<uint8_t>(4, 0));

    // Too wide to draw into: an empty picture, not terabytes of zeros.
    ShapeList list = frame(1, 1);
    list.shapes.push_back(pixel_rect(list, 0, 0, 1, 1, kWhite));
    EXPECT_TRUE(rasterize(list, kMaxRasterWidth + 1, 1080).empty());
    EXPECT_TRUE(
        rasterize(list, std::numeric_limits<uint32_t>::max(), std::numeric_limits<uint32_t>::max()).empty());
}

TEST(BurnIn, CaptionBoxesMeetWithoutSeamsOrStripes)
{
    // Filled rectangles go to whole pixels: a box from 10.4 to 19.6 high
    // and 100.3 to 135.7 wide covers rows 10..19 and columns 100..135.
    ShapeList one = frame(200, 30);
    one.shapes.push_back(pixel_rect(one, 100.3f, 10.4f, 135.7f, 19.6f, kWhite));
    const auto p = rasterize(one, 200, 30);
    EXPECT_EQ(pixel(p, 200, 99, 15).a, 0);
    EXPECT_EQ(pixel(p, 200, 100, 15), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(pixel(p, 200, 135, 15).a, 255);
    EXPECT_EQ(pixel(p, 200, 136, 15).a, 0);
    EXPECT_EQ(pixel(p, 200, 120, 9).a, 0);
    EXPECT_EQ(pixel(p, 200, 120, 10).a, 255);
    EXPECT_EQ(pixel(p, 200, 120, 19).a, 255);
    EXPECT_EQ(pixel(p, 200, 120, 20).a, 0);
    EXPECT_NEAR(ink(p, 200, 0, 0, 200, 30), 36 * 10, 0.1);

    // Three stacked 608 rows, 57.6 pixels high on a 1080-line frame: the
    // black boxes leave no pixel row of video between them.
    captions::cea608::Cea608Grid screen;
    for (size_t row = 12; row < 15; ++row)
        screen[row][0].character = 'A';
    ShapeList rows = frame(1920, 1080);
    push_608_shapes(rows, screen);
    const auto r = rasterize(rows, 1920, 1080);
    constexpr uint32_t kBoxColumn = 370; // left of the glyphs, inside the boxes
    for (uint32_t y = 800; y < 970; ++y)
        ASSERT_EQ(pixel(r, 1920, kBoxColumn, y), (Pixel{0, 0, 0, 255})) << y;

    // A row of translucent 708 cell backgrounds, on the narrow and the wide
    // grid (cells of 36 and 36.57 pixels): one even alpha across the row,
    // with no doubled stripe where the widened cells overlap.
    for (const bool wide : {false, true}) {
        captions::cea708::Cea708Window window;
        window.row_count = 2;
        window.column_count = 30;
        window.rows.assign(2, captions::cea708::Cea708Row(30));
        for (auto& row : window.rows) {
            for (auto& cell : row) {
                cell.character = ' ';
                cell.pen.bg_opacity = 2;
                cell.pen.bg_g = 3;
            }
        }
        window.rows[0][0].character = 'x';
        window.fill_opacity = 3;
        ShapeList cells = frame(1920, 1080);
        const captions::cea708::Cea708Window* windows[] = {&window};
        push_708_shapes(cells, windows, wide);
        const auto c = rasterize(cells, 1920, 1080);
        const auto& first = std::get<FilledRect>(cells.shapes[0]);
        const auto& last = std::get<FilledRect>(cells.shapes.back());
        const uint32_t x0 = uint32_t(std::ceil(first.rect.x0 * 1920));
        const uint32_t x1 = uint32_t(last.rect.x1 * 1920);
        const uint32_t y_between = uint32_t(std::lround(last.rect.y0 * 1080));
        for (const uint32_t y : {y_between - 1, y_between, y_between + 10}) {
            for (uint32_t x = x0; x < x1; ++x)
                ASSERT_EQ(pixel(c, 1920, x, y), (Pixel{0, 128, 0, 128})) << wide << " " << x << "," << y;
        }
    }
}

TEST(BurnIn, BlendingIsSourceOverInPremultipliedAlpha)
{
    ShapeList list = frame(4, 1);
    list.shapes.push_back(pixel_rect(list, 0, 0, 2, 1, kWhite));
    list.shapes.push_back(pixel_rect(list, 1, 0, 3, 1, Rgba{255, 0, 0, 128}));
    const auto p = rasterize(list, 4, 1);
    EXPECT_EQ(pixel(p, 4, 0, 0), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(pixel(p, 4, 1, 0), (Pixel{255, 127, 127, 255}));
    EXPECT_EQ(pixel(p, 4, 2, 0), (Pixel{128, 0, 0, 128}));
    EXPECT_EQ(pixel(p, 4, 3, 0), (Pixel{0, 0, 0, 0}));
}

TEST(BurnIn, OutlinesAndLines)
{
    // A 1-wide outline on pixel centres is a 1-pixel line.
    ShapeList list = frame(64, 40);
    list.shapes.push_back(RectOutline{{10.5f / 64, 10.5f / 40, 50.5f / 64, 30.5f / 40}, 1, kWhite, false});
    // The programme outline lies outside the frame: not drawn in burn-in.
    push_program_outline(list);
    auto p = rasterize(list, 64, 40);
    for (uint32_t x = 10; x <= 50; ++x) {
        EXPECT_EQ(pixel(p, 64, x, 10).a, 255) << x;
        EXPECT_EQ(pixel(p, 64, x, 30).a, 255) << x;
    }
    EXPECT_EQ(pixel(p, 64, 10, 20).a, 255);
    EXPECT_EQ(pixel(p, 64, 50, 20).a, 255);
    EXPECT_EQ(pixel(p, 64, 11, 20).a, 0);
    EXPECT_EQ(pixel(p, 64, 9, 10).a, 0);
    EXPECT_EQ(pixel(p, 64, 30, 11).a, 0);
    EXPECT_NEAR(ink(p, 64, 0, 0, 64, 40), 2 * 41 + 2 * 19, 0.01);

    // Lines have butt caps: a horizontal one covers exactly its length; a
    // diagonal one covers its length times its width.
    ShapeList lines = frame(100, 100);
    lines.shapes.push_back(Line{{10.f / 100, 5.5f / 100}, {30.f / 100, 5.5f / 100}, 1, kWhite});
    lines.shapes.push_back(Line{{20.f / 100, 20.f / 100}, {80.f / 100, 80.f / 100}, 2, kWhite});
    p = rasterize(lines, 100, 100);
    EXPECT_EQ(pixel(p, 100, 9, 5).a, 0);
    EXPECT_EQ(pixel(p, 100, 10, 5).a, 255);
    EXPECT_EQ(pixel(p, 100, 29, 5).a, 255);
    EXPECT_EQ(pixel(p, 100, 30, 5).a, 0);
    EXPECT_EQ(pixel(p, 100, 20, 4).a, 0);
    EXPECT_NEAR(ink(p, 100, 0, 0, 100, 10), 20, 0.05);
    // FreeType's coverage tops out at 255/256 inside edges: 1 % slack.
    EXPECT_NEAR(ink(p, 100, 0, 10, 100, 100), std::hypot(60, 60) * 2, 0.01 * std::hypot(60, 60) * 2);

    // A guide line reaching far past the frame still draws its visible part.
    ShapeList far = frame(100, 100);
    far.shapes.push_back(Line{{-1e6f, 0.505f}, {1e6f, 0.505f}, 1, kWhite});
    p = rasterize(far, 100, 100);
    EXPECT_NEAR(ink(p, 100, 0, 0, 100, 100), 100, 0.05);
}

TEST(BurnIn, ShapesItCannotTakeAreSkippedOneByOne)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    ShapeList list = frame(20, 20);
    list.shapes.push_back(FilledRect{{nan, 0, 1, 1}, kWhite, 0});
    list.shapes.push_back(FilledRect{{0.5f, 0, 0.2f, 1}, kWhite, 0}); // inverted
    list.shapes.push_back(FilledRect{{0, 0, inf, 1}, kWhite, 0});
    list.shapes.push_back(RectOutline{{0, 0, nan, 1}, 1, kWhite, false});
    list.shapes.push_back(Line{{0, 0}, {nan, 1}, 1, kWhite});
    list.shapes.push_back(one_run("x", nan, 20, {0.5f, 0.5f}));
    Text far = one_run("W", 10, 20, {1e30f, 0.5f});
    list.shapes.push_back(far);
    list.shapes.push_back(pixel_rect(list, 5, 5, 10, 10, kWhite));
    const auto p = rasterize(list, 20, 20);
    EXPECT_NEAR(ink(p, 20, 0, 0, 20, 20), 25, 0.01);
}

TEST(BurnInText, ACentredCharacterSitsOnItsPositionAndBaseline)
{
    const float s = 46.08f;
    const Text text = one_run("H", s, 1080, {960.f / 1920, 540.f / 1080});
    const TextLayout layout = layout_text(fonts(), text, 1920, 1080);
    ASSERT_EQ(layout.line_count(), 1u);
    const FaceMetrics& m = fonts().metrics(FaceId::Regular);
    EXPECT_FLOAT_EQ(layout.line_height, s);
    // The size spans descender to ascender: ascent = s × 0.8005 ≈ 36.89.
    EXPECT_NEAR(layout.ascent, s * m.ascender / (m.ascender - m.descender), 1e-4);
    EXPECT_NEAR(layout.ascent, 36.89, 0.01);
    const PlacedGlyph& h = layout.glyphs.at(0);
    EXPECT_NEAR(layout.origin_x, 960 - h.advance / 2, 1e-3);
    EXPECT_NEAR(layout.origin_y, 540 - s / 2, 1e-3);

    // The drawn H: its ink is centred on the position horizontally, and its
    // flat bottom stands on the baseline.
    ShapeList list = frame(1920, 1080);
    list.shapes.push_back(text);
    const auto p = rasterize(list, 1920, 1080);
    double sum = 0, moment = 0;
    uint32_t lowest = 0;
    for (uint32_t y = 500; y < 580; ++y) {
        for (uint32_t x = 920; x < 1000; ++x) {
            const double a = pixel(p, 1920, x, y).a;
            sum += a;
            moment += a * (x + 0.5);
            if (a > 0)
                lowest = std::max(lowest, y);
        }
    }
    EXPECT_NEAR(moment / sum, 960, 0.5);
    const double baseline = layout.origin_y + layout.ascent;
    EXPECT_NEAR(lowest + 1, baseline, 1.0);
}

TEST(BurnInText, WrappingBreaksAfterTheLastSpaceOrBeforeTheOverflowingCharacter)
{
    // Three words at 50 px; the limit lets two words and a space fit.
    const float s = 50;
    Text probe = one_run("mmm", s, 1000, {0, 0}, true);
    const float word = layout_text(fonts(), probe, 1000, 1000).block_width;
    probe.runs[0].text = "mmm mmm";
    const float two = layout_text(fonts(), probe, 1000, 1000).block_width;

    Text text = one_run("mmm mmm mmm", s, 1000, {0, 0}, true);
    text.wrap_width = (two + 1) / 1000;
    TextLayout layout = layout_text(fonts(), text, 1000, 1000);
    ASSERT_EQ(layout.line_count(), 2u);
    EXPECT_EQ(layout.line(0).size(), 8u); // both words and both spaces
    EXPECT_TRUE(layout.line(0).back().whitespace);
    EXPECT_EQ(layout.line(1).size(), 3u);
    EXPECT_EQ(layout.line(1)[0].x, 0);
    EXPECT_NEAR(layout.block_width, two, 1e-3);

    // One word longer than the limit breaks before the character that
    // passes it, and again on the new line.
    text.runs[0].text = "mmmmmmm";
    text.wrap_width = (word + 1) / 1000;
    layout = layout_text(fonts(), text, 1000, 1000);
    ASSERT_EQ(layout.line_count(), 3u);
    EXPECT_EQ(layout.line(0).size(), 3u);
    EXPECT_EQ(layout.line(1).size(), 3u);
    EXPECT_EQ(layout.line(2).size(), 1u);

    // Without a wrap width only line feeds break; a final one adds an empty
    // line that counts when centring.
    Text feeds = one_run("mmm mmm mmm\n", s, 1000, {0.5f, 0.5f});
    layout = layout_text(fonts(), feeds, 1000, 1000);
    ASSERT_EQ(layout.line_count(), 2u);
    EXPECT_TRUE(layout.line(1).empty());
    EXPECT_NEAR(layout.origin_y, 500 - s, 1e-3);
}

/// Ink of the picture of `text` drawn top-left at (10, 10) in 200 x 100.
std::vector<uint8_t> draw(const Text& text)
{
    ShapeList list = frame(200, 100);
    list.shapes.push_back(text);
    return rasterize(list, 200, 100);
}

/// The ink-weighted mean x of rows [y0, y1).
double mean_x(const std::vector<uint8_t>& p, uint32_t y0, uint32_t y1)
{
    double sum = 0, moment = 0;
    for (uint32_t y = y0; y < y1; ++y) {
        for (uint32_t x = 0; x < 200; ++x) {
            sum += pixel(p, 200, x, y).a;
            moment += pixel(p, 200, x, y).a * (x + 0.5);
        }
    }
    return moment / sum;
}

TEST(BurnInText, ItalicSlantsBoldThickensUnderlineRunsOn)
{
    // "I" is upright: the ink of its top and bottom halves line up; italic
    // moves the top right by 0.2 px per px of height.
    Text upright = one_run("I", 60, 100, {0.1f, 0.1f}, true);
    const TextLayout layout = layout_text(fonts(), upright, 200, 100);
    const auto baseline = uint32_t(layout.origin_y + layout.ascent);
    const auto cap = uint32_t(baseline - 0.7 * 60 * 0.8);
    auto p = draw(upright);
    EXPECT_NEAR(mean_x(p, cap, (cap + baseline) / 2) - mean_x(p, (cap + baseline) / 2, baseline), 0, 0.3);
    Text italic = upright;
    italic.runs[0].italic = true;
    p = draw(italic);
    const double half = (baseline - cap) / 2.0;
    EXPECT_NEAR(mean_x(p, cap, (cap + baseline) / 2) - mean_x(p, (cap + baseline) / 2, baseline), 0.2 * half,
                0.5);

    // SemiBold: other outlines and advances, more ink.
    Text regular = one_run("Hamburg", 30, 100, {0.05f, 0.1f}, true);
    Text bold = regular;
    bold.runs[0].bold = true;
    const auto rl = layout_text(fonts(), regular, 200, 100);
    const auto bl = layout_text(fonts(), bold, 200, 100);
    EXPECT_EQ(bl.glyphs[0].glyph.face, FaceId::SemiBold);
    EXPECT_GT(bl.block_width, rl.block_width);
    EXPECT_GT(ink(draw(bold), 200, 0, 0, 200, 100), 1.15 * ink(draw(regular), 200, 0, 0, 200, 100));

    // Underline: one continuous bar under letters and spaces, 0.1 s below
    // the baseline and max(s / 16, 1) thick.
    Text under = one_run("a  b", 32, 100, {0.1f, 0.1f}, true);
    under.runs[0].underline = true;
    const auto ul = layout_text(fonts(), under, 200, 100);
    p = draw(under);
    const double top = ul.origin_y + ul.ascent + 3.2;
    const uint32_t row = uint32_t(top) + 1; // 2 px thick: this row is fully inside
    const uint32_t x0 = uint32_t(std::ceil(ul.origin_x));
    const uint32_t x1 = uint32_t(ul.origin_x + ul.glyphs.back().x + ul.glyphs.back().advance);
    for (uint32_t x = x0; x < x1; ++x)
        EXPECT_EQ(pixel(p, 200, x, row).a, 255) << x;
    EXPECT_EQ(pixel(p, 200, x1 + 1, row).a, 0);
    EXPECT_EQ(pixel(p, 200, (x0 + x1) / 2, row + 2).a, 0);
}

/// The code point that the CEA-708 decoder puts into the first cell of a
/// fresh window for one code of a service block; nothing when the cell
/// stays empty.
std::optional<char32_t> decoded_708(const std::vector<uint8_t>& code)
{
    using namespace captions::cea708;
    Cea708Decoder decoder;
    // DefineWindow 0, visible, 1 row of 4 columns, then the code.
    std::vector<uint8_t> data{0x98, 0x20, 0, 0, 0, 3, 0x09};
    data.insert(data.end(), code.begin(), code.end());
    std::vector<uint8_t> packet{uint8_t(0x00), uint8_t(1 << 5 | data.size())};
    packet.insert(packet.end(), data.begin(), data.end());
    packet[0] = uint8_t((packet.size() + 1) / 2);
    decode_packet(decoder, packet);
    const auto& cell = decoder.services[0].windows[0]->rows[0][0];
    if (cell.empty())
        return std::nullopt;
    return char32_t(cell.character);
}

/// The code points that the CEA-708 decoder puts into a window for every
/// code of G0, G1, G2 and G3.
std::set<char32_t> characters_708()
{
    std::set<char32_t> out;
    auto decode = [&](std::vector<uint8_t> code) {
        if (const auto c = decoded_708(code))
            out.insert(*c);
    };
    for (int c = 0x20; c <= 0x7F; ++c)
        decode({uint8_t(c)});
    for (int c = 0xA0; c <= 0xFF; ++c)
        decode({uint8_t(c)});
    for (int c = 0x20; c <= 0x7F; ++c)
        decode({0x10, uint8_t(c)}); // G2
    decode({0x10, 0xA0});           // G3: the "cc" sign
    return out;
}

/// Letters that 708 services send as 16-bit characters (CEA-708 C0 code
/// P16, 0x18): Persian and Arabic letters and digits, Hebrew, Devanagari,
/// Greek, Cyrillic, Chinese, Japanese and Korean.
constexpr char32_t kP16Samples[] = {
    0x067E, 0x0686, 0x0698, 0x06AF, 0x06A9, 0x06CC, 0x06F1, // Persian: pe, che, zhe, gaf, keheh, yeh, one
    0x0627, 0x0628, 0x0639, 0x0645, 0x0647, 0x0661,         // Arabic: alef, beh, ain, meem, heh, one
    0x05D0, 0x05E9,                                         // Hebrew
    0x0915, 0x093F,                                         // Devanagari
    0x03B1, 0x0416,                                         // Greek, Cyrillic
    0x65E5, 0x3042, 0xD55C,                                 // CJK, Hiragana, Hangul
};

/// The P16 samples as the decoder writes them.
std::vector<char32_t> p16_characters()
{
    std::vector<char32_t> out;
    for (const char32_t c : kP16Samples) {
        const auto decoded = decoded_708({0x18, uint8_t(c >> 8), uint8_t(c & 0xFF)});
        EXPECT_EQ(decoded, c) << "U+" << std::hex << uint32_t(c);
        if (decoded)
            out.push_back(*decoded);
    }
    return out;
}

std::set<char32_t> characters_608()
{
    using namespace captions::cea608;
    std::set<char32_t> out;
    for (int code = 0; code < 0x80; ++code) {
        for (auto table : {basic_character, special_character, extended_character_1, extended_character_2}) {
            if (const auto c = table(uint8_t(code)))
                out.insert(*c);
        }
    }
    return out;
}

TEST(BurnInText, EveryCaptionCharacterHasARealGlyph)
{
    std::set<char32_t> all = characters_608();
    const std::set<char32_t> more = characters_708();
    ASSERT_TRUE(more.contains(0x266A) && more.contains(0x33C4) && more.contains(0x2588));
    all.insert(more.begin(), more.end());
    ASSERT_GT(all.size(), 200u);

    Rasteriser rasteriser;
    for (const char32_t c : all) {
        for (const bool bold : {false, true}) {
            const GlyphRef glyph = fonts().glyph(c, bold);
            EXPECT_NE(glyph.id, 0) << "U+" << std::hex << uint32_t(c) << (bold ? " bold" : "");
            if (lum::is_unicode_space(c))
                continue;
            // And it draws ink, as a caption cell would.
            ShapeList list = frame(64, 64);
            Text text = one_run(lum::utf8(c), 48, 64, {0.5f, 0.5f});
            text.runs[0].bold = bold;
            list.shapes.push_back(text);
            const auto p = rasteriser.rasterize(list, 64, 64);
            EXPECT_GT(ink(p, 64, 0, 0, 64, 64), 4) << "U+" << std::hex << uint32_t(c);
        }
    }
    // The ones Inter lacks come from the fallback face.
    EXPECT_EQ(fonts().glyph(0x266A, false).face, FaceId::Fallback);
    EXPECT_FALSE(fonts().has_glyph(FaceId::Regular, 0x266A));
    EXPECT_EQ(fonts().glyph('A', false).face, FaceId::Regular);
}

TEST(BurnInText, SixteenBitCharactersOfTheFallbackScriptsHaveRealGlyphs)
{
    // What a Persian, Arabic, Hebrew, Hindi or CJK service sends through P16
    // goes to air as its letters, from the face of its script.
    const std::vector<char32_t> all = p16_characters();
    ASSERT_EQ(all.size(), std::size(kP16Samples));
    Rasteriser rasteriser;
    for (const char32_t c : all) {
        for (const bool bold : {false, true}) {
            const GlyphRef glyph = fonts().glyph(c, bold);
            EXPECT_NE(glyph.id, 0) << "U+" << std::hex << uint32_t(c) << (bold ? " bold" : "");
            ShapeList list = frame(64, 64);
            Text text = one_run(lum::utf8(c), 48, 64, {0.5f, 0.5f});
            text.runs[0].bold = bold;
            list.shapes.push_back(text);
            EXPECT_GT(ink(rasteriser.rasterize(list, 64, 64), 64, 0, 0, 64, 64), 4)
                << "U+" << std::hex << uint32_t(c);
        }
    }
    struct Case {
        char32_t c;
        FaceId face;
    };
    for (const Case& c :
         {Case{0x067E, FaceId::Arabic}, Case{0x06AF, FaceId::Arabic}, Case{0x05E9, FaceId::Hebrew},
          Case{0x0915, FaceId::Devanagari}, Case{0x65E5, FaceId::Fallback}})
        EXPECT_EQ(fonts().glyph(c.c, false).face, c.face) << "U+" << std::hex << uint32_t(c.c);
}

TEST(BurnInText, PersianLettersMatchFreeTypesOwnRenderingOfTheArabicFace)
{
    // Pe (U+067E) at 60 px: the ink that the burn-in puts down equals the
    // coverage of FreeType's own rendering of Noto Sans Arabic's glyph at
    // the same size, and is not the missing-glyph box.
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face;
    const auto bytes = embedded::fonts::notosansarabic_regular();
    ASSERT_EQ(FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), 0, &face), 0);
    const float s = 60;
    const double em = face_scale(fonts(), FaceId::Arabic, s) * face->units_per_EM;
    ASSERT_EQ(FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(em * 64)), 72, 72), 0);
    double theirs = 0;
    for (const char32_t c : {char32_t(0x067E), char32_t(0x0698)}) {
        SCOPED_TRACE(uint32_t(c));
        ASSERT_EQ(FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_NO_HINTING), 0);
        const FT_Bitmap& bitmap = face->glyph->bitmap;
        theirs = 0;
        for (unsigned y = 0; y < bitmap.rows; ++y)
            for (unsigned x = 0; x < bitmap.width; ++x)
                theirs += bitmap.buffer[y * unsigned(bitmap.pitch) + x] / 255.0;
        ASSERT_GT(theirs, 50);
        const auto ours = draw(one_run(lum::utf8(c), s, 100, {0.5f, 0.5f}));
        double covered = 0;
        for (size_t i = 3; i < ours.size(); i += 4)
            covered += ours[i] / 255.0;
        EXPECT_NEAR(covered, theirs, theirs * 0.03);
        EXPECT_NE(ours, draw(one_run("\u0E01", s, 100, {0.5f, 0.5f}))); // a Thai letter: the box
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

TEST(BurnInText, OtherMissingCharactersAreGlyphZeroOfTheRunsFace)
{
    // A Thai letter: no face has one, so the missing-glyph shape of Inter is
    // drawn, with its advance.
    for (const bool bold : {false, true}) {
        const GlyphRef glyph = fonts().glyph(0x0E01, bold);
        EXPECT_EQ(glyph, (GlyphRef{bold ? FaceId::SemiBold : FaceId::Regular, 0}));
        EXPECT_GT(fonts().advance(glyph), 0);
    }
    // Inter's private-use glyphs are not taken for characters.
    ASSERT_TRUE(fonts().has_glyph(FaceId::Regular, 0xE000));
    EXPECT_EQ(fonts().glyph(0xE000, false).id, 0);
    const auto missing = draw(one_run("\u0E01", 40, 100, {0.5f, 0.5f}));
    const auto private_use = draw(one_run("\uE000", 40, 100, {0.5f, 0.5f}));
    EXPECT_GT(ink(missing, 200, 0, 0, 200, 100), 10);
    EXPECT_EQ(missing, private_use);
}

TEST(BurnInText, GlyphsMatchFreeTypesOwnRenderingOfTheFace)
{
    // FreeType's own glyph rendering of Inter at the same pixel size, placed
    // at the same pen position: an independent path from font units to
    // pixels. Unhinted both; only sub-1/64-pixel rounding may differ.
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face;
    const auto bytes = embedded::fonts::inter_regular();
    ASSERT_EQ(FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), 0, &face), 0);

    const float s = 57.3f;
    const Text text = one_run("g", s, 100, {0.3f, 0.2f}, true);
    const TextLayout layout = layout_text(fonts(), text, 200, 100);
    const double pen_x = layout.origin_x;
    const double baseline = layout.origin_y + layout.ascent;
    const double em = face_scale(fonts(), FaceId::Regular, s) * face->units_per_EM;
    ASSERT_EQ(FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(em * 64)), 72, 72), 0);
    // Sub-pixel pen offset as FreeType's translation.
    FT_Vector delta{FT_Pos(std::lround((pen_x - std::floor(pen_x)) * 64)),
                    FT_Pos(std::lround((std::ceil(baseline) - baseline) * 64))};
    FT_Set_Transform(face, nullptr, &delta);
    ASSERT_EQ(FT_Load_Char(face, 'g', FT_LOAD_RENDER | FT_LOAD_NO_HINTING), 0);
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    const int left = int(std::floor(pen_x)) + face->glyph->bitmap_left;
    const int top = int(std::ceil(baseline)) - face->glyph->bitmap_top;

    const auto p = draw(text);
    int worst = 0;
    double theirs = 0;
    for (int y = 0; y < int(bitmap.rows); ++y) {
        for (int x = 0; x < int(bitmap.width); ++x) {
            const int expected = bitmap.buffer[y * bitmap.pitch + x];
            theirs += expected / 255.0;
            const int ours = pixel(p, 200, uint32_t(left + x), uint32_t(top + y)).a;
            worst = std::max(worst, std::abs(ours - expected));
        }
    }
    EXPECT_LE(worst, 24);
    EXPECT_NEAR(ink(p, 200, 0, 0, 200, 100), theirs, 0.01 * theirs);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

/// The picture of one glyph `size` px high centred at (x, y) in pixels.
std::vector<uint8_t> glyph_at(const std::string& text, float size, double x, double y, uint32_t w, uint32_t h)
{
    ShapeList list = frame(w, h);
    list.shapes.push_back(one_run(text, size, float(h), {float(x / w), float(y / h)}));
    return rasterize(list, w, h);
}

TEST(BurnInText, GlyphsCutByThePictureEdgeKeepTheirVisiblePart)
{
    // The same glyph moved by whole pixels has the same coverage, so a copy
    // that hangs over the left or top edge shows exactly the part of the
    // whole one that stays inside. Small glyphs go through the kept masks,
    // large ones straight into the picture; both are checked.
    for (const float size : {40.0f, 900.0f}) {
        const uint32_t w = size < 100 ? 120 : 1400, h = size < 100 ? 100 : 1100;
        const double x = w / 2.0 + 0.3, y = h / 2.0 + 0.7;
        const uint32_t dx = uint32_t(size * 0.15), dy = uint32_t(size * 0.1);
        const auto whole = glyph_at("W", size, x, y, w, h);
        const auto cut = glyph_at("W", size, x - w / 2.0 - dx, y - h / 2.0 - dy, w, h);
        ASSERT_GT(ink(cut, w, 0, 0, w, h), 10) << size;
        int differences = 0;
        for (uint32_t py = 0; py + h / 2 + dy < h; ++py) {
            for (uint32_t px = 0; px + w / 2 + dx < w; ++px)
                differences += pixel(cut, w, px, py) != pixel(whole, w, px + w / 2 + dx, py + h / 2 + dy);
        }
        EXPECT_EQ(differences, 0) << size;
    }
}

TEST(BurnInText, TheOutlineCollectorKeepsExplicitStartsAndClosesContours)
{
    OutlineCollector c;
    c.close(); // nothing open: nothing appended
    c.move_to(1, 2);
    c.line_to(5, 2);
    c.quad_to(6, 3, 5, 4);
    c.curve_to(4, 5, 3, 5, 2, 4);
    c.close();
    c.close();
    const auto& s = c.segments();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].kind, OutlineSegment::Kind::Line);
    EXPECT_EQ((std::array{s[0].x0, s[0].y0, s[0].end_x(), s[0].end_y()}), (std::array{1.f, 2.f, 5.f, 2.f}));
    EXPECT_EQ(s[1].kind, OutlineSegment::Kind::Quadratic);
    EXPECT_EQ((std::array{s[1].x0, s[1].x1, s[1].y1, s[1].end_x(), s[1].end_y()}),
              (std::array{5.f, 6.f, 3.f, 5.f, 4.f}));
    EXPECT_EQ(s[2].kind, OutlineSegment::Kind::Cubic);
    EXPECT_EQ((std::array{s[2].x0, s[2].y0, s[2].x2, s[2].y2, s[2].end_x(), s[2].end_y()}),
              (std::array{5.f, 4.f, 3.f, 5.f, 2.f, 4.f}));
    // The closing line goes back to the contour's start.
    EXPECT_EQ((std::array{s[3].x0, s[3].y0, s[3].end_x(), s[3].end_y()}), (std::array{2.f, 4.f, 1.f, 2.f}));
}

TEST(BurnIn, ThreadsDrawTheSamePictureEachWithItsOwnFaces)
{
    ShapeList list = frame(640, 360);
    captions::cea608::Cea608Grid grid{};
    for (size_t c = 0; c < 32; ++c)
        grid[14][c] = {uint32_t(U'A' + c % 26), uint8_t(c % 2), uint8_t(c % 3 == 0), uint8_t(c % 8), 0};
    push_608_shapes(list, grid);
    const auto expected = rasterize(list, 640, 360);
    std::vector<std::vector<uint8_t>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&] { result = rasterize(list, 640, 360); });
    for (auto& t : threads)
        t.join();
    for (const auto& result : results)
        EXPECT_EQ(result, expected);
    EXPECT_GT(ink(expected, 640, 0, 0, 640, 360), 1000);
}

// The engine draws each changed overlay into the picture its rasteriser
// drew the last one into, clearing only the columns noted on each row:
// whatever was drawn before, the result must be a fresh picture's, and no
// ink may lie outside a row's noted columns.
TEST(BurnIn, DrawingAgainIntoTheKeptPictureGivesAFreshPicture)
{
    const uint32_t w = 960, h = 540;
    auto screen = [&](char32_t first, size_t rows, bool guides) {
        ShapeList list = frame(w, h);
        if (guides)
            push_guides(list, 1, true);
        captions::cea608::Cea608Grid grid{};
        for (size_t r = 15 - rows; r < 15; ++r)
            for (size_t c = 0; c < 32; ++c)
                grid[r][c] = {uint32_t(first + (r * 5 + c) % 26), uint8_t(r % 2), uint8_t(c % 3 == 0),
                              uint8_t((r + c) % 7), 0};
        push_608_shapes(list, grid);
        return list;
    };
    ShapeList lines = frame(w, h); // paths straight into the picture, not through masks
    lines.shapes.push_back(Line{{0.1f, 0.9f}, {0.9f, 0.2f}, 3.5f, {200, 40, 90, 160}});
    lines.shapes.push_back(one_run("Wg", 400, float(h), {0.5f, 0.5f}));
    const ShapeList lists[] = {screen(U'A', 15, true), screen(U'a', 2, false), lines, frame(w, h),
                               screen(U'K', 4, true),  screen(U'A', 15, true), lines};
    Rasteriser kept;
    for (size_t i = 0; i < std::size(lists); ++i) {
        const Raster& raster = kept.draw(lists[i], w, h);
        const std::vector<uint8_t> fresh = Rasteriser().rasterize(lists[i], w, h);
        ASSERT_EQ(raster.width, w);
        ASSERT_EQ(raster.height, h);
        ASSERT_EQ(raster.rows.size(), size_t(h));
        EXPECT_TRUE(raster.pixels == fresh) << "list " << i;
        size_t outside = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                outside += pixel(raster.pixels, w, x, y).a != 0 &&
                           (x < raster.rows[y].begin || x >= raster.rows[y].end);
        EXPECT_EQ(outside, 0u) << "list " << i;
    }
    // Drawn in bands of rows by threads at once, each band with faces of
    // its own, the picture is the same, whatever the band edges cut: glyph
    // masks, paths filled straight into the picture, boxes and underlines.
    Rasteriser banded;
    for (const uint32_t bands : {3u, 7u, 16u}) {
        for (size_t i = 0; i < std::size(lists); ++i) {
            banded.begin(w, h);
            std::vector<std::thread> threads;
            for (uint32_t band = 0; band < bands; ++band)
                threads.emplace_back(
                    [&, band] { banded.draw_rows(lists[i], h * band / bands, h * (band + 1) / bands); });
            for (auto& t : threads)
                t.join();
            EXPECT_TRUE(banded.raster().pixels == Rasteriser().rasterize(lists[i], w, h))
                << "list " << i << " in " << bands << " bands";
        }
    }
    EXPECT_GT(ink(kept.draw(lists[0], w, h).pixels, w, 0, 0, w, h), 10000);
    EXPECT_EQ(kept.draw(lists[0], kMaxRasterWidth + 1, 1).pixels.size(), 0u);
    // A new size starts afresh.
    EXPECT_TRUE(kept.draw(lists[2], 320, 180).pixels == Rasteriser().rasterize(lists[2], 320, 180));
}

// A band one row high puts a band edge under every row: whatever reaches
// across an edge by a fraction of a pixel (a glyph's anti-aliased rim, an
// underline a pixel thick under text smaller than a pixel, a fallback
// face's glyph, an italic overhang) must be drawn by the band it reaches
// into, and by no other.
TEST(BurnIn, EveryBandEdgeCutsTheSameAsTheWholePicture)
{
    const uint32_t w = 160, h = 40;
    auto text = [&](std::string chars, float size_px, float y, bool italic, bool underline) {
        ShapeList list = frame(w, h);
        Text t = one_run(std::move(chars), size_px, float(h), {0.02f, y / float(h)}, true);
        t.runs[0].italic = italic;
        t.runs[0].underline = underline;
        list.shapes.push_back(std::move(t));
        return list;
    };
    Rasteriser banded;
    size_t lists = 0;
    for (int step = 0; step < 96; ++step) {
        const float y = 6.0f + float(step) / 32;
        for (const ShapeList& list : {text("ag_ x", 0.6f, y + 20, false, true),
                                      text("\u00c1\u00c7g\u266a\u00e9", 13.0f, y, true, true),
                                      text("Wg|", 29.0f, y - 4, false, false)}) {
            banded.begin(w, h);
            for (uint32_t row = 0; row < h; ++row)
                banded.draw_rows(list, row, row + 1);
            const std::vector<uint8_t> whole = Rasteriser().rasterize(list, w, h);
            ASSERT_TRUE(banded.raster().pixels == whole) << "list " << lists << " at " << y;
            EXPECT_GT(ink(whole, w, 0, 0, w, h), 0);
            ++lists;
        }
    }
}

} // namespace
} // namespace orv::overlay::raster
