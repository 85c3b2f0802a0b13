/*
 * Turns formatted text into placed glyph quads and draws them through ImGui from a glyph atlas. A
 * layout request is hashed and looked up in a cache; on a miss the sections are shaped into items,
 * the items are broken into rows, and each row is ordered, rasterised and placed into a galley.
 * The steps hand data on through scratch vectors in the engine's Impl, so they depend on running
 * in that order. Atlas slots and cached layouts belong to a generation: a change of fonts, scale
 * or texture allocator, or a full atlas, starts a new one, and galleys of an older generation no
 * longer draw. The caller ends each frame with end_frame, which uploads the atlas and drops
 * layouts the frame did not use.
 */
#include "orv-ui/text.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "imgui.h"
#include "lum-base/text.h"
#include "orv-ui/font_faces.h"
#include "orv-ui/glyph_atlas.h"
#include "orv-ui/text_shaping.h"

namespace orv::ui {

namespace {

/// Horizontal positions of a glyph within a pixel that get a raster of
/// their own: quarter pixels keep small text evenly spaced.
constexpr int kSubpixelBins = 4;
/// The underline is a stroke this many points thick.
constexpr float kUnderlineWidth = 1.0f;
/// Atlas pages kept before the atlas starts again (4 MiB each): text at
/// ever new sizes (a window being resized, captions scaling with it) must
/// not grow the atlas without end.
constexpr size_t kMaxAtlasPages = 4;
/// Glyph quads drawn per vertex reservation: far below the 16-bit index
/// limit, so that ImGui can start a new vertex offset between batches.
constexpr int kGlyphsPerBatch = 1024;

// Identity of one raster in the atlas. Everything that changes the pixels has to be part of it, or
// two different glyph images would share a slot; the display scale is included through size_64.
struct GlyphKey {
    uint32_t face = 0;
    uint32_t glyph = 0;
    uint32_t size_64 = 0; ///< Pixels per em, 1/64.
    uint8_t subpixel = 0;
    bool oblique = false;

    friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
};

// The subpixel bin (0 to 3) fills bits 2 and 3 and the oblique flag bit 0, so the glyph index
// shifted by 20 does not overlap them.
struct GlyphKeyHash {
    size_t operator()(const GlyphKey& k) const
    {
        uint64_t h = uint64_t(k.face) * 0x9E3779B97F4A7C15ull;
        h ^= (uint64_t(k.glyph) << 20 | uint64_t(k.subpixel) << 2 | uint64_t(k.oblique)) +
             0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
        h ^= uint64_t(k.size_64) * 0xC2B2AE3D27D4EB4Full;
        return size_t(h ^ (h >> 29));
    }
};

/// A rasterised glyph: where it is in the atlas and how it sits on the pen.
struct CachedGlyph {
    // False when there is nothing to draw, in which case the slot and offsets keep their defaults
    // and must not be used.
    bool ink = false;
    detail::AtlasSlot slot;
    // Whole pixels from the pen's pixel to the left edge of the bitmap.
    int left = 0;
    // Whole pixels from the baseline up to the top edge of the bitmap.
    int top = 0;
};

// Folds v into h. The running hash is shifted into the result, so the order of the calls matters.
uint64_t mix(uint64_t h, uint64_t v)
{
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h;
}

uint64_t hash_bytes(uint64_t h, std::string_view s)
{
    // FNV-1a over the bytes, then mixed in.
    uint64_t f = 0xCBF29CE484222325ull;
    for (char c : s)
        f = (f ^ uint8_t(c)) * 0x100000001B3ull;
    // The length goes in as well, which helps to keep neighbouring strings with shifted boundaries
    // apart.
    return mix(h, f ^ s.size());
}

// Every field that can change a layout or its colours is mixed in. Sizes are hashed by their bits,
// with no rounding.
uint64_t hash_format(uint64_t h, const TextFormat& format)
{
    h = mix(h, std::bit_cast<uint32_t>(format.font.size));
    h = hash_bytes(h, format.font.family);
    // An absent colour hashes as 2^32, a value no 32-bit packed colour can have, so it differs
    // from an explicit transparent black.
    h = mix(h, format.colour ? format.colour->packed() : 0x1'0000'0000ull);
    return mix(h, uint64_t(format.italic) | uint64_t(format.underline) << 1);
}

uint64_t hash_section(uint64_t h, std::string_view text, const TextFormat& format)
{
    return hash_format(hash_bytes(h, text), format);
}

uint64_t hash_width(uint64_t h, float max_width)
{
    return mix(h, std::bit_cast<uint32_t>(max_width));
}

// Must fold in the same values in the same order as the text overload of layout does: starting
// from 0, each section, then the width. A job of one section then lands in the same bucket as the
// equal plain text request.
uint64_t hash_job(const LayoutJob& job)
{
    uint64_t h = 0;
    for (const auto& section : job.sections)
        h = hash_section(h, section.text, section.format);
    return hash_width(h, job.max_width);
}

// Gives 0 for a position at or past the end, which is neither a space nor CJK.
char32_t code_point_at(std::string_view s, size_t pos)
{
    return pos < s.size() ? lum::next_code_point(s, pos) : 0;
}

// Spaces at which a row may end. U+2007 is left out of its range because it is a non-breaking
// space, and U+00A0 is not listed for the same reason.
bool is_break_space(char32_t c)
{
    return c == U' ' || c == U'\t' || c == 0x3000 || (c >= 0x2000 && c <= 0x200A && c != 0x2007) ||
           c == 0x205F;
}

/// Characters between which a row may break without a space: CJK
/// ideographs, kana, Hangul and fullwidth forms.
bool is_cjk(char32_t c)
{
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

/// A glyph of the job on its way to a row.
struct Item {
    detail::ShapedGlyph shaped;
    // Index into both the job's sections and section_fonts.
    uint32_t section = 0;
    float advance = 0; ///< Points.
    bool space = false;
    bool cjk = false;
    bool rtl = false;
};

// A half-open range of items that forms one row. The line feed that ends a paragraph lies outside
// the range and is recorded only by the newline flag.
struct RowSpan {
    size_t begin = 0;
    size_t end = 0;
    uint32_t section = 0; ///< For the height of an empty row.
    bool wrapped = false;
    bool newline = false;
};

/// A section's font resolved to faces, with its vertical metrics in points.
struct SectionFont {
    // A view of the face store's list, not a copy; the first face supplies the section's metrics.
    std::span<const uint32_t> faces;
    float size = 0;
    float ascent = 0;
    float descent = 0;
    float gap = 0;
    float underline_offset = 0; ///< Below the baseline, points.
    float line_height() const { return ascent + descent + gap; }
};

} // namespace

struct TextEngine::Impl {
    FontDefinitions definitions;
    detail::FaceStore faces;
    detail::GlyphAtlas atlas;
    detail::Shaper shaper;
    TextureAllocator* textures = nullptr;
    float pixels_per_point = 1.0f;
    uint64_t generation = 1;
    uint64_t frame = 0;
    /// The atlas is full: start again before the next frame's first layout
    /// (the frame just built still draws from the old pages).
    bool restart_pending = false;

    // Pending entries point into this map while a row is placed. That works because an
    // unordered_map does not move its elements when it grows; only clearing it invalidates them.
    std::unordered_map<GlyphKey, CachedGlyph, GlyphKeyHash> glyphs;

    struct CacheEntry {
        GalleyPtr galley;
        uint64_t last_used = 0;
    };
    // Keyed by the hash of the request. Different requests can share a hash, so each bucket is a
    // list whose entries are compared in full.
    std::unordered_map<uint64_t, std::vector<CacheEntry>> layouts;

    // Scratch of one layout, kept to reuse its memory.
    std::vector<Item> items;
    std::vector<detail::ShapedGlyph> shaped;
    std::vector<RowSpan> rows;
    std::vector<uint32_t> order;
    std::vector<SectionFont> section_fonts;
    std::string clean;

    // Called first thing in a layout, before a reference into the layouts map is taken, because a
    // restart clears that map.
    void restart_if_full()
    {
        if (restart_pending)
            new_generation();
    }

    // Rasters and layouts are dropped together with the atlas since both hold positions in its
    // pages. Galleys still held by callers survive, but their older number makes draw skip them.
    void new_generation()
    {
        restart_pending = false;
        ++generation;
        glyphs.clear();
        layouts.clear();
        atlas.reset(textures);
    }

    // Scales the first face's design units to points: with 1000 units per em, an ascender of 800
    // and size 20, the ascent is 16. An unknown family falls back to the proportional one, and
    // negative sizes count as 0.
    SectionFont resolve(const FontId& font)
    {
        SectionFont out;
        out.size = std::max(font.size, 0.0f);
        out.faces = faces.family(font.family);
        if (out.faces.empty())
            out.faces = faces.family(kProportionalFamily);
        // With no face at all, 80% and 20% of the size stand in for ascent and descent, so rows
        // keep a height though nothing is drawn.
        if (out.faces.empty()) {
            out.ascent = 0.8f * out.size;
            out.descent = 0.2f * out.size;
            return out;
        }
        const detail::FaceMetrics& m = faces.metrics(out.faces[0]);
        const float scale = out.size / m.units_per_em;
        out.ascent = m.ascender * scale;
        out.descent = m.descender * scale;
        out.gap = m.line_gap * scale;
        out.underline_offset = m.underline_position * scale;
        return out;
    }

    // Finds or makes the raster for a key. Glyphs that yield no bitmap or get no atlas slot are
    // stored too, as having no ink, so they are not tried again within this generation.
    const CachedGlyph& raster(const GlyphKey& key)
    {
        auto found = glyphs.find(key);
        if (found != glyphs.end())
            return found->second;
        CachedGlyph cached;
        detail::GlyphBitmap bitmap;
        // The bin as a shift in 1/64 pixel: bin 3 becomes 48, three quarters of a pixel.
        const uint32_t delta_64 = uint32_t(key.subpixel) * (64 / kSubpixelBins);
        if (faces.rasterise(key.face, key.glyph, key.size_64, key.oblique, delta_64, bitmap) &&
            bitmap.width > 0 && bitmap.height > 0) {
            if (auto slot = atlas.insert(bitmap)) {
                cached.ink = true;
                cached.slot = *slot;
                cached.left = bitmap.left;
                cached.top = bitmap.top;
            }
        }
        return glyphs.emplace(key, cached).first->second;
    }

    /// A glyph of the row being placed, before its row's height is known.
    struct Pending {
        float pen = 0;                       ///< Pen position, points.
        float whole_x = 0;                   ///< The pixel its raster starts from.
        const CachedGlyph* cached = nullptr; ///< Null without ink.
    };
    struct RowBox {
        float nominal = 0;      ///< The tallest font's line height.
        float extra_top = 0;    ///< Ink above it.
        float extra_bottom = 0; ///< Ink below it.
    };
    // Runs parallel to order: pending[v] belongs to the item order[v], so a glyph without ink
    // still needs an entry.
    std::vector<Pending> pending;

    void shape_sections(const LayoutJob& job);
    void break_rows(const LayoutJob& job);
    void visual_order(const RowSpan& span);
    void rasterise_row();
    RowBox row_box(const RowSpan& span) const;
    void place_row(const LayoutJob& job, const RowSpan& span, float top, Galley& galley);
    std::shared_ptr<Galley> place(const LayoutJob& job);
    GalleyPtr build(const LayoutJob& job);
};

// Fills items and section_fonts from the job. Clusters stay byte offsets into the section's own
// text, since the replacement of control characters swaps one byte for one byte and leaves UTF-8
// sequences alone.
void TextEngine::Impl::shape_sections(const LayoutJob& job)
{
    items.clear();
    section_fonts.clear();
    for (uint32_t s = 0; s < job.sections.size(); ++s) {
        const TextSection& section = job.sections[s];
        const SectionFont font = resolve(section.format.font);
        section_fonts.push_back(font);
        // Control characters other than the line feed draw as spaces.
        clean.assign(section.text);
        for (char& c : clean)
            if (uint8_t(c) < 0x20 && c != '\n')
                c = ' ';
        const std::string_view text = clean;
        size_t begin = 0;
        // The bound includes the end, so text that finishes in a line feed gets one more pass. For
        // "a\n" that pass starts at 2, finds nothing to shape and leaves the loop.
        while (begin <= text.size()) {
            size_t end = text.find('\n', begin);
            const bool newline = end != std::string_view::npos;
            if (!newline)
                end = text.size();
            // Without a face the text yields no items, yet its line feeds still produce rows.
            if (end > begin && !font.faces.empty()) {
                shaped.clear();
                // The shaper receives the whole text plus a range, so the clusters it reports can
                // index the full string below.
                const bool rtl = shaper.shape(faces, font.faces, section.format.italic, text, uint32_t(begin),
                                              uint32_t(end), shaped);
                for (const auto& g : shaped) {
                    const char32_t c = code_point_at(text, g.cluster);
                    // The shaped advance is relative to the em; multiplying by the font size gives
                    // points.
                    items.push_back(Item{g, s, g.advance * font.size, is_break_space(c), is_cjk(c), rtl});
                }
            }
            if (!newline)
                break;
            // A line feed: an item with no glyph that ends the paragraph.
            Item marker;
            marker.section = s;
            marker.shaped.cluster = uint32_t(end);
            marker.shaped.glyph = UINT32_MAX;
            items.push_back(marker);
            begin = end + 1;
        }
    }
}

namespace {

// The marker set in shape_sections is the only way to recognise a line feed here; its glyph value
// must stay distinct from real glyph indices.
bool is_newline(const Item& item)
{
    return item.shaped.glyph == UINT32_MAX;
}

} // namespace

// Greedy wrapping, one paragraph at a time, on items in reading order. At least one row comes out
// even when there are no items. An infinite or NaN width turns wrapping off.
void TextEngine::Impl::break_rows(const LayoutJob& job)
{
    rows.clear();
    const float max_width = job.max_width;
    const bool wrap = std::isfinite(max_width);
    size_t i = 0;
    // Kept across paragraphs: the empty row after a final line feed has no item of its own and
    // takes its height from the section before it.
    uint32_t paragraph_section = 0;
    while (true) {
        // One paragraph: the items up to the next line feed.
        size_t end = i;
        while (end < items.size() && !is_newline(items[end]))
            ++end;
        const bool newline = end < items.size();
        if (i < end)
            paragraph_section = items[i].section;
        else if (newline)
            paragraph_section = items[end].section;

        size_t row_start = i;
        size_t last_break = SIZE_MAX;
        float x = 0;
        size_t k = i;
        while (k < end) {
            // Neighbouring glyphs of the same cluster, such as a base and its marks, are measured
            // and moved as one unit, so a row never ends between them.
            size_t next = k + 1;
            float advance = items[k].advance;
            while (next < end && items[next].section == items[k].section &&
                   items[next].shaped.cluster == items[k].shaped.cluster) {
                advance += items[next].advance;
                ++next;
            }
            const bool space = items[k].space;
            // Spaces never start a new row; they hang past the edge. Requiring k > row_start lets
            // a cluster wider than the limit have a row to itself instead of looping forever, and
            // the small tolerance absorbs float error in the summed advances.
            if (wrap && !space && k > row_start && x + advance > max_width + 1e-3f) {
                // Breaks at the last opportunity, or right before this cluster if the row has
                // none. With 10-point glyphs and a width of 45, "ab cde" overflows at d (50): the
                // row ends after the space, at item 3, and c moves down.
                const size_t brk = last_break != SIZE_MAX && last_break > row_start ? last_break : k;
                rows.push_back(RowSpan{row_start, brk, items[row_start].section, true, false});
                row_start = brk;
                last_break = SIZE_MAX;
                x = 0;
                // Items between the break and k already belong to the new row, so their width is
                // counted again; in the example x becomes 10. The same cluster is then tried once
                // more.
                for (size_t m = brk; m < k; ++m)
                    x += items[m].advance;
                continue;
            }
            // A CJK character allows a break before it as well as after it, so Latin text next to
            // it can be split off.
            if (items[k].cjk && k > row_start)
                last_break = k;
            x += advance;
            if (space || items[k].cjk)
                last_break = next;
            k = next;
        }
        // The rest of the paragraph, which may be empty. It is not marked as wrapped, so its
        // trailing spaces count towards the width.
        rows.push_back(RowSpan{row_start, end, row_start < end ? items[row_start].section : paragraph_section,
                               false, newline});
        if (!newline)
            break;
        i = end + 1;
    }
}

// Works on one row after breaking, since reversing before that would put the end of a paragraph on
// its first row. If items 5 and 6 of the row 4, 5, 6, 7 are right-to-left, the order becomes 4, 6,
// 5, 7.
void TextEngine::Impl::visual_order(const RowSpan& span)
{
    // Every right-to-left stretch of one section back in the order its
    // shaping gave.
    order.clear();
    for (size_t k = span.begin; k < span.end; ++k)
        order.push_back(uint32_t(k));
    for (size_t a = 0; a < order.size();) {
        size_t b = a + 1;
        const Item& first = items[order[a]];
        while (b < order.size() && items[order[b]].section == first.section &&
               items[order[b]].rtl == first.rtl)
            ++b;
        if (first.rtl)
            std::reverse(order.begin() + ptrdiff_t(a), order.begin() + ptrdiff_t(b));
        a = b;
    }
}

// Needs order from visual_order and fills pending for row_box and place_row.
void TextEngine::Impl::rasterise_row()
{
    // Horizontal positions and rasters, which do not depend on the row's
    // height; the ink of each glyph above and below its baseline.
    const float ppp = pixels_per_point;
    pending.clear();
    float pen = 0;
    for (uint32_t k : order) {
        const Item& item = items[k];
        const SectionFont& font = section_fonts[item.section];
        Pending p;
        p.pen = pen;
        const float x = (pen + item.shaped.x_offset * font.size) * ppp;
        p.whole_x = std::floor(x);
        // Rounds to the nearest quarter pixel. At x = 12.3 the bin is 1; at x = 12.9 the fraction
        // rounds to 4, which means bin 0 of pixel 13.
        int bin = int(std::lround((x - p.whole_x) * kSubpixelBins));
        if (bin == kSubpixelBins) {
            bin = 0;
            p.whole_x += 1;
        }
        // The size is in physical pixels: 14 points at a scale of 1.5 is 21 pixels, stored as
        // 1344.
        const GlyphKey key{item.shaped.face, item.shaped.glyph, uint32_t(std::lround(font.size * ppp * 64)),
                           uint8_t(bin), item.shaped.oblique};
        if (key.size_64 > 0 && !item.space) {
            const CachedGlyph& cached = raster(key);
            if (cached.ink)
                p.cached = &cached;
        }
        pending.push_back(p);
        pen += item.advance;
    }
}

TextEngine::Impl::RowBox TextEngine::Impl::row_box(const RowSpan& span) const
{
    // The row is as tall as its tallest font; sections of different sizes
    // share its bottom edge. Glyphs whose ink reaches beyond their font's
    // ascent or descent (a fallback font's deep descenders) make the row
    // taller, so that nothing drawn leaves the laid-out rectangle.
    RowBox box;
    // An empty row has no glyphs to measure, so the section noted by break_rows supplies the
    // height.
    if (span.begin == span.end && span.section < section_fonts.size())
        box.nominal = section_fonts[span.section].line_height();
    for (uint32_t k : order)
        box.nominal = std::max(box.nominal, section_fonts[items[k].section].line_height());
    const float ppp = pixels_per_point;
    // Rasters end on whole pixels, so ink may pass the font's limits by a fraction; half a pixel
    // is ignored so that this does not stretch rows.
    const float tolerance = 0.5f / ppp;
    for (size_t v = 0; v < order.size(); ++v) {
        const Pending& p = pending[v];
        if (p.cached == nullptr)
            continue;
        const Item& item = items[order[v]];
        const SectionFont& font = section_fonts[item.section];
        // Half of the line gap goes below the descent and half above the ascent. With ascent 16,
        // descent 4 and gap 2, the baseline sits 5 above the bottom of a 22-point row.
        const float below = font.descent + font.gap / 2; // baseline to row bottom
        const float raise = item.shaped.y_offset * font.size;
        const float ink_top = float(p.cached->top) / ppp + raise;
        // A bitmap 14 pixels high with top 10 reaches 4 pixels below the baseline; a raised glyph
        // reaches less far down.
        const float ink_bottom = float(int(p.cached->slot.height) - p.cached->top) / ppp - raise;
        if (ink_top - (box.nominal - below) > tolerance)
            box.extra_top = std::max(box.extra_top, ink_top - (box.nominal - below));
        if (ink_bottom - below > tolerance)
            box.extra_bottom = std::max(box.extra_bottom, ink_bottom - below);
    }
    return box;
}

// Appends one row to the galley. The order of the glyphs, their rasters and the row's box have to
// be computed in that sequence, because each step reads what the previous one left behind.
void TextEngine::Impl::place_row(const LayoutJob& job, const RowSpan& span, float top, Galley& galley)
{
    const float ppp = pixels_per_point;
    visual_order(span);
    // A wrapped row's trailing spaces hang past its end.
    size_t visible = order.size();
    // Hanging spaces stay in the galley as glyphs, but add neither width nor underline.
    if (span.wrapped)
        while (visible > 0 && items[order[visible - 1]].space && !items[order[visible - 1]].rtl)
            --visible;
    rasterise_row();
    const RowBox box = row_box(span);
    const float bottom = top + box.extra_top + box.nominal;
    auto baseline_of = [&](const SectionFont& font) { return bottom - font.descent - font.gap / 2; };

    GalleyRow row;
    row.glyph_begin = uint32_t(galley.glyphs.size());
    row.ends_with_newline = span.newline;
    // Starts at the bottom and is lowered to the smallest y below, so a row of mixed sizes reports
    // its highest baseline.
    row.baseline = bottom;
    float width = 0;
    size_t underline_from = SIZE_MAX; // visual index where the open underline starts
    auto close_underline = [&](float until_x) {
        const uint32_t section = items[order[underline_from]].section;
        const SectionFont& font = section_fonts[section];
        // The top edge is snapped to a whole pixel and the thickness is a whole number of pixels,
        // at least one. At a scale of 1.5 the stroke is 2 pixels, or about 1.33 points.
        const float y = std::round((baseline_of(font) + font.underline_offset) * ppp) / ppp;
        const float thickness = std::max(1.0f, std::round(kUnderlineWidth * ppp)) / ppp;
        galley.underlines.push_back(
            Underline{Rect{{pending[underline_from].pen, y}, {until_x, y + thickness}}, section});
        underline_from = SIZE_MAX;
    };
    for (size_t v = 0; v < order.size(); ++v) {
        const Item& item = items[order[v]];
        const SectionFont& font = section_fonts[item.section];
        const Pending& p = pending[v];
        row.baseline = std::min(row.baseline, baseline_of(font));
        // An underline ends where the section changes or the hanging spaces begin; the check below
        // may open the next one at the same glyph.
        if (underline_from != SIZE_MAX &&
            (items[order[underline_from]].section != item.section || v >= visible))
            close_underline(p.pen);
        if (job.sections[item.section].format.underline && underline_from == SIZE_MAX && v < visible)
            underline_from = v;

        PlacedGlyph placed;
        placed.section = item.section;
        placed.pen_x = p.pen;
        placed.advance = item.advance;
        placed.cluster = item.shaped.cluster;
        placed.glyph_id = item.shaped.glyph;
        placed.font = item.shaped.face;
        if (p.cached != nullptr) {
            const CachedGlyph& cached = *p.cached;
            // Baseline and vertical offset are rounded to pixels, and the bitmap's offsets are
            // whole, so each texel lands on one pixel and the text stays sharp.
            const float y =
                std::round(baseline_of(font) * ppp) - std::round(item.shaped.y_offset * font.size * ppp);
            const float x0 = (p.whole_x + float(cached.left)) / ppp;
            const float y0 = (y - float(cached.top)) / ppp;
            placed.rect =
                Rect{{x0, y0}, {x0 + float(cached.slot.width) / ppp, y0 + float(cached.slot.height) / ppp}};
            // Converts atlas pixels to texture coordinates. Glyphs without ink skip this block and
            // keep their default rectangle, which draw leaves out.
            const float uv = detail::GlyphAtlas::uv_scale();
            placed.uv_min = {float(cached.slot.x) * uv, float(cached.slot.y) * uv};
            placed.uv_max = {float(cached.slot.x + cached.slot.width) * uv,
                             float(cached.slot.y + cached.slot.height) * uv};
            placed.page = cached.slot.page;
        }
        galley.glyphs.push_back(placed);
        if (v < visible)
            width = p.pen + item.advance;
    }
    if (underline_from != SIZE_MAX)
        close_underline(width);
    row.glyph_end = uint32_t(galley.glyphs.size());
    row.rect = Rect{{0, top}, {width, bottom + box.extra_bottom}};
    galley.rows.push_back(row);
}

// Stacks the rows from y = 0, each starting at the bottom of the one before, extra ink included.
std::shared_ptr<Galley> TextEngine::Impl::place(const LayoutJob& job)
{
    auto galley = std::make_shared<Galley>();
    // The galley keeps the job because the cache compares against it and draw looks up section
    // colours in it.
    galley->job = job;
    galley->generation = generation;
    float top = 0;
    float widest = 0;
    for (const RowSpan& span : rows) {
        place_row(job, span, top, *galley);
        const Rect& rect = galley->rows.back().rect;
        widest = std::max(widest, rect.max.x);
        top = rect.max.y;
    }
    if (galley->rows.empty())
        galley->rows.push_back(GalleyRow{});
    if (!galley->underlines.empty())
        atlas.ensure_page(); // underlines are drawn with page 0's full-coverage block
    galley->rect = Rect{{0, 0}, {widest, top}};
    return galley;
}

// Runs on a cache miss. A job without sections gets one default row, so callers find a row in
// every galley.
GalleyPtr TextEngine::Impl::build(const LayoutJob& job)
{
    if (job.sections.empty()) {
        auto galley = std::make_shared<Galley>();
        galley->generation = generation;
        galley->rows.push_back(GalleyRow{});
        return galley;
    }
    shape_sections(job);
    break_rows(job);
    return place(job);
}

TextEngine::TextEngine(FontDefinitions fonts) : impl_(std::make_unique<Impl>())
{
    set_fonts(std::move(fonts));
}

TextEngine::~TextEngine() = default;

// A new generation has to follow the install, since cached rasters and layouts refer to faces by
// the old numbering.
void TextEngine::set_fonts(FontDefinitions fonts)
{
    impl_->definitions = std::move(fonts);
    impl_->faces.install(impl_->definitions);
    impl_->new_generation();
}

const FontDefinitions& TextEngine::fonts() const
{
    return impl_->definitions;
}

void TextEngine::set_pixels_per_point(float pixels_per_point)
{
    // Written as a negated comparison so that NaN is rejected along with zero and negative scales.
    // An unchanged scale returns early and keeps the caches.
    if (!(pixels_per_point > 0) || pixels_per_point == impl_->pixels_per_point)
        return;
    impl_->pixels_per_point = pixels_per_point;
    impl_->new_generation();
}

float TextEngine::pixels_per_point() const
{
    return impl_->pixels_per_point;
}

void TextEngine::set_textures(TextureAllocator* textures)
{
    if (textures == impl_->textures)
        return;
    // Stored before the restart, because new_generation hands this pointer to the atlas.
    impl_->textures = textures;
    impl_->new_generation();
}

GalleyPtr TextEngine::layout(const LayoutJob& job)
{
    impl_->restart_if_full();
    const uint64_t hash = hash_job(job);
    // The reference stays valid through build, which does not touch the layouts map.
    auto& bucket = impl_->layouts[hash];
    for (auto& entry : bucket) {
        if (entry.galley->job == job) {
            entry.last_used = impl_->frame;
            return entry.galley;
        }
    }
    GalleyPtr galley = impl_->build(job);
    bucket.push_back(Impl::CacheEntry{galley, impl_->frame});
    return galley;
}

// Hashes and compares the arguments directly, so a cache hit builds no LayoutJob and copies no
// text.
GalleyPtr TextEngine::layout(std::string_view text, const TextFormat& format, float max_width)
{
    impl_->restart_if_full();
    const uint64_t hash = hash_width(hash_section(0, text, format), max_width);
    auto& bucket = impl_->layouts[hash];
    for (auto& entry : bucket) {
        const LayoutJob& job = entry.galley->job;
        // The width is compared by its bits, matching the hash; a NaN width therefore still finds
        // its entry.
        if (job.sections.size() == 1 && job.sections[0].text == text && job.sections[0].format == format &&
            std::bit_cast<uint32_t>(job.max_width) == std::bit_cast<uint32_t>(max_width)) {
            entry.last_used = impl_->frame;
            return entry.galley;
        }
    }
    GalleyPtr galley = impl_->build(LayoutJob::single(text, format, max_width));
    bucket.push_back(Impl::CacheEntry{galley, impl_->frame});
    return galley;
}

GalleyPtr TextEngine::layout(std::string_view text, const FontId& font, float max_width)
{
    // No colour is set, so draw uses its fallback colour and one cached galley can serve several
    // colours.
    return layout(text, TextFormat{font, std::nullopt, false, false}, max_width);
}

float TextEngine::text_width(std::string_view text, const FontId& font)
{
    // Goes through the layout cache, so measuring the same text again in a frame costs only a
    // lookup.
    return layout(text, font)->size().x;
}

FontMetrics TextEngine::metrics(const FontId& font)
{
    const SectionFont resolved = impl_->resolve(font);
    return FontMetrics{resolved.ascent, resolved.descent, resolved.line_height()};
}

const std::string& TextEngine::font_name(uint32_t font) const
{
    // The function returns a reference, so an index out of range needs a string that outlives the
    // call.
    static const std::string none;
    return font < impl_->faces.face_count() ? impl_->faces.name(font) : none;
}

bool TextEngine::has_glyph(std::string_view family, char32_t character)
{
    // Looks at this family only, without the proportional fallback that resolve applies. Glyph 0
    // is the font's "missing" glyph.
    for (uint32_t face : impl_->faces.family(family))
        if (impl_->faces.glyph_for(face, character) != 0)
            return true;
    return false;
}

// Skips galleys of another generation, whose texture coordinates point at atlas contents that have
// since been reset.
void TextEngine::draw(ImDrawList& list, Vec2 pos, const Galley& galley, float alpha, Color fallback)
{
    if (galley.generation != impl_->generation || alpha <= 0)
        return;
    const float ppp = impl_->pixels_per_point;
    // The origin is snapped to whole pixels, or the pixel alignment worked out during placement
    // would be lost.
    const Vec2 origin{std::round(pos.x * ppp) / ppp, std::round(pos.y * ppp) / ppp};
    const ImVec2 clip_min = list.GetClipRectMin();
    const ImVec2 clip_max = list.GetClipRectMax();
    auto colour_of = [&](uint32_t section) {
        const auto& colour = galley.job.sections[section].format.colour;
        return (colour ? *colour : fallback).gamma_multiply(alpha).packed();
    };

    const auto& glyphs = galley.glyphs;
    size_t i = 0;
    while (i < glyphs.size()) {
        // A batch: glyphs with ink on one page.
        const uint32_t page = glyphs[i].page;
        // The first glyph either has ink on this page or no ink at all, so end moves forward by at
        // least one and the loop finishes. A batch with no ink is skipped below.
        size_t end = i;
        int count = 0;
        while (end < glyphs.size() && count < kGlyphsPerBatch) {
            const PlacedGlyph& g = glyphs[end];
            if (g.rect.width() > 0) {
                if (g.page != page)
                    break;
                ++count;
            }
            ++end;
        }
        const TextureId texture = impl_->atlas.texture(page);
        if (count > 0 && texture) {
            list.PushTextureID(texture.raw);
            // ImGui expects exactly the reserved amount to be written: 3 glyphs need 18 indices
            // and 12 vertices. That is why a culled glyph still emits a quad of zero size.
            list.PrimReserve(count * 6, count * 4);
            int written = 0;
            for (size_t k = i; k < end; ++k) {
                const PlacedGlyph& g = glyphs[k];
                if (g.rect.width() <= 0)
                    continue;
                ImVec2 a{origin.x + g.rect.min.x, origin.y + g.rect.min.y};
                ImVec2 b{origin.x + g.rect.max.x, origin.y + g.rect.max.y};
                if (a.x >= clip_max.x || b.x <= clip_min.x || a.y >= clip_max.y || b.y <= clip_min.y)
                    a = b = ImVec2(clip_min.x, clip_min.y); // culled: a degenerate quad
                list.PrimRectUV(a, b, ImVec2(g.uv_min.x, g.uv_min.y), ImVec2(g.uv_max.x, g.uv_max.y),
                                colour_of(g.section));
                ++written;
            }
            (void)written;
            list.PopTextureID();
        }
        i = end;
    }

    if (!galley.underlines.empty() && impl_->atlas.page_count() > 0 && impl_->atlas.texture(0)) {
        // Both corners use the same point in the full-coverage block, so the stroke takes the
        // plain vertex colour.
        const Vec2 white = detail::GlyphAtlas::white_uv();
        list.PushTextureID(impl_->atlas.texture(0).raw);
        for (const Underline& line : galley.underlines) {
            list.PrimReserve(6, 4);
            list.PrimRectUV(ImVec2(origin.x + line.rect.min.x, origin.y + line.rect.min.y),
                            ImVec2(origin.x + line.rect.max.x, origin.y + line.rect.max.y),
                            ImVec2(white.x, white.y), ImVec2(white.x, white.y), colour_of(line.section));
        }
        list.PopTextureID();
    }
}

// Call once after the frame's drawing. The restart is only flagged here, since the draw lists just
// built still refer to the current pages.
void TextEngine::end_frame()
{
    impl_->atlas.upload();
    if (impl_->atlas.page_count() > kMaxAtlasPages)
        impl_->restart_pending = true;
    // Forget layouts that were not used in the frame just built.
    for (auto it = impl_->layouts.begin(); it != impl_->layouts.end();) {
        auto& bucket = it->second;
        // Compared before the frame counter advances; after it, every entry would look unused.
        // Callers that hold a galley keep it alive on their own.
        std::erase_if(bucket, [&](const Impl::CacheEntry& e) { return e.last_used < impl_->frame; });
        it = bucket.empty() ? impl_->layouts.erase(it) : std::next(it);
    }
    ++impl_->frame;
}

uint64_t TextEngine::generation() const
{
    return impl_->generation;
}

int TextEngine::atlas_page_size() const
{
    return detail::GlyphAtlas::kPageSize;
}

size_t TextEngine::atlas_page_count() const
{
    return impl_->atlas.page_count();
}

} // namespace orv::ui
