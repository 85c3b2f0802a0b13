/*
 * Turns caption grids, timed cues and guide lines into shapes appended to a ShapeList, in painting
 * order. Positions are worked out in frame pixels and divided by the list's width and height when
 * stored, so both must be set and nonzero beforehand. Both caption grids share one path: the
 * caption area gives the cell size, the cell size gives the glyph size, and each visible character
 * becomes a one-character Text. Cues are measured first through the caller's MeasureText, then
 * stacked by a map that lives for one call. A box is appended before the text it lies behind,
 * because later shapes blend over earlier ones.
 */
#include "orv-overlay/display_list.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <tuple>

#include "lum-base/text.h"

namespace orv::overlay::raster {
namespace {

using captions::Cue;
using captions::cea608::Cea608Grid;
using captions::cea708::Cea708Window;

// The caption grids of CEA-608 and CEA-708: 15 rows of 32 columns in the 4:3
// picture, 42 columns across a 16:9 picture, inside a caption area of 80 %
// of the picture each way.
constexpr float kCaptionAreaFraction = 0.8f;
constexpr float kGridRows = 15;
constexpr float k43Columns = 32;
constexpr float k169Columns = 42;
/// Glyph size against the row height, and the widest glyph against the cell.
constexpr float kGlyphToRow = 0.8f;
constexpr float kGlyphAspect = 0.6f;

// CEA-708 window anchors (CEA-708-E, 8.4.6): absolute vertical anchors run
// 0..74, horizontal ones 0..159 on 4:3 and 0..209 on 16:9; relative ones are
// percentages.
constexpr float kAbsoluteVerticalMax = 74;
constexpr float kAbsoluteHorizontal43Max = 159;
constexpr float kAbsoluteHorizontal169Max = 209;
// One past the last absolute horizontal position of the 4:3 grid, so an anchor from here on can
// only be meant for the wide grid.
constexpr uint8_t kFirstWideAnchor = 160;
// Shapes with this opacity are left out of the list altogether; colour_708 has no alpha for it.
constexpr uint8_t kTransparent = 3;
constexpr float kCellBackgroundExpand = 0.5f;
constexpr char32_t kSpace = U' ';

// In frame pixels, unlike the rectangles stored in the list, which are fractions of the frame.
struct CaptionArea {
    float x0;
    float y0;
    float width;
    float height;
};

/// The caption area inside the 4:3 part of the frame, or across the whole
/// width for the wide CEA-708 grid.
CaptionArea caption_area(const ShapeList& list, bool full_width)
{
    const float w = list.width;
    const float h = list.height;
    // The minimum keeps the area inside a frame narrower than 4:3. At 1920 × 1080 the picture is
    // 1440 wide, so the area starts at x 384, y 108 and measures 1152 × 864; with full_width it
    // starts at x 192 and is 1536 wide.
    const float picture = full_width ? w : std::fmin(w, 4 * h / 3);
    return {w / 2 - kCaptionAreaFraction / 2 * picture, h / 2 - kCaptionAreaFraction / 2 * h,
            kCaptionAreaFraction * picture, kCaptionAreaFraction * h};
}

// Takes the tighter of the height and width limits, so that a glyph fits its cell both ways. With
// cells of 36 × 57.6 pixels the limits are 46.08 and 60, and the height decides.
float glyph_size(float cell_width, float row_height)
{
    return std::fmin(kGlyphToRow * row_height, cell_width / kGlyphAspect);
}

/// A rectangle in frame units stored normalised.
Rect normalised(const ShapeList& list, float x0, float y0, float x1, float y1)
{
    return {x0 / list.width, y0 / list.height, x1 / list.width, y1 / list.height};
}

// Spreads a two-bit component over the byte range: 0, 85, 170, 255. The value must not exceed 3,
// as 4 × 85 = 340 would wrap to 84.
uint8_t component_708(uint8_t value)
{
    return uint8_t(value * 85);
}

// Every value but translucent comes out opaque, transparent included, so callers test for
// kTransparent before they ask for a colour.
uint8_t alpha_708(uint8_t opacity)
{
    constexpr uint8_t kTranslucent = 2;
    return opacity == kTranslucent ? 128 : 255;
}

Rgba colour_708(uint8_t r, uint8_t g, uint8_t b, uint8_t opacity)
{
    return {component_708(r), component_708(g), component_708(b), alpha_708(opacity)};
}

void push_608_row(ShapeList& list, const captions::cea608::Cea608Row& row, float x0, float top, float cw,
                  float rh, float px)
{
    const float bottom = top + rh;
    // One box per run of non-empty cells, half a cell wider on each side. Cells 4 to 6 give c = 4
    // and end = 7, a box from 3.5 to 7.5 cells. Runs separated by a single empty cell therefore
    // meet in its middle without overlapping.
    for (size_t c = 0; c < row.size();) {
        if (row[c].empty()) {
            ++c;
            continue;
        }
        size_t end = c;
        while (end < row.size() && !row[end].empty())
            ++end;
        list.shapes.push_back(FilledRect{
            normalised(list, x0 + float(c) * cw - cw / 2, top, x0 + float(end) * cw + cw / 2, bottom),
            k608RowBox, 0});
        c = end;
    }
    // A second pass, so that the glyphs of the row lie over all of its boxes. Spaces got their
    // share of the box above but need no glyph.
    for (size_t c = 0; c < row.size(); ++c) {
        const captions::cea608::Cea608Cell& cell = row[c];
        if (cell.empty() || cell.character == kSpace)
            continue;
        const Rect rect{x0 + float(c) * cw, top, x0 + float(c + 1) * cw, bottom};
        // The mask keeps the table index within 0 to 7 whatever the cell holds.
        push_glyph(list, rect, cell.character, px, k608Colours[cell.colour & 7], cell.italic != 0,
                   cell.underline != 0);
    }
}

bool window_has_text(const Cea708Window& window)
{
    for (const auto& row : window.rows) {
        for (const auto& cell : row) {
            if (!cell.empty() && cell.character != kSpace)
                return true;
        }
    }
    return false;
}

/// The window's top-left corner in frame units: anchor point of the grid,
/// moved by the anchor position and kept inside the frame.
Point window_origin(const ShapeList& list, const Cea708Window& window, const CaptionArea& area, bool wide,
                    float width, float height)
{
    float fx;
    float fy;
    // Relative anchors are percentages and are capped at 100 here. Absolute ones are divided by
    // the largest position of the grid in use: 80 on the 4:3 grid is 80 / 159, just past the
    // middle.
    if (window.relative) {
        fx = float(std::min<uint8_t>(window.anchor_horizontal, 100)) / 100;
        fy = float(std::min<uint8_t>(window.anchor_vertical, 100)) / 100;
    } else {
        fx = float(window.anchor_horizontal) / (wide ? kAbsoluteHorizontal169Max : kAbsoluteHorizontal43Max);
        fy = float(window.anchor_vertical) / kAbsoluteVerticalMax;
    }
    // Absolute anchors can still exceed their maximum, such as a vertical 90 out of 74; they are
    // held at the far edge of the area.
    fx = std::fmin(fx, 1.0f);
    fy = std::fmin(fy, 1.0f);
    const float anchor_x = area.x0 + fx * area.width;
    const float anchor_y = area.y0 + fy * area.height;
    // The anchor point counts the window's corners, edge middles and centre in rows of three.
    // Point 7 is column 1 of row 2, the bottom centre, so the window moves left by half its width
    // and up by its full height.
    const uint8_t point = window.anchor_point;
    float left = anchor_x - float(point % 3) * 0.5f * width;
    float top = anchor_y - float(point / 3) * 0.5f * height;
    // The frame is the limit, not the caption area; both corrections add, so
    // a window wider than the frame is not simply pinned to the left edge.
    const float dx = std::fmin(list.width - (left + width), 0.0f) + std::fmax(-left, 0.0f);
    const float dy = std::fmin(list.height - (top + height), 0.0f) + std::fmax(-top, 0.0f);
    // For a window that fits the frame at most one term of each correction is nonzero. One 2000
    // pixels wide at left = −40 on a 1920 pixel frame gets −40 + 40 = 0 and overhangs equally on
    // both sides.
    left += dx;
    top += dy;
    return {left, top};
}

/// Columns by which a row's text moves for the window's justification.
float justify_offset(const Cea708Window& window, size_t first, size_t last)
{
    constexpr uint8_t kRight = 1;
    constexpr uint8_t kCentre = 2;
    // Text in columns 0 to 9 of a 32 column window moves by 22 when right-justified, ending in
    // column 31, and by 11 when centred. Centring an odd remainder gives half a column, so cells
    // need not fall on the grid.
    const float columns = float(window.column_count);
    switch (window.justify) {
    case kRight: return columns - 1 - float(last);
    case kCentre: return (columns - float(last - first + 1)) * 0.5f - float(first);
    default: return 0; // left, and full justification drawn as left
    }
}

void push_708_row(ShapeList& list, const Cea708Window& window, const captions::cea708::Cea708Row& row,
                  float left, float top, float cw, float rh, float px)
{
    // Starting at the row's size marks a row without any non-empty cell; last means something only
    // once first has moved.
    size_t first = row.size();
    size_t last = 0;
    for (size_t c = 0; c < row.size(); ++c) {
        if (!row[c].empty()) {
            first = std::min(first, c);
            last = c;
        }
    }
    if (first == row.size())
        return;
    // One offset serves the whole row, so gaps between its cells keep their width. Spaces that are
    // not empty cells count towards the extent.
    const float offset = justify_offset(window, first, last);
    const float bottom = top + rh;
    for (size_t c = 0; c < row.size(); ++c) {
        const captions::cea708::Cea708Cell& cell = row[c];
        if (cell.empty())
            continue;
        const float x0 = left + (float(c) + offset) * cw;
        const float x1 = x0 + cw;
        const captions::cea708::Cea708PenStyle& pen = cell.pen;
        // Background and character have separate opacities: text with a transparent background is
        // still drawn, and a space still gets its background.
        if (pen.bg_opacity != kTransparent) {
            list.shapes.push_back(FilledRect{normalised(list, x0, top, x1, bottom),
                                             colour_708(pen.bg_r, pen.bg_g, pen.bg_b, pen.bg_opacity),
                                             kCellBackgroundExpand});
        }
        if (cell.character != kSpace && pen.fg_opacity != kTransparent) {
            push_glyph(list, {x0, top, x1, bottom}, cell.character, px,
                       colour_708(pen.fg_r, pen.fg_g, pen.fg_b, pen.fg_opacity), pen.italic != 0,
                       pen.underline != 0);
        }
    }
}

void push_708_window(ShapeList& list, const Cea708Window& window, const CaptionArea& area, bool wide,
                     float cw, float rh, float px)
{
    // A window holding nothing but spaces and empty cells draws nothing at all, not even its fill.
    if (!window_has_text(window))
        return;
    // The size comes from the window's declared counts, not from the cells in use, so anchoring
    // does not shift as text arrives.
    const float width = float(window.column_count) * cw;
    const float height = float(window.row_count) * rh;
    const Point origin = window_origin(list, window, area, wide, width, height);
    if (window.fill_opacity != kTransparent) {
        list.shapes.push_back(
            FilledRect{normalised(list, origin.x, origin.y, origin.x + width, origin.y + height),
                       colour_708(window.fill_r, window.fill_g, window.fill_b, window.fill_opacity), 0});
    }
    for (size_t r = 0; r < window.rows.size(); ++r)
        push_708_row(list, window, window.rows[r], origin.x, origin.y + float(r) * rh, cw, rh, px);
}

// Timed cues: text one eighteenth of the frame high, each line in a box
// reaching 0.3 of the font size beyond the text sideways and 0.08 above and
// below, in an area of 80 % of the frame unless the cue has a region.
constexpr float kCueFontFraction = 1.0f / 18;
constexpr float kCueBoxSide = 0.3f;
constexpr float kCueBoxAbove = 0.08f;
constexpr float kDefaultAreaMargin = 0.1f;
// Alignment values other than these two are treated as centred.
constexpr uint8_t kAlignStart = 0;
constexpr uint8_t kAlignEnd = 2;

// The box size is in frame pixels and includes the margins, while the text inside already holds
// fractions of the frame. Its position is filled in by push_cue, once the block has been placed.
struct MeasuredLine {
    Text text;
    float box_width;
    float box_height;
};

/// The stacking group of a cue: its default vertical alignment, or its
/// region compared bit for bit together with the region's alignment.
using StackKey = std::tuple<bool, uint8_t, uint32_t, uint32_t, uint32_t, uint32_t>;

// Comparing bits gives the map a strict order even for NaN, which would break the ordering of
// plain floats. In exchange 0.0 and −0.0 count as different regions.
uint32_t float_bits(float value)
{
    return std::bit_cast<uint32_t>(value);
}

// The leading flag keeps cues with a region apart from those without, even where the remaining
// values agree.
StackKey stack_key(const Cue& cue)
{
    if (!cue.has_region())
        return {false, cue.vertical, 0, 0, 0, 0};
    return {true,
            cue.region,
            float_bits(cue.x),
            float_bits(cue.y),
            float_bits(cue.width),
            float_bits(cue.height)};
}

std::vector<MeasuredLine> measure_lines(const ShapeList& list, const Cue& cue, float area_width, float fs,
                                        const MeasureText& measure)
{
    std::vector<MeasuredLine> lines;
    lines.reserve(cue.lines.size());
    for (const captions::CueLine& cue_line : cue.lines) {
        Text text;
        text.runs.reserve(cue_line.size());
        for (const captions::CueRun& run : cue_line) {
            // Red, green and blue sit in bits 8 to 31, lowest first, so 0x30201000 gives (0x10,
            // 0x20, 0x30). The low byte is not used as alpha: cue text is always opaque.
            const Rgba colour = run.has_colour() ? Rgba{uint8_t(run.colour >> 8), uint8_t(run.colour >> 16),
                                                        uint8_t(run.colour >> 24), 255}
                                                 : Rgba{255, 255, 255, 255};
            text.runs.push_back({run.text, colour, run.italic, run.underline, run.bold});
        }
        // The box margins come out of the width available to the text: 1536 − 36 = 1500 pixels in
        // the default area at 1920 × 1080. The lower bound of one font size keeps the width
        // positive in a very narrow region.
        text.wrap_width = std::fmax(area_width - 2 * kCueBoxSide * fs, fs) / list.width;
        text.size = fs / list.height;
        text.top_left = true;
        text.proportional = true;
        text.right_to_left = cue.right_to_left();
        const TextSize size = measure(text, list.width, list.height);
        lines.push_back(
            {std::move(text), size.width + 2 * kCueBoxSide * fs, size.height + 2 * kCueBoxAbove * fs});
    }
    return lines;
}

// Places one cue as a block of boxed lines: measures the lines, reserves the block's height in its
// stacking group, picks the position from the alignment, then emits each box with its text.
void push_cue(ShapeList& list, const Cue& cue, std::map<StackKey, float>& stacks, const MeasureText& measure)
{
    const float w = list.width;
    const float h = list.height;
    const float fs = h * kCueFontFraction;
    float x0 = kDefaultAreaMargin * w;
    float y0 = kDefaultAreaMargin * h;
    float x1 = (1 - kDefaultAreaMargin) * w;
    float y1 = (1 - kDefaultAreaMargin) * h;
    if (cue.has_region()) {
        x0 = cue.x * w;
        y0 = cue.y * h;
        x1 = x0 + cue.width * w;
        y1 = y0 + cue.height * h;
    }
    std::vector<MeasuredLine> lines = measure_lines(list, cue, x1 - x0, fs, measure);

    float total = 0; // T: the block's height
    float widest = 0;
    for (const MeasuredLine& line : lines) {
        total += line.box_height;
        widest = std::fmax(widest, line.box_width - 2 * kCueBoxSide * fs);
    }
    const float block_width = widest + 2 * kCueBoxSide * fs;

    // A group seen for the first time starts at 0. The old height must be copied before the total
    // is added, since stacked refers into the map.
    float& stacked = stacks[stack_key(cue)];
    const float above = stacked; // S: the group's blocks placed before this one
    stacked += total;

    const uint8_t vertical = cue.has_region() ? cue.region : cue.vertical;
    // Groups at the top and in the middle grow downwards, those at the bottom upwards, so the
    // earliest cue stays nearest the edge. With blocks 70 pixels high and y1 = 972, the first
    // bottom cue starts at 902 and the next at 832.
    float y;
    if (vertical == uint8_t(captions::VerticalAlign::Top))
        y = y0 + above;
    else if (vertical == uint8_t(captions::VerticalAlign::Middle))
        y = (y0 + y1) / 2 - total / 2 + above;
    else
        y = y1 - total - above;
    // An over-tall block in a region grows from the region's edge nearer the
    // frame's edge towards the middle.
    if (cue.has_region() && total > y1 - y0 && above == 0)
        y = (y0 + y1) / 2 > h / 2 ? y1 - total : y0;
    // Keeps the block inside the frame. If it is taller than the frame the upper limit becomes 0,
    // so its first lines stay visible and the end runs off the bottom.
    y = std::fmin(std::fmax(y, 0.0f), std::fmax(h - total, 0.0f));

    // In a region the cue's alignment places both the block and the lines within it; otherwise the
    // block follows the horizontal setting and only the lines follow the alignment.
    const uint8_t block_align = cue.has_region() ? cue.alignment : cue.horizontal;
    float bx = (x0 + x1) / 2 - block_width / 2;
    if (block_align == kAlignStart)
        bx = x0;
    else if (block_align == kAlignEnd)
        bx = x1 - block_width;

    for (MeasuredLine& line : lines) {
        float lx = bx + (block_width - line.box_width) / 2;
        if (cue.alignment == kAlignStart)
            lx = bx;
        else if (cue.alignment == kAlignEnd)
            lx = bx + block_width - line.box_width;
        list.shapes.push_back(
            FilledRect{normalised(list, lx, y, lx + line.box_width, y + line.box_height), kCueLineBox, 0});
        // The text starts inside the box by the same margins that measure_lines added to its size.
        // The position must be set before the text is moved into the list.
        line.text.position = {(lx + kCueBoxSide * fs) / w, (y + kCueBoxAbove * fs) / h};
        list.shapes.push_back(std::move(line.text));
        y += line.box_height;
    }
}

} // namespace

// Stores the centre of the cell as the text position, whereas cue text is placed by its top-left
// corner.
void push_glyph(ShapeList& list, const Rect& cell, char32_t character, float glyph_px, Rgba colour,
                bool italic, bool underline)
{
    Text text;
    text.runs.push_back({lum::utf8(character), colour, italic, underline, false});
    text.position = {(cell.x0 + cell.x1) / 2 / list.width, (cell.y0 + cell.y1) / 2 / list.height};
    text.size = glyph_px / list.height;
    list.shapes.push_back(std::move(text));
}

void push_608_shapes(ShapeList& list, const Cea608Grid& screen)
{
    const CaptionArea area = caption_area(list, false);
    const float cw = area.width / k43Columns;
    const float rh = area.height / kGridRows;
    const float px = glyph_size(cw, rh);
    for (size_t r = 0; r < screen.size(); ++r)
        push_608_row(list, screen[r], area.x0, area.y0 + float(r) * rh, cw, rh, px);
}

// All windows of a call share one grid, so the caller settles `wide` beforehand; needs_wide_grid
// answers that for a single window. Null entries are skipped, and later windows paint over earlier
// ones.
void push_708_shapes(ShapeList& list, std::span<const Cea708Window* const> windows, bool wide)
{
    const CaptionArea area = caption_area(list, wide);
    const float cw = area.width / (wide ? k169Columns : k43Columns);
    const float rh = area.height / kGridRows;
    const float px = glyph_size(cw, rh);
    for (const Cea708Window* window : windows) {
        if (window != nullptr)
            push_708_window(list, *window, area, wide, cw, rh, px);
    }
}

bool needs_wide_grid(const Cea708Window& window)
{
    constexpr size_t kNarrowColumns = 32;
    // A relative anchor is a percentage and says nothing about the grid, hence the test for
    // absolute ones only.
    if (!window.relative && window.anchor_horizontal >= kFirstWideAnchor)
        return true;
    if (window.column_count > kNarrowColumns)
        return true;
    // Looks for content past column 31 even if the declared column count is narrow; shorter rows
    // skip the inner loop.
    for (const auto& row : window.rows) {
        for (size_t c = kNarrowColumns; c < row.size(); ++c) {
            if (!row[c].empty())
                return true;
        }
    }
    return false;
}

void push_cue_shapes(ShapeList& list, std::span<const Cue* const> cues, const MeasureText& measure)
{
    // Stacking starts afresh with each call, so cues shown together have to be passed together, in
    // stacking order.
    std::map<StackKey, float> stacks;
    for (const Cue* cue : cues) {
        if (cue != nullptr)
            push_cue(list, *cue, stacks, measure);
    }
}

void push_guides(ShapeList& list, uint8_t safe_areas, bool centre_cut)
{
    const float w = list.width;
    const float h = list.height;
    // Any value other than None and St2046 gets the 90 % and 80 % pair. A fraction of 0.9 becomes
    // a rectangle from 0.05 to 0.95 each way.
    if (safe_areas != uint8_t(SafeAreas::None)) {
        const bool st2046 = safe_areas == uint8_t(SafeAreas::St2046);
        const float outer = st2046 ? 0.93f : 0.90f;
        const float inner = st2046 ? 0.90f : 0.80f;
        auto centred = [](float fraction) {
            return Rect{0.5f - fraction / 2, 0.5f - fraction / 2, 0.5f + fraction / 2, 0.5f + fraction / 2};
        };
        list.shapes.push_back(RectOutline{centred(outer), 1.0f, kOuterSafeArea, false});
        list.shapes.push_back(RectOutline{centred(inner), 1.0f, kInnerSafeArea, false});
        // Both arms are 4 % of the height long.
        const float d = 0.02f * h;
        list.shapes.push_back(Line{{(w / 2 - d) / w, 0.5f}, {(w / 2 + d) / w, 0.5f}, 1.0f, kCentreCross});
        list.shapes.push_back(Line{{0.5f, (h / 2 - d) / h}, {0.5f, (h / 2 + d) / h}, 1.0f, kCentreCross});
    }
    constexpr float kCutAspect = 1.4f;
    // On a 4:3 frame, about 1.33, the lines would fall on the frame's edges, so they are left out
    // up to 1.4. At 1920 × 1080 half is 720, which puts them at x 240 and 1680.
    if (centre_cut && w / h > kCutAspect) {
        const float half = 4 * h / 3 / 2;
        list.shapes.push_back(Line{{(w / 2 - half) / w, 0}, {(w / 2 - half) / w, 1}, 1.0f, kCentreCut});
        list.shapes.push_back(Line{{(w / 2 + half) / w, 0}, {(w / 2 + half) / w, 1}, 1.0f, kCentreCut});
    }
}

void push_program_outline(ShapeList& list)
{
    list.shapes.push_back(RectOutline{{0, 0, 1, 1}, 1.0f, kProgramOutline, true});
}

} // namespace orv::overlay::raster
