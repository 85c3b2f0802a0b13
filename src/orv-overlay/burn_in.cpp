#include "orv-overlay/burn_in.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "lum-base/text.h"
#include "lum-base/unicode_space.h"
#include "orv-overlay/fill.h"

namespace orv::overlay::raster {
namespace {

/// Segments of a glyph whose mapped ends lie closer than this continue one
/// contour.
constexpr double kContourTolerance = 0.001;
/// Forward slant of italic runs: pixels of shift per pixel of height.
constexpr double kItalicSkew = 0.2;
// Underline: 0.1 of the text size below the baseline, 1/16 of it thick (at
// least a pixel).
constexpr double kUnderlineOffset = 0.1;
constexpr double kUnderlineThickness = 1.0 / 16;
/// Outlines kept per rasteriser before the cache starts afresh.
constexpr size_t kMaxCachedOutlines = 4096;
/// Glyph masks are kept up to this many bytes, and only for glyphs up to
/// this many pixels each way; larger ones are filled into the picture.
constexpr size_t kMaxMaskBytes = 32u << 20;
constexpr double kMaxMaskSide = 512;

// ---------------------------------------------------------------------------
// Glyph outlines

struct CachedOutline {
    std::vector<OutlineSegment> segments;
    // Control box, font units.
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

/// The coverage of one glyph traced at one fraction of a pixel, pixels
/// relative to the pen's whole pixel.
struct GlyphMask {
    int32_t left = 0;
    int32_t top = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> coverage; ///< `width` bytes a row.
};

struct MaskKey {
    uint32_t glyph;  ///< Face << 16 | glyph id.
    uint64_t scale;  ///< Bits of the font-unit scale.
    uint64_t skew;   ///< Bits of the italic slant.
    uint8_t phase_x; ///< Pen fraction, 1/64 pixel.
    uint8_t phase_y;

    friend bool operator==(const MaskKey&, const MaskKey&) = default;
};

struct MaskKeyHash {
    size_t operator()(const MaskKey& key) const
    {
        uint64_t h = key.glyph;
        for (const uint64_t part : {key.scale, key.skew, uint64_t(key.phase_x) << 8 | key.phase_y})
            h = (h ^ part) * 0x100000001B3ull + (h >> 29);
        return size_t(h);
    }
};

CachedOutline collect_outline(const FontSet& fonts, GlyphRef glyph)
{
    OutlineCollector collector;
    fonts.outline(glyph, collector);
    CachedOutline cached{collector.take()};
    bool first = true;
    auto extend = [&](float x, float y) {
        if (first) {
            cached.min_x = cached.max_x = x;
            cached.min_y = cached.max_y = y;
            first = false;
        }
        cached.min_x = std::min(cached.min_x, x);
        cached.max_x = std::max(cached.max_x, x);
        cached.min_y = std::min(cached.min_y, y);
        cached.max_y = std::max(cached.max_y, y);
    };
    for (const OutlineSegment& s : cached.segments) {
        extend(s.x0, s.y0);
        extend(s.x1, s.y1);
        if (s.kind != OutlineSegment::Kind::Line)
            extend(s.x2, s.y2);
        if (s.kind == OutlineSegment::Kind::Cubic)
            extend(s.x3, s.y3);
    }
    return cached;
}

} // namespace

// ---------------------------------------------------------------------------
// Text layout

float face_scale(const FontSet& fonts, FaceId face, float s)
{
    const FaceMetrics& inter = fonts.metrics(face == FaceId::SemiBold ? FaceId::SemiBold : FaceId::Regular);
    const float inter_scale = s / (inter.ascender - inter.descender);
    if (face == FaceId::Regular || face == FaceId::SemiBold)
        return inter_scale;
    // A fallback face is drawn at Inter's em size.
    return inter_scale * inter.units_per_em / fonts.metrics(face).units_per_em;
}

size_t TextLayout::line_count() const
{
    return line_starts.size();
}

std::span<const PlacedGlyph> TextLayout::line(size_t i) const
{
    const size_t begin = line_starts[i];
    const size_t end = i + 1 < line_starts.size() ? line_starts[i + 1] : glyphs.size();
    return std::span<const PlacedGlyph>(glyphs).subspan(begin, end - begin);
}

namespace {

/// Moves the end of the last line to a new line after the last white space
/// before `last` (the glyph just placed), or `last` alone when there is
/// none. Returns the pen position on the new line.
float wrap_last_line(TextLayout& layout, size_t last)
{
    const size_t line_start = layout.line_starts.back();
    size_t first_moved = last;
    for (size_t i = last + 1; i-- > line_start;) {
        if (layout.glyphs[i].whitespace) {
            first_moved = i + 1;
            break;
        }
    }
    const float shift = layout.glyphs[first_moved].x;
    for (size_t i = first_moved; i <= last; ++i)
        layout.glyphs[i].x -= shift;
    layout.line_starts.push_back(first_moved);
    return layout.glyphs[last].x + layout.glyphs[last].advance;
}

void place_glyphs(const FontSet& fonts, const Text& text, float s, std::optional<float> wrap_limit,
                  TextLayout& layout)
{
    layout.line_starts.push_back(0);
    float pen = 0;
    // The glyph before on this line, for kerning.
    bool has_previous = false;
    GlyphRef previous;
    for (size_t run_index = 0; run_index < text.runs.size(); ++run_index) {
        const TextRun& run = text.runs[run_index];
        for (size_t pos = 0; pos < run.text.size();) {
            const char32_t c = lum::next_code_point(run.text, pos);
            if (c == U'\n') {
                layout.line_starts.push_back(layout.glyphs.size());
                pen = 0;
                has_previous = false;
                continue;
            }
            const GlyphRef glyph = fonts.glyph(c, run.bold);
            const float k = face_scale(fonts, glyph.face, s);
            if (has_previous && previous.face == glyph.face)
                pen += fonts.kerning(glyph.face, previous.id, glyph.id) * k;
            const float advance = fonts.advance(glyph) * k;
            const bool whitespace = lum::is_unicode_space(c);
            layout.glyphs.push_back({run_index, pen, advance, glyph, whitespace});
            pen += advance;
            previous = glyph;
            has_previous = true;
            const size_t last = layout.glyphs.size() - 1;
            if (wrap_limit && !whitespace && pen > *wrap_limit && last - layout.line_starts.back() + 1 >= 2)
                pen = wrap_last_line(layout, last);
        }
    }
}

float line_width(std::span<const PlacedGlyph> line)
{
    for (size_t i = line.size(); i-- > 0;) {
        if (!line[i].whitespace)
            return line[i].x + line[i].advance;
    }
    return 0;
}

} // namespace

void layout_text(const FontSet& fonts, const Text& text, float width, float height, TextLayout& layout)
{
    layout.glyphs.clear();
    layout.line_starts.clear();
    const float s = text.size * height;
    std::optional<float> wrap_limit;
    if (text.wrap_width)
        wrap_limit = *text.wrap_width * width;
    place_glyphs(fonts, text, s, wrap_limit, layout);

    const FaceMetrics& regular = fonts.metrics(FaceId::Regular);
    const float k = face_scale(fonts, FaceId::Regular, s);
    layout.line_height = s + regular.line_gap * k;
    layout.ascent = regular.ascender * k;
    layout.block_width = 0;
    for (size_t i = 0; i < layout.line_count(); ++i)
        layout.block_width = std::max(layout.block_width, line_width(layout.line(i)));
    layout.origin_x = text.position.x * width;
    layout.origin_y = text.position.y * height;
    if (!text.top_left) {
        layout.origin_x -= layout.block_width / 2;
        layout.origin_y -= float(layout.line_count()) * layout.line_height / 2;
    }
}

TextLayout layout_text(const FontSet& fonts, const Text& text, float width, float height)
{
    TextLayout layout;
    layout_text(fonts, text, width, height, layout);
    return layout;
}

// ---------------------------------------------------------------------------
// The rasteriser

namespace {

/// Caption backgrounds (608 row boxes, 708 window fills and cell
/// backgrounds, cue line boxes) are filled on whole pixels. Boxes that meet
/// at a fraction of a pixel, such as the rows of a 608 screen 57.6 pixels
/// high, would otherwise each cover part of the pixel row they share and
/// leave a faint seam of video between them; and the widening that closes
/// such seams on screen would double the colour of translucent 708 cell
/// backgrounds in a stripe at every cell boundary. Rounded edges meet
/// exactly, so the widening is not needed here. Each edge is rounded a
/// little outwards: two boxes whose shared edge was computed with slightly
/// different rounding may then overlap by a pixel but never leave a gap.
Box pixel_aligned(const Box& box)
{
    constexpr double kOutwards = 1.0 / 256;
    return {std::round(box.left - kOutwards), std::round(box.top - kOutwards),
            std::round(box.right + kOutwards), std::round(box.bottom + kOutwards)};
}

} // namespace

struct Rasteriser::State {
    FT_Library library = nullptr;
    std::unique_ptr<FontSet> faces;
    std::unordered_map<uint32_t, CachedOutline> outlines;
    std::unordered_map<MaskKey, GlyphMask, MaskKeyHash> masks;
    size_t mask_bytes = 0;
    Raster raster;
    Path path;
    TextLayout layout;

    State()
    {
        if (FT_Init_FreeType(&library) != 0)
            library = nullptr;
    }
    ~State()
    {
        if (library != nullptr)
            FT_Done_FreeType(library);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    const FontSet& font_set()
    {
        if (!faces)
            faces = std::make_unique<FontSet>();
        return *faces;
    }

    const CachedOutline& outline(GlyphRef glyph)
    {
        const uint32_t key = uint32_t(glyph.face) << 16 | glyph.id;
        if (auto found = outlines.find(key); found != outlines.end())
            return found->second;
        if (outlines.size() >= kMaxCachedOutlines)
            outlines.clear();
        return outlines.emplace(key, collect_outline(font_set(), glyph)).first->second;
    }

    void draw(const Canvas& canvas, const Shape& shape, double w, double h);
    void draw_text(const Canvas& canvas, const Text& text, double w, double h);
    void draw_glyph(const Canvas& canvas, GlyphRef glyph, double gx, double baseline, double k, double skew,
                    const Paint& paint);
    void trace_glyph(const CachedOutline& outline, FT_Pos origin_x, FT_Pos origin_y, double k, double skew);
    const GlyphMask& mask(const MaskKey& key, const CachedOutline& outline, double k, double skew);
    void draw_line(const Canvas& canvas, const Line& line, double w, double h);
};

void Rasteriser::State::draw(const Canvas& canvas, const Shape& shape, double w, double h)
{
    if (const auto* fill = std::get_if<FilledRect>(&shape)) {
        const Rect& r = fill->rect;
        if (drawable({r.x0 * w - fill->expand, r.y0 * h, r.x1 * w + fill->expand, r.y1 * h}))
            fill_box(canvas, pixel_aligned({r.x0 * w, r.y0 * h, r.x1 * w, r.y1 * h}), fill->colour);
    } else if (const auto* outline = std::get_if<RectOutline>(&shape)) {
        // Outlines drawn outside their rectangle are for the screen only.
        if (!outline->outside) {
            const Rect& r = outline->rect;
            stroke_box(canvas, {r.x0 * w, r.y0 * h, r.x1 * w, r.y1 * h}, outline->width, outline->colour);
        }
    } else if (const auto* line = std::get_if<Line>(&shape)) {
        draw_line(canvas, *line, w, h);
    } else if (const auto* text = std::get_if<Text>(&shape)) {
        draw_text(canvas, *text, w, h);
    }
}

/// A segment stroked with butt caps: the rectangle around it.
void Rasteriser::State::draw_line(const Canvas& canvas, const Line& line, double w, double h)
{
    double ax = line.from.x * w, ay = line.from.y * h;
    double bx = line.to.x * w, by = line.to.y * h;
    const double width = line.width;
    if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by) ||
        !std::isfinite(width) || !(width > 0))
        return;
    // Far ends are cut off short of the picture so that the path's
    // coordinates stay small; the part that shows is unchanged.
    const double margin = width + 2;
    const double length = std::hypot(bx - ax, by - ay);
    if (length == 0)
        return;
    const double ux = (bx - ax) / length, uy = (by - ay) / length;
    if (!clip_segment(ax, ay, bx, by, {-margin, -margin, w + margin, h + margin}))
        return;
    const double nx = -uy * width / 2, ny = ux * width / 2;
    path.clear();
    path.move_to(ax + nx, ay + ny);
    path.line_to(bx + nx, by + ny);
    path.line_to(bx - nx, by - ny);
    path.line_to(ax - nx, ay - ny);
    const Paint paint = premultiplied(line.colour);
    path.fill(library, canvas_target(canvas, paint));
}

/// The glyph's path from the pen at `origin` (26.6 picture pixels): a font
/// unit point (px, py) goes to (px k + skew py k, -py k) from the pen, so
/// that italic slants forward by `skew` pixels per pixel of height.
void Rasteriser::State::trace_glyph(const CachedOutline& outline, FT_Pos origin_x, FT_Pos origin_y, double k,
                                    double skew)
{
    auto map_x = [&](float px, float py) { return double(px) * k + skew * double(py) * k; };
    auto map_y = [&](float py) { return -double(py) * k; };
    path.clear(origin_x, origin_y);
    double end_x = map_x(outline.segments[0].x0, outline.segments[0].y0);
    double end_y = map_y(outline.segments[0].y0);
    path.move_to(end_x, end_y);
    for (const OutlineSegment& s : outline.segments) {
        const double sx = map_x(s.x0, s.y0), sy = map_y(s.y0);
        if (std::fabs(sx - end_x) > kContourTolerance || std::fabs(sy - end_y) > kContourTolerance)
            path.move_to(sx, sy);
        switch (s.kind) {
        case OutlineSegment::Kind::Line: path.line_to(map_x(s.x1, s.y1), map_y(s.y1)); break;
        case OutlineSegment::Kind::Quadratic:
            path.quad_to(map_x(s.x1, s.y1), map_y(s.y1), map_x(s.x2, s.y2), map_y(s.y2));
            break;
        case OutlineSegment::Kind::Cubic:
            path.cubic_to(map_x(s.x1, s.y1), map_y(s.y1), map_x(s.x2, s.y2), map_y(s.y2), map_x(s.x3, s.y3),
                          map_y(s.y3));
            break;
        }
        end_x = map_x(s.end_x(), s.end_y());
        end_y = map_y(s.end_y());
    }
    path.close();
}

const GlyphMask& Rasteriser::State::mask(const MaskKey& key, const CachedOutline& outline, double k,
                                         double skew)
{
    if (auto found = masks.find(key); found != masks.end())
        return found->second;
    if (mask_bytes > kMaxMaskBytes) {
        masks.clear();
        mask_bytes = 0;
    }
    trace_glyph(outline, key.phase_x, key.phase_y, k, skew);
    GlyphMask made;
    if (path.fillable()) {
        const Box bounds = path.pixel_bounds();
        made.left = int32_t(bounds.left);
        made.top = int32_t(bounds.top);
        made.width = uint32_t(bounds.right - bounds.left);
        made.height = uint32_t(bounds.bottom - bounds.top);
        made.coverage.assign(size_t(made.width) * made.height, 0);
        path.fill(library,
                  {made.left, made.top, made.width, made.height, nullptr, nullptr, made.coverage.data()});
    }
    mask_bytes += made.coverage.size() + sizeof(GlyphMask);
    return masks.emplace(key, std::move(made)).first->second;
}

void Rasteriser::State::draw_glyph(const Canvas& canvas, GlyphRef glyph, double gx, double baseline, double k,
                                   double skew, const Paint& paint)
{
    const CachedOutline& shape = outline(glyph);
    if (shape.segments.empty())
        return;
    // Skip glyphs wholly outside the picture before building their paths.
    const double left = gx + k * (shape.min_x + skew * shape.min_y);
    const double right = gx + k * (shape.max_x + skew * shape.max_y);
    const double top = baseline - k * shape.max_y;
    const double bottom = baseline - k * shape.min_y;
    if (right < 0 || left > canvas.width || bottom < 0 || top > canvas.height)
        return;
    // Glyphs clear of the band of rows being drawn are skipped too. The
    // bounds are exact: tracing rounds the pen and each point to the
    // nearest 1/64 pixel, which never carries ink across a whole pixel's
    // edge; the rows drawn are clipped to the band below.
    if (bottom < canvas.row_begin() || top > canvas.row_end())
        return;
    if (!(std::fabs(gx) <= kMaxPathCoordinate && std::fabs(baseline) <= kMaxPathCoordinate))
        return;
    // The pen in 26.6: its whole pixels place the glyph, its fraction picks
    // the mask, so every copy of a glyph at one fraction is traced once.
    const FT_Pos pen_x = FT_Pos(std::llround(gx * 64));
    const FT_Pos pen_y = FT_Pos(std::llround(baseline * 64));
    const FT_Pos phase_x = pen_x & 63;
    const FT_Pos phase_y = pen_y & 63;
    const int64_t whole_x = (int64_t(pen_x) - phase_x) / 64;
    const int64_t whole_y = (int64_t(pen_y) - phase_y) / 64;

    if (right - left > kMaxMaskSide || bottom - top > kMaxMaskSide) {
        // Too large to keep: straight into the picture.
        trace_glyph(shape, pen_x, pen_y, k, skew);
        path.fill(library, canvas_target(canvas, paint));
        return;
    }
    const MaskKey key{uint32_t(glyph.face) << 16 | glyph.id, std::bit_cast<uint64_t>(k),
                      std::bit_cast<uint64_t>(skew), uint8_t(phase_x), uint8_t(phase_y)};
    const GlyphMask& m = mask(key, shape, k, skew);
    const int64_t x0 = whole_x + m.left;
    const int64_t y0 = whole_y + m.top;
    const int64_t from_x = std::max<int64_t>(0, -x0);
    const int64_t to_x = std::min<int64_t>(m.width, int64_t(canvas.width) - x0);
    const int64_t from_y = std::max<int64_t>(0, int64_t(canvas.row_begin()) - y0);
    const int64_t to_y = std::min<int64_t>(m.height, int64_t(canvas.row_end()) - y0);
    for (int64_t y = from_y; y < to_y; ++y) {
        const uint8_t* row = m.coverage.data() + size_t(y) * m.width;
        if (from_x < to_x)
            canvas.touch(uint32_t(y0 + y), uint32_t(x0 + from_x), uint32_t(x0 + to_x));
        for (int64_t x = from_x; x < to_x; ++x) {
            if (row[x] != 0)
                blend(canvas.at(uint32_t(x0 + x), uint32_t(y0 + y)), paint, row[x], 1);
        }
    }
}

void Rasteriser::State::draw_text(const Canvas& canvas, const Text& text, double w, double h)
{
    const double s = double(text.size) * h;
    if (!std::isfinite(s) || !(s > 0) || text.runs.empty())
        return;
    const FontSet& fonts = font_set();
    // Laid out whole in every band of rows: a glyph's position depends on
    // the whole block, and glyphs outside the band are skipped one by one
    // by their exact bounds (`draw_glyph`), underlines by the fill's clip.
    layout_text(fonts, text, float(w), float(h), layout);
    const double underline_height = std::max(s * kUnderlineThickness, 1.0);
    for (size_t i = 0; i < layout.line_count(); ++i) {
        const double baseline = layout.origin_y + double(i) * layout.line_height + layout.ascent;
        const double underline_top = baseline + kUnderlineOffset * s;
        // Every underlined glyph, white space included, has its own piece of
        // underline; pieces of one colour that meet are filled as one bar,
        // since abutting anti-aliased edges would leave a faint notch.
        std::optional<Box> bar;
        Rgba bar_colour;
        auto flush = [&] {
            if (bar && drawable(*bar))
                fill_ring(canvas, *bar, nullptr, premultiplied(bar_colour));
            bar.reset();
        };
        for (const PlacedGlyph& placed : layout.line(i)) {
            const TextRun& run = text.runs[placed.run];
            const double gx = layout.origin_x + double(placed.x);
            if (!placed.whitespace) {
                const double k = face_scale(fonts, placed.glyph.face, float(s));
                draw_glyph(canvas, placed.glyph, gx, baseline, k, run.italic ? kItalicSkew : 0.0,
                           premultiplied(run.colour));
            }
            if (!run.underline) {
                flush();
                continue;
            }
            const Box piece{gx, underline_top, gx + placed.advance, underline_top + underline_height};
            if (bar && bar_colour == run.colour && std::fabs(bar->right - piece.left) <= kContourTolerance) {
                bar->right = std::max(bar->right, piece.right);
            } else {
                flush();
                bar = piece;
                bar_colour = run.colour;
            }
        }
        flush();
    }
}

struct Rasteriser::Bands {
    std::mutex lock;
    std::vector<std::unique_ptr<State>> spare;
};

Rasteriser::Rasteriser() : state_(std::make_unique<State>()), bands_(std::make_unique<Bands>()) {}

Rasteriser::~Rasteriser() = default;

const FontSet& Rasteriser::load_fonts()
{
    return state_->font_set();
}

std::vector<uint8_t> Rasteriser::rasterize(const ShapeList& list, uint32_t width, uint32_t height)
{
    if (width > kMaxRasterWidth)
        return {};
    const uint32_t w = std::max<uint32_t>(width, 1);
    const uint32_t h = std::max<uint32_t>(height, 1);
    std::vector<uint8_t> picture(size_t(w) * h * kBytesPerPixel);
    const Canvas canvas{picture.data(), w, h};
    for (const Shape& shape : list.shapes)
        state_->draw(canvas, shape, double(width), double(height));
    return picture;
}

namespace {

/// Clears what was drawn on rows `first` … `end` − 1 of a kept picture.
void clear_rows(Raster& raster, uint32_t first, uint32_t end)
{
    for (uint32_t y = first; y < end; ++y) {
        RowExtent& row = raster.rows[y];
        if (row.empty())
            continue;
        std::fill_n(raster.pixels.data() + (size_t(y) * raster.width + row.begin) * kBytesPerPixel,
                    size_t(row.end - row.begin) * kBytesPerPixel, uint8_t(0));
        row = {};
    }
}

} // namespace

void Rasteriser::begin(uint32_t width, uint32_t height)
{
    Raster& raster = state_->raster;
    band_width_ = width;
    band_height_ = height;
    if (width > kMaxRasterWidth) {
        raster = {};
        return;
    }
    const uint32_t w = std::max<uint32_t>(width, 1);
    const uint32_t h = std::max<uint32_t>(height, 1);
    if (raster.width != w || raster.height != h) {
        raster.pixels.assign(size_t(w) * h * kBytesPerPixel, 0);
        raster.rows.assign(h, RowExtent{});
        raster.width = w;
        raster.height = h;
    }
}

void Rasteriser::draw_rows(const ShapeList& list, uint32_t first, uint32_t end)
{
    Raster& raster = state_->raster;
    end = std::min(end, raster.height);
    if (first >= end)
        return;
    clear_rows(raster, first, end);
    std::unique_ptr<State> state;
    {
        std::lock_guard hold(bands_->lock);
        if (!bands_->spare.empty()) {
            state = std::move(bands_->spare.back());
            bands_->spare.pop_back();
        }
    }
    if (!state)
        state = std::make_unique<State>();
    const Canvas canvas{raster.pixels.data(), raster.width, raster.height, raster.rows.data(), first, end};
    for (const Shape& shape : list.shapes)
        state->draw(canvas, shape, double(band_width_), double(band_height_));
    std::lock_guard hold(bands_->lock);
    bands_->spare.push_back(std::move(state));
}

const Raster& Rasteriser::raster() const
{
    return state_->raster;
}

const Raster& Rasteriser::draw(const ShapeList& list, uint32_t width, uint32_t height)
{
    begin(width, height);
    Raster& raster = state_->raster;
    if (raster.width == 0)
        return raster;
    clear_rows(raster, 0, raster.height);
    const Canvas canvas{raster.pixels.data(), raster.width, raster.height, raster.rows.data()};
    for (const Shape& shape : list.shapes)
        state_->draw(canvas, shape, double(width), double(height));
    return raster;
}

Rasteriser& thread_rasteriser()
{
    // FreeType faces serve one thread at a time: each thread keeps its own.
    thread_local Rasteriser rasteriser;
    return rasteriser;
}

std::vector<uint8_t> rasterize(const ShapeList& list, uint32_t width, uint32_t height)
{
    return thread_rasteriser().rasterize(list, width, height);
}

} // namespace orv::overlay::raster
