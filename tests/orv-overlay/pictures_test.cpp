// Burn-in pictures at 1920 x 1080 of decoded CEA-608 screens, CEA-708
// windows and styled cues over the guides. Each test checks the pixels that
// show placement and colour, and leaves its picture as a PNG file (see
// picture_file.h) for a person to look at.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orv-captions/cea608.h"
#include "orv-captions/cea708.h"
#include "orv-overlay/burn_in.h"
#include "picture_file.h"

namespace orv::overlay::raster {
namespace {

using captions::cea608::Cea608Decoder;
using test::overlay::ink;
using test::overlay::Pixel;
using test::overlay::pixel;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
// The 608 grid on this frame: cells of 36 x 57.6 from (384, 108).
constexpr double kX0 = 384, kY0 = 108, kCell = 36, kRow = 57.6;

/// CC1 byte pairs, written from CEA-608's code tables.
class Cc1 {
public:
    explicit Cc1(Cea608Decoder& decoder) : decoder_(decoder) {}

    void control(uint8_t first, uint8_t second) { feed(first, second); }
    /// Preamble address code: row 1..15, attribute code 0..15 (white,
    /// green, blue, cyan, red, yellow, magenta, italic in pairs; odd =
    /// underline) or an indent (0x10 + column / 4 × 2).
    void pac(int row, uint8_t attribute)
    {
        static constexpr uint8_t kFirst[16] = {0,    0x11, 0x11, 0x12, 0x12, 0x15, 0x15, 0x16,
                                               0x16, 0x17, 0x17, 0x10, 0x13, 0x13, 0x14, 0x14};
        static constexpr bool kLower[16] = {false, false, true, false, true,  false, true,  false,
                                            true,  false, true, false, false, true,  false, true};
        feed(kFirst[row], uint8_t((kLower[row] ? 0x60 : 0x40) | attribute));
    }
    /// Mid-row code: 0..13 colours with underline in the low bit, 14 italic,
    /// 15 italic underline.
    void mid_row(uint8_t code) { feed(0x11, uint8_t(0x20 | code)); }
    void special(uint8_t code) { feed(0x11, code); }
    void text(std::string_view s)
    {
        for (size_t i = 0; i < s.size(); i += 2)
            feed(uint8_t(s[i]), i + 1 < s.size() ? uint8_t(s[i + 1]) : 0);
    }

private:
    static uint8_t parity(uint8_t b) { return captions::cea608::has_odd_parity(b) ? b : uint8_t(b | 0x80); }
    void feed(uint8_t a, uint8_t b) { decoder_.feed(0, uint16_t(parity(a) | parity(b) << 8)); }
    Cea608Decoder& decoder_;
};

constexpr uint8_t kMisc = 0x14;
constexpr uint8_t kRCL = 0x20, kRU3 = 0x26, kCR = 0x2D, kENM = 0x2E, kEOC = 0x2F;

ShapeList frame_with_guides()
{
    ShapeList list;
    list.width = kWidth;
    list.height = kHeight;
    push_guides(list, 1, true);
    return list;
}

std::vector<uint8_t> draw_and_save(const ShapeList& list, const std::string& name)
{
    auto picture = rasterize(list, kWidth, kHeight);
    const auto path = test::overlay::picture_dir() / name;
    test::overlay::write_png(path, picture, kWidth, kHeight);
    std::printf("picture: %s\n", path.string().c_str());
    return picture;
}

Pixel at(const std::vector<uint8_t>& p, double x, double y)
{
    return pixel(p, kWidth, uint32_t(x), uint32_t(y));
}

/// Whether some pixel of a cell has exactly the colour (the glyph's core).
bool cell_has_colour(const std::vector<uint8_t>& p, int row, int column, Pixel colour)
{
    for (double y = kY0 + row * kRow; y < kY0 + (row + 1) * kRow; ++y) {
        for (double x = kX0 + column * kCell; x < kX0 + (column + 1) * kCell; ++x) {
            if (at(p, x, y) == colour)
                return true;
        }
    }
    return false;
}

TEST(BurnInPictures, PopOn608ScreenWithColoursItalicUnderlineAndSymbols)
{
    Cea608Decoder decoder;
    Cc1 cc(decoder);
    cc.control(kMisc, kRCL);
    cc.pac(13, 0x00); // white
    cc.text("Pop-on ");
    cc.mid_row(0x04); // blue
    cc.text("blue");
    cc.mid_row(0x08); // red
    cc.text(" red ");
    cc.mid_row(0x0E); // italic
    cc.text("italic");
    cc.pac(14, 0x0A); // yellow
    cc.special(0x37); // music note
    cc.text(" Yellow ");
    cc.mid_row(0x01); // white underline
    cc.text("under lined");
    cc.pac(15, 0x18); // indent 16
    cc.mid_row(0x02);
    cc.text("green ");
    cc.mid_row(0x06);
    cc.text("cyan ");
    cc.mid_row(0x0C);
    cc.text("ma");
    cc.control(kMisc, kEOC);
    const auto& screen = decoder.channels[0].displayed;
    ASSERT_EQ(screen[12][0].character, uint32_t('P'));

    ShapeList list = frame_with_guides();
    push_608_shapes(list, screen);
    const auto p = draw_and_save(list, "608-pop-on.png");

    // Row boxes are opaque black, half a cell beyond the text.
    EXPECT_EQ(at(p, kX0 - kCell / 4, kY0 + 12.5 * kRow), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(at(p, kX0 - kCell * 0.75, kY0 + 12.5 * kRow).a, 0);
    // Colours of the glyphs: "blue" from column 8, "red" 14, the note.
    EXPECT_TRUE(cell_has_colour(p, 12, 8, {64, 64, 255, 255}));
    EXPECT_TRUE(cell_has_colour(p, 12, 14, {255, 0, 0, 255}));
    EXPECT_TRUE(cell_has_colour(p, 13, 0, {255, 255, 0, 255}));
    EXPECT_TRUE(cell_has_colour(p, 14, 17, {0, 255, 0, 255}));
    EXPECT_TRUE(cell_has_colour(p, 14, 30, {255, 0, 255, 255}));
    // "under" is underlined below each letter's baseline; "Yellow" is not.
    auto underlined = [&](int column) {
        for (double y = kY0 + 13.8 * kRow; y < kY0 + 14 * kRow; ++y) {
            if (at(p, kX0 + (column + 0.5) * kCell, y) == Pixel{255, 255, 255, 255})
                return true;
        }
        return false;
    };
    EXPECT_TRUE(underlined(10));
    EXPECT_FALSE(underlined(3));
    // Guides stay visible where no caption covers them: the outer safe-area
    // line 1 pixel wide at 3.5 % from the left (x 66.7 to 67.7).
    const Pixel left = at(p, 66, 300);
    const Pixel right = at(p, 67, 300);
    EXPECT_NEAR(left.a + right.a, 255, 1);
    EXPECT_NEAR(right.g, 200.0 * right.a / 255, 1);
    EXPECT_EQ(right.b, right.a);
}

TEST(BurnInPictures, RollUp608ThreeRowsAtTheBottom)
{
    Cea608Decoder decoder;
    Cc1 cc(decoder);
    cc.control(kMisc, kRU3);
    cc.pac(15, 0x00);
    for (const char* line : {"first line rolls off", "second line", "third line", "fourth line, newest"}) {
        cc.control(kMisc, kCR);
        cc.text(line);
    }
    const auto& screen = decoder.channels[0].displayed;
    ShapeList list = frame_with_guides();
    push_608_shapes(list, screen);
    const auto p = draw_and_save(list, "608-roll-up.png");
    for (int row = 12; row < 15; ++row)
        EXPECT_EQ(at(p, kX0 + 2, kY0 + (row + 0.5) * kRow), (Pixel{0, 0, 0, 255})) << row;
    EXPECT_EQ(at(p, kX0 + 2, kY0 + 11.5 * kRow).a, 0);
    EXPECT_TRUE(cell_has_colour(p, 14, 0, {255, 255, 255, 255}));
}

captions::cea708::Cea708Window window(uint64_t rows, uint64_t columns,
                                      const std::vector<std::u32string>& text)
{
    captions::cea708::Cea708Window w;
    w.row_count = rows;
    w.column_count = columns;
    w.rows.assign(rows, std::vector<captions::cea708::Cea708Cell>(columns));
    for (size_t r = 0; r < text.size(); ++r) {
        for (size_t c = 0; c < text[r].size(); ++c)
            w.rows[r][c].character = uint32_t(text[r][c]);
    }
    w.visible = true;
    return w;
}

TEST(BurnInPictures, Windows708WithFillsPensAndJustification)
{
    // Bottom centre: white on black, centred, a music note from G0 0x7F.
    auto bottom = window(2, 32, {U"\u266A Centred caption \u266A", U"second row"});
    bottom.justify = 2;
    bottom.anchor_point = 7;
    bottom.relative = true;
    bottom.anchor_horizontal = 50;
    bottom.anchor_vertical = 100;
    // Top left: translucent blue fill, yellow italic text on no background.
    auto top = window(1, 20, {U"Italic yellow"});
    top.fill_opacity = 2;
    top.fill_b = 3;
    top.anchor_vertical = 0;
    top.anchor_horizontal = 0;
    for (auto& cell : top.rows[0]) {
        cell.pen = {1, 0, 0, 3, 3, 0, 3, 0, 0, 0};
    }
    // Right: magenta underlined on translucent green backgrounds, right
    // justified, with box drawing and the "cc" sign.
    auto right =
        window(3, 12, {U"\u250C\u2500\u2500\u2510", U"\u2502\u33C4 \u2502", U"\u2514\u2500\u2500\u2518"});
    right.justify = 1;
    right.anchor_point = 2;
    right.anchor_horizontal = 159;
    right.anchor_vertical = 20;
    right.fill_opacity = 3;
    for (auto& row : right.rows) {
        for (auto& cell : row)
            cell.pen = {0, 1, 0, 3, 0, 3, 2, 0, 2, 0};
    }
    ShapeList list = frame_with_guides();
    const captions::cea708::Cea708Window* windows[] = {&bottom, &top, &right};
    push_708_shapes(list, windows, false);
    const auto p = draw_and_save(list, "708-windows.png");

    // Top-left window: its translucent fill at the caption area's corner
    // (blue 255 at alpha 128, premultiplied).
    EXPECT_EQ(at(p, kX0 + 1, kY0 + 1), (Pixel{0, 0, 128, 128}));
    // Bottom window's last row ends on the caption area's bottom.
    EXPECT_EQ(at(p, 960, kY0 + 15 * kRow - 2).a, 255);
    EXPECT_EQ(at(p, 960, kY0 + 15 * kRow + 2).a, 0);
    // Right window: right-justified 4 columns end at the area's right edge;
    // cell backgrounds are translucent green.
    const double right_edge = kX0 + 32 * kCell;
    EXPECT_EQ(at(p, right_edge - 1, kY0 + 20.0 / 74 * 864 + 2), (Pixel{0, 85, 0, 128}));
    EXPECT_EQ(at(p, right_edge + 2, kY0 + 20.0 / 74 * 864 + 2).a, 0);
}

TEST(BurnInPictures, StyledCuesInTheDefaultAreaAndARegion)
{
    Rasteriser rasteriser;
    const FontSet& fonts = rasteriser.load_fonts();
    // The burn-in's own layout measures the lines.
    MeasureText measure = [&](const Text& text, float w, float h) {
        const TextLayout layout = layout_text(fonts, text, w, h);
        return TextSize{layout.block_width, float(layout.line_count()) * layout.line_height};
    };
    using captions::CueRun;
    auto run = [](std::string text, uint32_t colour = 0, bool italic = false, bool underline = false,
                  bool bold = false) {
        CueRun r;
        r.text = std::move(text);
        r.colour = colour;
        r.italic = italic;
        r.underline = underline;
        r.bold = bold;
        return r;
    };
    std::vector<captions::Cue> cues(3);
    cues[0].lines = {
        {run("Plain white, "), run("bold", 0, false, false, true), run(" and "), run("italic", 0, true)},
        {run("yellow underlined", CueRun::rgb(255, 255, 0), false, true)}};
    cues[1].lines = {{run("A second cue stacks above the first")}};
    cues[2].lines = {{run("Region at the top right, right-aligned", CueRun::rgb(0, 255, 255))},
                     {run("second line")}};
    cues[2].region = 0;
    cues[2].x = 0.5f, cues[2].y = 0.05f, cues[2].width = 0.45f, cues[2].height = 0.2f;
    cues[2].alignment = 2;
    std::vector<const captions::Cue*> active;
    for (const auto& cue : cues)
        active.push_back(&cue);

    ShapeList list = frame_with_guides();
    push_cue_shapes(list, active, measure);
    auto picture = rasteriser.rasterize(list, kWidth, kHeight);
    const auto path = test::overlay::picture_dir() / "cues.png";
    test::overlay::write_png(path, picture, kWidth, kHeight);
    std::printf("picture: %s\n", path.string().c_str());

    // The first cue's last box ends on the default area's bottom; boxes are
    // black at alpha 230.
    const auto* last_box = std::get_if<FilledRect>(&list.shapes[6 + 2]);
    ASSERT_NE(last_box, nullptr);
    EXPECT_NEAR(last_box->rect.y1 * kHeight, 0.9 * kHeight, 1e-3);
    EXPECT_EQ(pixel(picture, kWidth, uint32_t(last_box->rect.x0 * kWidth + 3), uint32_t(0.9 * kHeight - 2)),
              (Pixel{0, 0, 0, 230}));
    // The region cue's box ends on the region's right edge.
    const auto* region_box = std::get_if<FilledRect>(&list.shapes[6 + 6]);
    ASSERT_NE(region_box, nullptr);
    EXPECT_NEAR(region_box->rect.x1, 0.95, 1e-5);
    EXPECT_NEAR(region_box->rect.y0, 0.05, 1e-5);
    EXPECT_GT(ink(picture, kWidth, 960, 54, 1824, 270), 1000);
}

} // namespace
} // namespace orv::overlay::raster
