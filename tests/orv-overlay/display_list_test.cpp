#include "orv-overlay/display_list.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orv::overlay::raster {
namespace {

using captions::Cue;
using captions::CueRun;
using captions::cea608::Cea608Cell;
using captions::cea608::Cea608Grid;
using captions::cea708::Cea708Cell;
using captions::cea708::Cea708Window;

ShapeList frame(float width, float height)
{
    ShapeList list;
    list.width = width;
    list.height = height;
    return list;
}

/// A rectangle of a shape back in frame units.
struct Frame {
    float x0, y0, x1, y1;
};

Frame in_frame(const ShapeList& list, const Rect& r)
{
    return {r.x0 * list.width, r.y0 * list.height, r.x1 * list.width, r.y1 * list.height};
}

template <typename T>
std::vector<T> all(const ShapeList& list)
{
    std::vector<T> out;
    for (const Shape& shape : list.shapes) {
        if (const T* s = std::get_if<T>(&shape))
            out.push_back(*s);
    }
    return out;
}

void put(Cea608Grid& grid, size_t row, size_t column, std::u32string_view text, uint8_t colour = 0)
{
    for (char32_t c : text) {
        if (c != U'.')
            grid[row][column] = Cea608Cell{uint32_t(c), 0, 0, colour, 0};
        ++column;
    }
}

TEST(Overlay608, GeometryOnA169FrameAndTheBoxesAroundRunsOfCells)
{
    // 1920 x 1080: the 4:3 area is 1440 wide; the caption area 1152 x 864
    // from (384, 108); cells 36 x 57.6; glyphs 46.08 (0.8 x 57.6 < 36 / 0.6).
    ShapeList list = frame(1920, 1080);
    Cea608Grid grid{};
    put(grid, 14, 2, U"AB..CD");
    put(grid, 0, 0, U"  ");
    push_608_shapes(list, grid);

    const auto boxes = all<FilledRect>(list);
    ASSERT_EQ(boxes.size(), 3u);
    // Row 0 holds only spaces: its box, and no glyph.
    const Frame spaces = in_frame(list, boxes[0].rect);
    EXPECT_NEAR(spaces.x0, 384 - 18, 1e-3);
    EXPECT_NEAR(spaces.x1, 384 + 2 * 36 + 18, 1e-3);
    EXPECT_NEAR(spaces.y0, 108, 1e-3);
    EXPECT_NEAR(spaces.y1, 108 + 57.6, 1e-3);
    // Row 14: A B, two empty cells, C D: two boxes reaching half a cell out.
    const Frame ab = in_frame(list, boxes[1].rect);
    const Frame cd = in_frame(list, boxes[2].rect);
    EXPECT_NEAR(ab.x0, 384 + 2 * 36 - 18, 1e-3);
    EXPECT_NEAR(ab.x1, 384 + 4 * 36 + 18, 1e-3);
    EXPECT_NEAR(cd.x0, 384 + 6 * 36 - 18, 1e-3);
    EXPECT_NEAR(ab.y0, 108 + 14 * 57.6, 1e-2);
    EXPECT_NEAR(ab.y1, 972, 1e-2);
    EXPECT_EQ(boxes[1].colour, (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(boxes[1].expand, 0);

    const auto glyphs = all<Text>(list);
    ASSERT_EQ(glyphs.size(), 4u);
    EXPECT_EQ(glyphs[0].runs.at(0).text, "A");
    EXPECT_NEAR(glyphs[0].position.x * 1920, 384 + 2 * 36 + 18, 1e-3);
    EXPECT_NEAR(glyphs[0].position.y * 1080, 108 + 14.5 * 57.6, 1e-2);
    EXPECT_NEAR(glyphs[0].size * 1080, 46.08, 1e-3);
    EXPECT_FALSE(glyphs[0].top_left);
    EXPECT_FALSE(glyphs[0].proportional);
    EXPECT_FALSE(glyphs[0].wrap_width);

    // The same row with spaces instead of the empty cells: one box.
    ShapeList joined = frame(1920, 1080);
    Cea608Grid spaced{};
    put(spaced, 14, 2, U"AB  CD");
    push_608_shapes(joined, spaced);
    EXPECT_EQ(all<FilledRect>(joined).size(), 1u);
    EXPECT_EQ(all<Text>(joined).size(), 4u);
}

TEST(Overlay608, NarrowFramesUseTheirFullWidthAndCellStylesCarryOver)
{
    ShapeList list = frame(1000, 1080);
    Cea608Grid grid{};
    grid[3][31] = Cea608Cell{0x266A, 1, 1, captions::cea608::kBlue, 0};
    push_608_shapes(list, grid);
    const auto glyphs = all<Text>(list);
    ASSERT_EQ(glyphs.size(), 1u);
    // Caption area 800 wide from x 100: cells of 25; glyph min(46.08, 41.67).
    EXPECT_NEAR(glyphs[0].position.x * 1000, 100 + 31.5 * 25, 1e-3);
    EXPECT_NEAR(glyphs[0].size * 1080, 25 / 0.6, 1e-3);
    const TextRun& run = glyphs[0].runs.at(0);
    EXPECT_EQ(run.text, "\u266A");
    EXPECT_EQ(run.colour, (Rgba{64, 64, 255, 255}));
    EXPECT_TRUE(run.italic);
    EXPECT_TRUE(run.underline);
    EXPECT_FALSE(run.bold);

    ShapeList empty = frame(1920, 1080);
    push_608_shapes(empty, Cea608Grid{});
    EXPECT_TRUE(empty.shapes.empty());
}

Cea708Window window_708(uint64_t rows, uint64_t columns)
{
    Cea708Window w;
    w.row_count = rows;
    w.column_count = columns;
    w.rows.assign(rows, std::vector<Cea708Cell>(columns));
    w.visible = true;
    return w;
}

void put(Cea708Window& w, size_t row, size_t column, std::u32string_view text)
{
    for (char32_t c : text)
        w.rows[row][column++].character = uint32_t(c);
}

std::vector<Shape> shapes_708(float width, float height, const Cea708Window& w, bool wide = false)
{
    ShapeList list = frame(width, height);
    const Cea708Window* windows[] = {&w};
    push_708_shapes(list, windows, wide);
    return list.shapes;
}

TEST(Overlay708, AnchorsPlaceTheWindowAndTheFrameLimitsIt)
{
    // 4:3 frame 1440 x 1080: caption area 1152 x 864 from (144, 108).
    Cea708Window w = window_708(2, 10);
    put(w, 1, 0, U"Hi");
    w.anchor_point = 8;
    w.anchor_horizontal = 159;
    w.anchor_vertical = 74;
    w.fill_r = 3;
    w.fill_opacity = 2;
    auto shapes = shapes_708(1440, 1080, w);
    ASSERT_GE(shapes.size(), 1u);
    const auto fill = std::get<FilledRect>(shapes[0]);
    EXPECT_NEAR(fill.rect.x1 * 1440, 144 + 1152, 1e-2);
    EXPECT_NEAR(fill.rect.y1 * 1080, 108 + 864, 1e-2);
    EXPECT_NEAR((fill.rect.x1 - fill.rect.x0) * 1440, 10 * 36, 1e-2);
    EXPECT_EQ(fill.colour, (Rgba{255, 0, 0, 128}));
    EXPECT_EQ(fill.expand, 0);

    // Relative anchors are percentages, capped at 100.
    w.relative = true;
    w.anchor_point = 0;
    w.anchor_horizontal = 50;
    w.anchor_vertical = 120;
    shapes = shapes_708(1440, 1080, w);
    const auto relative = std::get<FilledRect>(shapes[0]);
    EXPECT_NEAR(relative.rect.x0 * 1440, 144 + 576, 1e-2);
    // Top at the area's bottom would push the window out: it moves up.
    EXPECT_NEAR(relative.rect.y1 * 1080, 1080, 1e-2);

    // A window wider than the frame gets both corrections, not a pin to the
    // left edge: 42 columns of 36 = 1512 > 1440.
    Cea708Window wide = window_708(1, 42);
    put(wide, 0, 0, U"x");
    wide.anchor_horizontal = 0;
    shapes = shapes_708(1440, 1080, wide);
    const auto over = std::get<FilledRect>(shapes[0]);
    // left = 144, right = 1656: shift = (1440 - 1656) + 0 = -216, left -72.
    EXPECT_NEAR(over.rect.x0 * 1440, -72, 1e-2);
}

TEST(Overlay708, JustificationBackgroundsAndTransparentParts)
{
    Cea708Window w = window_708(1, 32);
    put(w, 0, 0, U"abc");
    w.justify = 2;
    w.fill_opacity = 3;
    w.rows[0][1].pen.bg_opacity = 3;
    w.rows[0][2].pen.fg_opacity = 3;
    w.rows[0][0].pen.fg_r = 3;
    w.rows[0][0].pen.fg_g = 3;
    w.rows[0][0].pen.fg_b = 0;
    w.rows[0][0].pen.fg_opacity = 1;
    const auto shapes = shapes_708(1440, 1080, w);
    // No window fill; cell 0: background + glyph; cell 1: glyph only;
    // cell 2: background only.
    ASSERT_EQ(shapes.size(), 4u);
    const auto bg = std::get<FilledRect>(shapes[0]);
    EXPECT_EQ(bg.expand, 0.5f);
    EXPECT_EQ(bg.colour, (Rgba{0, 0, 0, 255}));
    // Centre justification of three cells in 32 columns starts at 14.5.
    EXPECT_NEAR(bg.rect.x0 * 1440 - 144, 14.5 * 36, 1e-2);
    const auto first = std::get<Text>(shapes[1]);
    EXPECT_EQ(first.runs[0].colour, (Rgba{255, 255, 0, 255}));
    EXPECT_NEAR(first.position.x * 1440 - 144, 15 * 36, 1e-2);
    EXPECT_EQ(std::get<Text>(shapes[2]).runs[0].text, "b");
    EXPECT_TRUE(std::holds_alternative<FilledRect>(shapes[3]));

    // Right justification ends the text in the last column.
    w.justify = 1;
    const auto right = std::get<FilledRect>(shapes_708(1440, 1080, w)[0]);
    EXPECT_NEAR(right.rect.x0 * 1440 - 144, 29 * 36, 1e-2);

    // A window of spaces draws nothing at all, fill included.
    Cea708Window blank = window_708(2, 4);
    put(blank, 0, 0, U"    ");
    EXPECT_TRUE(shapes_708(1440, 1080, blank).empty());
}

TEST(Overlay708, TheWideGrid)
{
    Cea708Window w = window_708(1, 20);
    EXPECT_FALSE(needs_wide_grid(w));
    w.anchor_horizontal = 160;
    EXPECT_TRUE(needs_wide_grid(w));
    w.relative = true;
    EXPECT_FALSE(needs_wide_grid(w));
    EXPECT_TRUE(needs_wide_grid(window_708(1, 33)));
    Cea708Window long_row = window_708(1, 20);
    long_row.rows[0].resize(40);
    EXPECT_FALSE(needs_wide_grid(long_row));
    long_row.rows[0][32].character = 'x';
    EXPECT_TRUE(needs_wide_grid(long_row));

    // Wide: 42 columns across the whole 1920-wide frame's caption area.
    Cea708Window text = window_708(1, 42);
    put(text, 0, 41, U"z");
    text.fill_opacity = 3;
    const auto shapes = shapes_708(1920, 1080, text, true);
    const auto glyph = std::get<Text>(shapes.at(1));
    const float cw = 0.8f * 1920 / 42;
    EXPECT_NEAR(glyph.position.x * 1920, 192 + 41.5 * cw, 1e-2);
    EXPECT_NEAR(glyph.size * 1080, std::min(0.8f * 57.6f, cw / 0.6f), 1e-3);
}

CueRun run(std::string text, uint32_t colour = 0)
{
    CueRun r;
    r.text = std::move(text);
    r.colour = colour;
    return r;
}

/// Each character is 10 units wide, each line 20 high.
TextSize fixed_measure(const Text& text, float, float)
{
    size_t n = 0;
    for (const TextRun& r : text.runs)
        n += r.text.size();
    return {float(n) * 10, 20};
}

std::vector<const Cue*> pointers(const std::vector<Cue>& cues)
{
    std::vector<const Cue*> out;
    for (const Cue& cue : cues)
        out.push_back(&cue);
    return out;
}

TEST(OverlayCues, LinesBoxesAndStacking)
{
    // 1800 x 1080: fs = 60, sides 18, above/below 4.8.
    std::vector<Cue> cues(2);
    cues[0].lines = {{run("four")}, {run("eight ch", CueRun::rgb(255, 255, 0))}};
    cues[1].lines = {{run("ab")}};
    ShapeList list = frame(1800, 1080);
    push_cue_shapes(list, pointers(cues), fixed_measure);
    ASSERT_EQ(list.shapes.size(), 6u);

    const auto box0 = in_frame(list, std::get<FilledRect>(list.shapes[0]).rect);
    const auto text0 = std::get<Text>(list.shapes[1]);
    const auto box1 = in_frame(list, std::get<FilledRect>(list.shapes[2]).rect);
    const auto text1 = std::get<Text>(list.shapes[3]);
    const auto box2 = in_frame(list, std::get<FilledRect>(list.shapes[4]).rect);
    // Line boxes: text + 36 wide, 20 + 9.6 high; the block is centred
    // (default block alignment) and each line centred in it.
    EXPECT_NEAR(box0.x1 - box0.x0, 40 + 36, 1e-3);
    EXPECT_NEAR(box0.y1 - box0.y0, 29.6, 1e-3);
    EXPECT_NEAR((box0.x0 + box0.x1) / 2, 900, 1e-3);
    EXPECT_NEAR(box1.x1 - box1.x0, 80 + 36, 1e-3);
    // Bottom-aligned in the default area (ends at 0.9 H = 972): the first
    // cue's block is 59.2 high; the second cue sits right above it.
    EXPECT_NEAR(box1.y1, 972, 1e-3);
    EXPECT_NEAR(box0.y0, 972 - 59.2, 1e-3);
    EXPECT_NEAR(box2.y1, box0.y0, 1e-3);
    EXPECT_EQ(std::get<FilledRect>(list.shapes[0]).colour, (Rgba{0, 0, 0, 230}));
    // Text: top-left inside the box, proportional, wrap inside the area.
    EXPECT_NEAR(text0.position.x * 1800, box0.x0 + 18, 1e-3);
    EXPECT_NEAR(text0.position.y * 1080, box0.y0 + 4.8, 1e-3);
    EXPECT_TRUE(text0.top_left);
    EXPECT_TRUE(text0.proportional);
    EXPECT_NEAR(*text0.wrap_width * 1800, 1440 - 36, 1e-2);
    EXPECT_NEAR(text0.size * 1080, 60, 1e-3);
    EXPECT_EQ(text0.runs[0].colour, (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(text1.runs[0].colour, (Rgba{255, 255, 0, 255}));

    // Top-aligned cues stack downwards.
    cues[0].vertical = cues[1].vertical = 0;
    cues[0].horizontal = 0;
    ShapeList top = frame(1800, 1080);
    push_cue_shapes(top, pointers(cues), fixed_measure);
    const auto first = in_frame(top, std::get<FilledRect>(top.shapes[0]).rect);
    const auto second = in_frame(top, std::get<FilledRect>(top.shapes[4]).rect);
    EXPECT_NEAR(first.y0, 108, 1e-3);
    // The block starts at the area's left; the shorter line is centred in it.
    EXPECT_NEAR(first.x0, 180 + (116 - 76) / 2, 1e-3);
    EXPECT_NEAR(second.y0, 108 + 59.2, 1e-3);

    ShapeList none = frame(1800, 1080);
    push_cue_shapes(none, {}, fixed_measure);
    EXPECT_TRUE(none.shapes.empty());
}

TEST(OverlayCues, RegionsAndBlocksTallerThanTheirSpace)
{
    // A region in the lower half, too short for two lines: the block's
    // bottom sits on the region's bottom edge.
    Cue cue;
    cue.lines = {{run("one")}, {run("two")}};
    cue.region = 0; // top alignment inside the region
    cue.x = 0.1f, cue.y = 0.8f, cue.width = 0.5f, cue.height = 0.02f;
    cue.alignment = 2;
    ShapeList list = frame(1000, 1000);
    push_cue_shapes(list, std::vector<const Cue*>{&cue}, fixed_measure);
    // fs = 55.56: line boxes 20 + 8.89 high.
    const auto last = in_frame(list, std::get<FilledRect>(list.shapes[2]).rect);
    EXPECT_NEAR(last.y1, 820, 1e-2);
    // Right-aligned in the region: the box ends at the region's right edge.
    EXPECT_NEAR(last.x1, 600, 1e-2);

    // A block taller than the frame starts at the top.
    Cue tall;
    for (int i = 0; i < 60; ++i)
        tall.lines.push_back({run("x")});
    ShapeList big = frame(1000, 1000);
    push_cue_shapes(big, std::vector<const Cue*>{&tall}, fixed_measure);
    EXPECT_NEAR(std::get<FilledRect>(big.shapes[0]).rect.y0, 0, 1e-6);
}

TEST(OverlayGuides, SafeAreasCrossAndCentreCut)
{
    ShapeList list = frame(1920, 1080);
    push_guides(list, 2, true);
    ASSERT_EQ(list.shapes.size(), 6u);
    const auto outer = std::get<RectOutline>(list.shapes[0]);
    const auto inner = std::get<RectOutline>(list.shapes[1]);
    EXPECT_NEAR(outer.rect.x0, 0.05, 1e-6);
    EXPECT_NEAR(inner.rect.y1, 0.9, 1e-6);
    EXPECT_EQ(outer.colour, (Rgba{0, 200, 255, 255}));
    EXPECT_EQ(inner.colour, (Rgba{255, 210, 0, 255}));
    EXPECT_FALSE(outer.outside);
    const auto arm = std::get<Line>(list.shapes[2]);
    EXPECT_NEAR((arm.to.x - arm.from.x) * 1920, 0.04 * 1080, 1e-3);
    const auto cut = std::get<Line>(list.shapes[4]);
    EXPECT_NEAR(cut.from.x * 1920, 960 - 720, 1e-3);
    EXPECT_EQ(cut.colour, (Rgba{255, 80, 80, 255}));

    ShapeList st2046 = frame(1920, 1080);
    push_guides(st2046, 1, false);
    ASSERT_EQ(st2046.shapes.size(), 4u);
    EXPECT_NEAR(std::get<RectOutline>(st2046.shapes[0]).rect.x0, 0.035, 1e-6);

    ShapeList cut_only = frame(1920, 1080);
    push_guides(cut_only, 0, true);
    EXPECT_EQ(all<Line>(cut_only).size(), 2u);
    EXPECT_EQ(cut_only.shapes.size(), 2u);
    ShapeList four_three = frame(1440, 1080);
    push_guides(four_three, 0, true);
    EXPECT_TRUE(four_three.shapes.empty());

    ShapeList outline = frame(100, 100);
    push_program_outline(outline);
    ASSERT_EQ(outline.shapes.size(), 1u);
    EXPECT_TRUE(std::get<RectOutline>(outline.shapes[0]).outside);
}

TEST(OverlayList, EqualityIsFieldByField)
{
    ShapeList a = frame(1920, 1080);
    Cea608Grid grid{};
    put(grid, 5, 5, U"Same");
    push_608_shapes(a, grid);
    ShapeList b = frame(1920, 1080);
    push_608_shapes(b, grid);
    EXPECT_EQ(a, b);
    grid[5][6].italic = 1;
    ShapeList c = frame(1920, 1080);
    push_608_shapes(c, grid);
    EXPECT_NE(a, c);
    b.height = 1081;
    EXPECT_NE(a, b);
}

} // namespace
} // namespace orv::overlay::raster
