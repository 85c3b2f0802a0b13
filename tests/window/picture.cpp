/*
 * Reads what is on screen out of screenshot pixels alone. A coloured strip drawn into the clip's
 * pictures gives both the frame number and, through its size, where the picture lies;
 * caption_area() then takes a part of that picture, and caption_mask() reduces it to classes that
 * two shots can be compared by. The other functions count pixels of a colour, box them in, or find
 * a popup by comparing a shot taken before it opened with one taken after. No state is kept
 * between calls, so a result holds only for the shots passed in.
 */
#include "window/picture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

namespace orv::test::window {

namespace {

using G = ClipGeometry;

// The wide thresholds let scaled and compressed reds through. No pixel can be both red and blue,
// as one needs r >= 160 and the other r <= 100.
bool is_red(Rgb p)
{
    return p.r >= 160 && p.g <= 100 && p.b <= 100;
}
bool is_blue(Rgb p)
{
    return p.b >= 160 && p.r <= 100 && p.g <= 100;
}

/// A row on which a whole strip was seen: left edge of the red cell and
/// right edge (exclusive) of the blue cell.
struct StripRow {
    int y = 0;
    int left = 0;
    int right = 0;
};

/// The first red run followed by a blue run on row `y` whose runs are each
/// about one cell of the span between them.
std::optional<StripRow> strip_on_row(const Screenshot& shot, int y)
{
    // Each rejection goes on from the end of the red run, not of the blue one, so another red run
    // further right still gets its chance.
    const int w = shot.width();
    int x = 0;
    while (x < w) {
        while (x < w && !is_red(shot.at(x, y)))
            ++x;
        const int red_start = x;
        while (x < w && is_red(shot.at(x, y)))
            ++x;
        const int red_end = x;
        // Also ends the scan when no red is left: both ends are then `w` and the run is 0 long.
        if (red_end - red_start < 4)
            continue;
        int bx = red_end;
        while (bx < w && !is_blue(shot.at(bx, y)) && !is_red(shot.at(bx, y)))
            ++bx;
        // A second red before any blue means the first run was not the strip's start.
        if (bx >= w || is_red(shot.at(bx, y)))
            continue;
        const int blue_start = bx;
        while (bx < w && is_blue(shot.at(bx, y)))
            ++bx;
        const int blue_end = bx;
        const double cell = double(blue_end - red_start) / G::kCells;
        // With a span that gives 20 px cells, both end runs must be 12 to 28 px long. This rejects
        // red and blue things that merely share a row.
        auto about_a_cell = [&](int run) { return run >= cell * 0.6 && run <= cell * 1.4; };
        if (cell >= 4 && about_a_cell(red_end - red_start) && about_a_cell(blue_end - blue_start))
            return StripRow{y, red_start, blue_end};
    }
    return std::nullopt;
}

/// The mean luma of the (2r+1)² square around (x, y).
int mean_luma(const Screenshot& shot, int x, int y, int r)
{
    int sum = 0;
    int n = 0;
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            // Clamping repeats edge pixels, so `n` is the full square even at the border and is
            // never zero.
            const int px = std::clamp(x + dx, 0, shot.width() - 1);
            const int py = std::clamp(y + dy, 0, shot.height() - 1);
            sum += shot.at(px, py).luma();
            ++n;
        }
    return sum / n;
}

/// The number the strip carries on row `y`; none when a cell is unclear.
std::optional<uint32_t> read_bits(const Screenshot& shot, int y, double left, double cell)
{
    // Samples only the middle of a cell, away from edges blurred into its neighbours: a 20 px cell
    // gives radius 3, a 7 by 7 square.
    const int radius = std::max(1, int(cell / 6));
    uint32_t value = 0;
    for (int c = 1; c <= G::kBits; ++c) {
        // Cell 0 is the red one, so the bits start at cell 1. With left = 100 and 20 px cells, bit
        // cell 1 is sampled at x = 130.
        const int x = int(std::lround(left + (c + 0.5) * cell));
        const int luma = mean_luma(shot, x, y, radius);
        if (luma > 60 && luma < 190)
            return std::nullopt;
        // The leftmost cell is the highest bit: bright, dark, bright reads as 5.
        value = value << 1 | (luma >= 190 ? 1u : 0u);
    }
    return value;
}

int channel_distance(Rgb a, Rgb b)
{
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

} // namespace

std::optional<PictureSpot> find_picture(const Screenshot& shot)
{
    // The longest run of consecutive rows that show the strip, all of about
    // the same extent.
    std::vector<StripRow> best, run;
    for (int y = 0; y < shot.height(); ++y) {
        const auto row = strip_on_row(shot, y);
        // Extents are compared with the run's first row, not the previous one, so small shifts
        // cannot add up to a slanted shape.
        const bool continues = row && !run.empty() && run.back().y == y - 1 &&
                               std::abs(row->left - run.front().left) <= 2 &&
                               std::abs(row->right - run.front().right) <= 2;
        if (!continues) {
            if (run.size() > best.size())
                best = run;
            run.clear();
        }
        if (row)
            run.push_back(*row);
    }
    // A run that reaches the last row of the shot was not closed inside the loop.
    if (run.size() > best.size())
        best = run;
    // Also keeps the indexing below from touching an empty vector.
    if (best.size() < 4)
        return std::nullopt;

    const StripRow& middle = best[best.size() / 2];
    const double cell = double(middle.right - middle.left) / G::kCells;
    const double scale = cell / G::kCell;
    // The strip must be about as tall as the clip draws it; anything else is
    // not our picture (or half of it is covered).
    const double expected_rows = G::kStripHeight * scale;
    if (double(best.size()) < expected_rows * 0.7 || double(best.size()) > expected_rows * 1.3)
        return std::nullopt;

    // Three rows around the middle must agree.
    const int mid_y = middle.y;
    // For a strip 24 rows high the offset is 4, so the three rows stay well inside it.
    const int offset = std::max(1, int(best.size() / 6));
    const auto a = read_bits(shot, mid_y, middle.left, cell);
    const auto b = read_bits(shot, mid_y - offset, middle.left, cell);
    const auto c = read_bits(shot, mid_y + offset, middle.left, cell);
    // An unclear row is an empty optional, which differs from any number, so one unreadable row
    // rejects the picture too.
    if (!a || a != b || a != c)
        return std::nullopt;

    // Rows 10 to 19 give 15.0, the middle of the half-open range 10 to 20. Working from the centre
    // cancels rows lost equally to blur at the top and bottom.
    const double strip_centre = (best.front().y + best.back().y + 1) / 2.0;
    PictureSpot spot;
    spot.frame = *a;
    spot.picture.x = int(std::lround(middle.left - G::kStripLeft * scale));
    spot.picture.y = int(std::lround(strip_centre - (G::kStripTop + G::kStripHeight / 2.0) * scale));
    spot.picture.w = int(std::lround(G::kWidth * scale));
    spot.picture.h = int(std::lround(G::kHeight * scale));
    return spot;
}

Box caption_area(const Box& picture)
{
    // Multiplies before dividing to keep the integer arithmetic exact to a pixel. A 1280 by 720
    // picture at the origin gives x 64, y 432, width 1152, height 273.
    return {picture.x + picture.w * 5 / 100, picture.y + picture.h * 60 / 100, picture.w * 90 / 100,
            picture.h * 38 / 100};
}

size_t CaptionMask::count(uint8_t which) const
{
    return size_t(std::count(classes.begin(), classes.end(), which));
}

bool CaptionMask::has_caption() const
{
    // Needs more than 0.5 % dark and more than 0.1 % bright pixels: in 100000 pixels, over 500 and
    // over 100. An empty mask has no caption.
    const size_t total = classes.size();
    return total > 0 && count(kDarkPixel) * 200 > total && count(kBrightPixel) * 1000 > total;
}

size_t CaptionMask::differing(const CaptionMask& other) const
{
    // Masks of different sizes count as differing everywhere.
    if (width != other.width || height != other.height)
        return std::max(classes.size(), other.classes.size());
    size_t n = 0;
    for (size_t i = 0; i < classes.size(); ++i)
        n += classes[i] != other.classes[i];
    return n;
}

// The share of differing pixels among those that are dark or bright in at least one mask, from 0
// to 1. Mid-tone background in both is left out, so a small caption is not diluted: 25 differing
// among 100 gives 0.25, and two masks without any such pixels give 0.
double CaptionMask::difference(const CaptionMask& other) const
{
    if (width != other.width || height != other.height)
        return 1.0;
    size_t differing = 0;
    size_t caption = 0;
    for (size_t i = 0; i < classes.size(); ++i) {
        differing += classes[i] != other.classes[i];
        caption += classes[i] != 0 || other.classes[i] != 0;
    }
    return caption == 0 ? 0.0 : double(differing) / double(caption);
}

CaptionMask caption_mask(const Screenshot& shot, const Box& area)
{
    // The mask takes the clipped size, so an area partly off the shot gives a smaller mask, which
    // compares as wholly different from a full one.
    const Box box = shot.clip(area);
    CaptionMask mask;
    mask.width = box.w;
    mask.height = box.h;
    mask.classes.reserve(size_t(box.w) * size_t(box.h));
    for (int y = box.y; y < box.bottom(); ++y)
        for (int x = box.x; x < box.right(); ++x) {
            const int luma = shot.at(x, y).luma();
            mask.classes.push_back(luma < 48 ? kDarkPixel : luma > 200 ? kBrightPixel : 0);
        }
    return mask;
}

size_t error_text_pixels(const Screenshot& shot, const Box& area)
{
    // (255, 128, 128) blended over black at any coverage keeps g ≈ b ≈ r / 2.
    const Box box = shot.clip(area);
    size_t n = 0;
    for (int y = box.y; y < box.bottom(); ++y)
        for (int x = box.x; x < box.right(); ++x) {
            const Rgb p = shot.at(x, y);
            // Half coverage gives about (128, 64, 64), with green at 50 % of red, inside the 35 to
            // 65 % band. Greys fail at 100 %, and very faint glyph edges fall below r = 120.
            n += p.r >= 120 && std::abs(p.g - p.b) <= 12 && p.g * 100 >= p.r * 35 && p.g * 100 <= p.r * 65;
        }
    return n;
}

size_t bright_pixels(const Screenshot& shot, const Box& area, int luma)
{
    const Box box = shot.clip(area);
    size_t n = 0;
    for (int y = box.y; y < box.bottom(); ++y)
        for (int x = box.x; x < box.right(); ++x)
            n += shot.at(x, y).luma() > luma;
    return n;
}

size_t count_pixels(const Screenshot& shot, const Box& area, const std::function<bool(Rgb)>& test)
{
    const Box box = shot.clip(area);
    size_t n = 0;
    for (int y = box.y; y < box.bottom(); ++y)
        for (int x = box.x; x < box.right(); ++x)
            n += test(shot.at(x, y));
    return n;
}

bool accent_like(Rgb p)
{
    return p.b >= p.r + 60 && p.b >= p.g + 30;
}

bool warning_like(Rgb p)
{
    return p.r >= p.g + 60 && p.r >= p.b + 60;
}

size_t pixels_like(const Screenshot& shot, const Box& area, Rgb colour, int tolerance)
{
    const Box box = shot.clip(area);
    size_t n = 0;
    for (int y = box.y; y < box.bottom(); ++y)
        for (int x = box.x; x < box.right(); ++x)
            n += channel_distance(shot.at(x, y), colour) <= tolerance;
    return n;
}

Box bounds_of(const Screenshot& shot, const Box& area, Rgb colour, int tolerance)
{
    return bounds_where(shot, area, [&](Rgb p) { return channel_distance(p, colour) <= tolerance; });
}

Box bounds_where(const Screenshot& shot, const Box& area, const std::function<bool(Rgb)>& test)
{
    const Box box = shot.clip(area);
    // Starts inside out, so a search without a match leaves right < left and returns a default
    // Box.
    int left = box.right(), top = box.bottom(), right = box.x - 1, bottom = box.y - 1;
    for (int y = box.y; y < box.bottom(); ++y)
        for (int x = box.x; x < box.right(); ++x)
            if (test(shot.at(x, y))) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < left)
        return {};
    return {left, top, right - left + 1, bottom - top + 1};
}

// Takes x0 up to but not including x1, cut to the shot; `y` is not clamped and must be a row of
// the shot. An even count gives the upper middle value: 10, 20, 30, 40 gives 30.
int median_luma(const Screenshot& shot, int y, int x0, int x1)
{
    std::vector<int> values;
    for (int x = std::max(x0, 0); x < std::min(x1, shot.width()); ++x)
        values.push_back(shot.at(x, y).luma());
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + ptrdiff_t(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// Takes the commonest colour among the changed pixels as the popup's fill, then bounds the changed
// pixels close to it. Any visible change in the search box yields a result, so callers must check
// that it is the popup they expect, for instance by its text_lines().
std::optional<Popup> find_popup(const Screenshot& before, const Screenshot& after, const Box& search)
{
    if (before.width() != after.width() || before.height() != after.height())
        return std::nullopt;
    const Box box = after.clip(search);
    std::map<uint32_t, size_t> colours;
    for (int y = box.y; y < box.bottom(); ++y)
        for (int x = box.x; x < box.right(); ++x) {
            const Rgb p = after.at(x, y);
            if (channel_distance(p, before.at(x, y)) > 8)
                ++colours[uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b];
        }
    if (colours.empty())
        return std::nullopt;
    const auto most = std::max_element(colours.begin(), colours.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    const Rgb fill{uint8_t(most->first >> 16), uint8_t(most->first >> 8), uint8_t(most->first)};
    int left = box.right(), top = box.bottom(), right = box.x - 1, bottom = box.y - 1;
    for (int y = box.y; y < box.bottom(); ++y)
        for (int x = box.x; x < box.right(); ++x) {
            const Rgb p = after.at(x, y);
            // Requiring a change as well keeps out background that already had the fill's colour.
            // The fill itself came from a changed pixel, so at least one matches and the bounds
            // are never empty.
            if (channel_distance(p, before.at(x, y)) > 8 && channel_distance(p, fill) <= 2) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    return Popup{{left, top, right - left + 1, bottom - top + 1}, fill};
}

std::vector<int> text_lines(const Screenshot& shot, const Popup& popup)
{
    // Glyphs and icons stand out from the fill by far more than separators
    // and the hover highlight do.
    constexpr int kTextContrast = 60;
    // Leaves out the popup's border, which could otherwise read as text on every row and merge the
    // lines.
    constexpr int kMargin = 4;
    const Box box = shot.clip(
        {popup.box.x + kMargin, popup.box.y + kMargin, popup.box.w - 2 * kMargin, popup.box.h - 2 * kMargin});
    const int fill_luma = popup.fill.luma();
    std::vector<int> lines;
    int start = -1;
    // Runs one row past the end, where no pixel is read and `text` stays false, so a line touching
    // the bottom is still closed. Text on rows 100 to 111 closes at y = 112 and gives 105.
    for (int y = box.y; y <= box.bottom(); ++y) {
        bool text = false;
        for (int x = box.x; y < box.bottom() && x < box.right() && !text; ++x)
            text = std::abs(shot.at(x, y).luma() - fill_luma) > kTextContrast;
        if (text && start < 0)
            start = y;
        if (!text && start >= 0) {
            // A line is at least a few pixels high; anything less is a stray.
            if (y - start >= 4)
                lines.push_back((start + y - 1) / 2);
            start = -1;
        }
    }
    return lines;
}

} // namespace orv::test::window
