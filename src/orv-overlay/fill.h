#pragma once
/// Pixel filling for the burn-in: rectangles with exact area coverage at
/// their edges, and paths filled by FreeType's anti-aliasing rasteriser with
/// the non-zero rule, each blended source-over into a premultiplied RGBA
/// picture. Used by the rasteriser only; one thread at a time per `Path`.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "orv-overlay/display_list.h"

namespace orv::overlay::raster {

inline constexpr size_t kBytesPerPixel = 4;
/// FreeType's spans carry 16-bit x positions: paths are filled only in
/// pictures up to this width (rectangles in any).
inline constexpr uint32_t kMaxPathRasterWidth = 32767;
/// Paths reaching further than this from the picture are not filled; their
/// 26.6 coordinates would overflow FreeType's 32-bit positions on Windows.
inline constexpr double kMaxPathCoordinate = 1 << 24;

/// Exact rounding of x / 255 for x in 0 .. 255 × 255 + 127.
inline constexpr uint32_t div255(uint32_t x)
{
    x += 128;
    return (x + (x >> 8)) >> 8;
}

/// A colour premultiplied by its alpha, 0..255 per component.
struct Paint {
    uint32_t r;
    uint32_t g;
    uint32_t b;
    uint32_t a;
};

Paint premultiplied(Rgba c);

struct RowExtent;

/// A picture being drawn: `width` × `height` premultiplied RGBA pixels.
struct Canvas {
    uint8_t* pixels;
    uint32_t width;
    uint32_t height;
    /// One per row, when the picture keeps track of where it was drawn:
    /// every write widens its row's extent (burn_in.h).
    RowExtent* rows = nullptr;
    /// The band of rows drawn into, `clip_top` … `clip_bottom` − 1 (the
    /// whole picture by default): what falls outside is left for the other
    /// bands, which may be drawn at the same time.
    uint32_t clip_top = 0;
    uint32_t clip_bottom = UINT32_MAX;

    uint32_t row_begin() const { return std::min(clip_top, height); }
    uint32_t row_end() const { return std::max(row_begin(), std::min(clip_bottom, height)); }
    uint8_t* at(uint32_t x, uint32_t y) const { return pixels + (size_t(y) * width + x) * kBytesPerPixel; }
    /// Notes that columns `x0` … `x1` − 1 of row `y` are written.
    void touch(uint32_t y, uint32_t x0, uint32_t x1) const;
};

/// Source-over of `paint` at `coverage` (0..255) onto premultiplied pixels.
void blend(uint8_t* p, const Paint& paint, uint32_t coverage, size_t count);

/// A rectangle in pixels.
struct Box {
    double left;
    double top;
    double right;
    double bottom;
};

/// A rectangle that the rasteriser can take: finite, not inverted, with a
/// width and height that fit a 32-bit float.
bool drawable(const Box& box);

/// Fills `outer` less `inner` (when given; it must lie inside `outer`): the
/// coverage of a pixel is the area of the pixel inside outer minus the area
/// inside inner, so a stroked rectangle has no seams at its corners.
void fill_ring(const Canvas& canvas, const Box& outer, const Box* inner, const Paint& paint);

/// Fills a rectangle that `drawable` accepts; others are skipped.
void fill_box(const Canvas& canvas, const Box& box, Rgba colour);

/// A closed rectangle stroked `width` wide, centred on its edges, with miter
/// joins (limit 4, so every right-angled corner is sharp).
void stroke_box(const Canvas& canvas, const Box& box, double width, Rgba colour);

/// Where the spans of a filled path go: blended into the canvas, or written
/// as coverage bytes into a glyph mask. `left` and `top` are the picture
/// column and row of the target's first pixel.
struct SpanTarget {
    int64_t left = 0;
    int64_t top = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    const Canvas* canvas = nullptr; ///< Blend here with `paint` ...
    const Paint* paint = nullptr;
    uint8_t* mask = nullptr; ///< ... or write coverage here, `width` bytes a row.
};

/// A path in 26.6 fixed-point picture pixels (y downwards), kept as a
/// FreeType outline. Points are given in pixels relative to an origin that
/// is itself in 26.6: a glyph drawn at two pen positions with the same
/// fraction of a pixel gets the same coverage, which the glyph masks rely on.
class Path {
public:
    void clear(FT_Pos origin_x = 0, FT_Pos origin_y = 0)
    {
        points_.clear();
        tags_.clear();
        contours_.clear();
        too_far_ = false;
        origin_x_ = origin_x;
        origin_y_ = origin_y;
    }
    void move_to(double x, double y)
    {
        close();
        add(x, y, FT_CURVE_TAG_ON);
    }
    void line_to(double x, double y) { add(x, y, FT_CURVE_TAG_ON); }
    void quad_to(double cx, double cy, double x, double y)
    {
        add(cx, cy, FT_CURVE_TAG_CONIC);
        add(x, y, FT_CURVE_TAG_ON);
    }
    void cubic_to(double c1x, double c1y, double c2x, double c2y, double x, double y)
    {
        add(c1x, c1y, FT_CURVE_TAG_CUBIC);
        add(c2x, c2y, FT_CURVE_TAG_CUBIC);
        add(x, y, FT_CURVE_TAG_ON);
    }
    /// Ends the current contour; FreeType closes every contour.
    void close()
    {
        const size_t first = contours_.empty() ? 0 : size_t(contours_.back()) + 1;
        if (points_.size() > first)
            contours_.push_back(short(points_.size() - 1));
    }

    /// Whether the path can be filled: at least 2 points, all near enough.
    bool fillable() const
    {
        constexpr size_t kMaxPoints = std::numeric_limits<short>::max();
        return !too_far_ && points_.size() >= 2 && points_.size() <= kMaxPoints;
    }

    /// The pixels that the path's control points reach: columns
    /// [left, right), rows [top, bottom).
    Box pixel_bounds() const;

    /// Fills the path with the non-zero rule into `target`.
    void fill(FT_Library library, const SpanTarget& target);

private:
    static void spans(int y, int count, const FT_Span* spans, void* user);
    void add(double x, double y, char tag);

    std::vector<FT_Vector> points_;
    std::vector<char> tags_;
    std::vector<short> contours_;
    FT_Pos origin_x_ = 0;
    FT_Pos origin_y_ = 0;
    bool too_far_ = false;
};

/// The whole canvas as a target, blending `paint`.
SpanTarget canvas_target(const Canvas& canvas, const Paint& paint);

/// Clips the segment a-b to `box` (Liang-Barsky); false when nothing is left.
bool clip_segment(double& ax, double& ay, double& bx, double& by, const Box& box);

} // namespace orv::overlay::raster
