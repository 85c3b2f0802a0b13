/*
 * Turns rectangles and paths into blended pixels of a premultiplied RGBA picture. Boxes and
 * strokes become an outer and an optional inner rectangle, whose pixel coverage fill_ring works
 * out by arithmetic. A Path gathers points, and its fill hands them to FreeType, which calls back
 * with spans of coverage for the canvas or a glyph mask. Canvas writes end in blend, which neither
 * checks bounds nor records anything, so its callers clip to the canvas band first and call touch
 * for the same columns afterwards.
 */
#include "orv-overlay/fill.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "orv-overlay/burn_in.h"

namespace orv::overlay::raster {
namespace {

/// How much of the pixel span [i, i + 1) lies inside [lo, hi).
double overlap(double lo, double hi, int64_t i)
{
    // Disjoint spans give a negative difference, which the clamp turns into 0. With lo = 2.25 and
    // hi = 5, pixel 2 gets 0.75, pixel 3 gets 1 and pixel 5 gets 0.
    return std::clamp(std::min(hi, double(i + 1)) - std::max(lo, double(i)), 0.0, 1.0);
}

uint32_t coverage_byte(double coverage)
{
    return uint32_t(std::lround(std::clamp(coverage, 0.0, 1.0) * 255));
}

} // namespace

void Canvas::touch(uint32_t y, uint32_t x0, uint32_t x1) const
{
    // The clamp comes before the emptiness test, so a span wholly right of the picture leaves the
    // row's extent alone.
    x1 = std::min(x1, width);
    if (rows == nullptr || x0 >= x1 || y >= height)
        return;
    RowExtent& row = rows[y];
    if (row.empty()) {
        row = {x0, x1};
        return;
    }
    // The extent is one interval, so it also covers columns between two separate writes that were
    // never drawn.
    row.begin = std::min(row.begin, x0);
    row.end = std::max(row.end, x1);
}

Paint premultiplied(Rgba c)
{
    // Red 255 at alpha 128 becomes 128, and 80 becomes 40. No component exceeds alpha, which blend
    // relies on to stay within a byte.
    return {div255(uint32_t(c.r) * c.a), div255(uint32_t(c.g) * c.a), div255(uint32_t(c.b) * c.a), c.a};
}

void blend(uint8_t* p, const Paint& paint, uint32_t coverage, size_t count)
{
    // Here the general formula would have inverse = 0 and return the paint itself, so the pixels
    // can be stored directly.
    if (coverage == 255 && paint.a == 255) {
        for (size_t i = 0; i < count; ++i, p += kBytesPerPixel) {
            p[0] = uint8_t(paint.r);
            p[1] = uint8_t(paint.g);
            p[2] = uint8_t(paint.b);
            p[3] = 255;
        }
        return;
    }
    // Coverage scales the paint's alpha: an opaque paint at coverage 128 keeps 127/255 of the old
    // pixel. As colour never exceeds alpha, each sum below stays within 255 × 255 + 127, the range
    // in which div255 is exact.
    const uint32_t inverse = 255 - div255(paint.a * coverage);
    const uint32_t r = paint.r * coverage;
    const uint32_t g = paint.g * coverage;
    const uint32_t b = paint.b * coverage;
    const uint32_t a = paint.a * coverage;
    for (size_t i = 0; i < count; ++i, p += kBytesPerPixel) {
        p[0] = uint8_t(div255(r + p[0] * inverse));
        p[1] = uint8_t(div255(g + p[1] * inverse));
        p[2] = uint8_t(div255(b + p[2] * inverse));
        p[3] = uint8_t(div255(a + p[3] * inverse));
    }
}

bool drawable(const Box& box)
{
    if (!std::isfinite(box.left) || !std::isfinite(box.top) || !std::isfinite(box.right) ||
        !std::isfinite(box.bottom))
        return false;
    if (box.right < box.left || box.bottom < box.top)
        return false;
    // A box of zero width or height passes: filling it draws nothing, but stroking it still leaves
    // a mark.
    return box.right - box.left <= FLT_MAX && box.bottom - box.top <= FLT_MAX;
}

void fill_ring(const Canvas& canvas, const Box& outer, const Box* inner, const Paint& paint)
{
    const int64_t x_begin = std::max<int64_t>(0, int64_t(std::floor(std::max(outer.left, -1.0))));
    const int64_t x_end = std::min<int64_t>(canvas.width, int64_t(std::ceil(std::min(outer.right, 1e12))));
    const int64_t y_begin =
        std::max<int64_t>(canvas.row_begin(), int64_t(std::floor(std::max(outer.top, -1.0))));
    const int64_t y_end =
        std::min<int64_t>(canvas.row_end(), int64_t(std::ceil(std::min(outer.bottom, 1e12))));
    if (x_begin >= x_end || y_begin >= y_end)
        return;
    // Along a row the coverage changes only at the pixels that hold an edge:
    // between those columns it is constant, and each stretch is one blend.
    int64_t breaks[10];
    size_t count = 0;
    auto add_edge = [&](double edge) {
        // The clamp bounds a finite edge on both sides, so the cast to int64_t cannot overflow.
        const int64_t column = int64_t(std::floor(std::clamp(edge, -1.0, 1e12)));
        breaks[count++] = std::clamp(column, x_begin, x_end);
        breaks[count++] = std::clamp(column + 1, x_begin, x_end);
    };
    add_edge(outer.left);
    add_edge(outer.right);
    if (inner != nullptr) {
        add_edge(inner->left);
        add_edge(inner->right);
    }
    // At most nine entries are used: two for each of four edges, plus this one, which carries the
    // last stretch to the end of the row.
    breaks[count++] = x_end;
    // Sorting lets the row loop walk left to right. A box from 2.25 to 6.5 gives 2, 3, 6, 7, 7,
    // hence the stretches [2, 3) at 0.75, [3, 6) at 1 and [6, 7) at 0.5; repeated breaks are
    // skipped.
    for (size_t i = 1; i < count; ++i) {
        for (size_t j = i; j > 0 && breaks[j - 1] > breaks[j]; --j)
            std::swap(breaks[j - 1], breaks[j]);
    }

    for (int64_t y = y_begin; y < y_end; ++y) {
        const double vo = overlap(outer.top, outer.bottom, y);
        const double vi = inner != nullptr ? overlap(inner->top, inner->bottom, y) : 0.0;
        int64_t from = x_begin;
        for (size_t i = 0; i < count; ++i) {
            const int64_t to = breaks[i];
            if (to <= from)
                continue;
            // The first column stands for the whole stretch, as no edge falls inside a stretch of
            // several columns.
            const double ho = overlap(outer.left, outer.right, from);
            const double hi = inner != nullptr ? overlap(inner->left, inner->right, from) : 0.0;
            if (const uint32_t c = coverage_byte(vo * ho - vi * hi); c != 0) {
                blend(canvas.at(uint32_t(from), uint32_t(y)), paint, c, size_t(to - from));
                canvas.touch(uint32_t(y), uint32_t(from), uint32_t(to));
            }
            from = to;
        }
    }
}

void fill_box(const Canvas& canvas, const Box& box, Rgba colour)
{
    if (drawable(box))
        fill_ring(canvas, box, nullptr, premultiplied(colour));
}

void stroke_box(const Canvas& canvas, const Box& box, double width, Rgba colour)
{
    if (!drawable(box) || !(width > 0) || !std::isfinite(width))
        return;
    const double half = width / 2;
    const Box outer{box.left - half, box.top - half, box.right + half, box.bottom + half};
    const Box inner{box.left + half, box.top + half, box.right - half, box.bottom - half};
    // A box 10 wide and 3 high stroked 4 wide has no hole left, so the outer rectangle is filled
    // solid.
    const bool hollow = inner.right > inner.left && inner.bottom > inner.top;
    fill_ring(canvas, outer, hollow ? &inner : nullptr, premultiplied(colour));
}

// Needs at least one point. The sign flip swaps the extremes: stored y from -130 to -60 gives top
// = floor(60 / 64) = 0 and bottom = ceil(130 / 64) = 3.
Box Path::pixel_bounds() const
{
    FT_Pos x0 = std::numeric_limits<FT_Pos>::max(), y0 = x0;
    FT_Pos x1 = std::numeric_limits<FT_Pos>::min(), y1 = x1;
    for (const FT_Vector& p : points_) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    // Stored y is negated (FreeType's y runs upwards).
    return {std::floor(double(x0) / 64), std::floor(double(-y1) / 64), std::ceil(double(x1) / 64),
            std::ceil(double(-y0) / 64)};
}

void Path::fill(FT_Library library, const SpanTarget& target)
{
    // The last contour has no end index until it is closed. Closing again adds nothing, so a path
    // can be filled repeatedly.
    close();
    if (!fillable() || target.width > kMaxPathRasterWidth)
        return;
    FT_Outline outline{};
    outline.n_contours = short(contours_.size());
    outline.n_points = short(points_.size());
    // The outline borrows the vectors' storage, so they must not change until the render call
    // returns.
    outline.points = points_.data();
    outline.tags = tags_.data();
    outline.contours = contours_.data();
    // Without the even-odd flag FreeType applies the non-zero rule.
    outline.flags = FT_OUTLINE_HIGH_PRECISION;

    FT_Raster_Params params{};
    // Direct mode makes FreeType report spans to the callback instead of writing a bitmap.
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = &Path::spans;
    params.user = const_cast<SpanTarget*>(&target);
    // Outline y runs upwards: picture row r covers -(r + 1) .. -r.
    params.clip_box = {FT_Pos(target.left), -FT_Pos(target.top + target.height),
                       FT_Pos(target.left + target.width), -FT_Pos(target.top)};
    FT_Outline_Render(library, &outline, &params);
}

void Path::spans(int y, int count, const FT_Span* spans, void* user)
{
    const auto& target = *static_cast<const SpanTarget*>(user);
    // Undoes the flipped y: with target.top = 10, y = -11 is row 0 and y = -15 is row 4.
    const int64_t row = -int64_t(y) - 1 - target.top;
    if (row < 0 || row >= int64_t(target.height))
        return;
    for (int i = 0; i < count; ++i) {
        const FT_Span& span = spans[i];
        const int64_t x = span.x - target.left;
        const int64_t end = std::min<int64_t>(x + span.len, target.width);
        // Zero coverage is not written, so a mask must be cleared by its owner beforehand.
        if (x < 0 || x >= end || span.coverage == 0)
            continue;
        if (target.mask != nullptr) {
            std::fill_n(target.mask + size_t(row) * target.width + size_t(x), size_t(end - x), span.coverage);
        } else {
            // The canvas is addressed in picture coordinates, the mask relative to the target, so
            // left and top are added back only here.
            const auto y_at = uint32_t(row + target.top);
            blend(target.canvas->at(uint32_t(x + target.left), y_at), *target.paint, span.coverage,
                  size_t(end - x));
            target.canvas->touch(y_at, uint32_t(x + target.left), uint32_t(end + target.left));
        }
    }
}

void Path::add(double x, double y, char tag)
{
    // Written as a negated test so that NaN is refused too. One refused point makes the whole path
    // unfillable until clear().
    if (!(std::fabs(x) <= kMaxPathCoordinate && std::fabs(y) <= kMaxPathCoordinate)) {
        too_far_ = true;
        return;
    }
    // The offset is rounded before the origin is added, so the shape does not depend on the
    // origin. With a zero origin, (1.5, 2.25) is stored as (96, -144).
    points_.push_back({origin_x_ + FT_Pos(std::lround(x * 64)), -(origin_y_ + FT_Pos(std::lround(y * 64)))});
    tags_.push_back(tag);
}

SpanTarget canvas_target(const Canvas& canvas, const Paint& paint)
{
    // Covers only the canvas's band of rows. The target keeps pointers to both arguments, so they
    // must outlive it.
    return {0,      canvas.row_begin(), canvas.width, canvas.row_end() - canvas.row_begin(), &canvas, &paint,
            nullptr};
}

bool clip_segment(double& ax, double& ay, double& bx, double& by, const Box& box)
{
    const double dx = bx - ax;
    const double dy = by - ay;
    double t0 = 0;
    double t1 = 1;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {ax - box.left, box.right - ax, ay - box.top, box.bottom - ay};
    for (int i = 0; i < 4; ++i) {
        // The segment runs parallel to this edge: it is either wholly outside it or not limited by
        // it.
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        // Negative p means entering, positive leaving. From (-10, 5) to (10, 5) in a box with x 0
        // to 8 and y 0 to 10, t0 = 0.5 and t1 = 0.9, leaving x from 0 to 8.
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
    }
    if (t0 > t1)
        return false;
    // Both ends are computed from the original a before it is overwritten. When the result is
    // false, the arguments stay unchanged.
    const double x0 = ax + t0 * dx, y0 = ay + t0 * dy;
    const double x1 = ax + t1 * dx, y1 = ay + t1 * dy;
    ax = x0, ay = y0, bx = x1, by = y1;
    return true;
}

} // namespace orv::overlay::raster
