#pragma once
/// The burn-in rasteriser: draws a display list (display_list.h) on the CPU
/// into a transparent RGBA picture of exactly the output size, which the SDI
/// playout engine keys into the outgoing video.
///
/// It needs no GUI toolkit: glyph outlines come from the built-in faces
/// (fonts.h) and FreeType fills them, anti-aliased, with the non-zero rule.
/// Text is placed one character after the other, left to right in logical
/// order, one face per run: no shaping and no bidirectional reordering.
///
/// Picture: width' × height' × 4 bytes, width' = max(width, 1), height' =
/// max(height, 1), rows from the top, pixels R, G, B, A with premultiplied
/// alpha; where nothing was drawn a pixel is (0, 0, 0, 0). The list's frame
/// units are the output pixels. Every fill blends source-over. Filled
/// rectangles, which are the caption backgrounds, are drawn on whole pixels
/// (their edges rounded, their `expand` not needed) so that boxes that meet
/// leave neither a seam of video nor a doubled stripe; glyphs, underlines,
/// outlines and lines are anti-aliased. Shapes that
/// the rasteriser cannot take (coordinates that are not finite, inverted
/// rectangles) are skipped one by one; the rest is still drawn.
///
/// Threads: a `Rasteriser` belongs to one thread at a time, but for
/// `draw_rows`, which threads may call at once for disjoint bands of rows,
/// each band drawn with faces of its own; the free functions keep one
/// rasteriser per calling thread. Nothing else is shared between threads
/// but the read-only font data.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "orv-overlay/display_list.h"
#include "orv-overlay/fonts.h"

namespace orv::overlay::raster {

/// The widest raster drawn into. A wider request yields an empty picture
/// (no bytes at all) rather than an attempt to allocate terabytes; callers
/// check the size before they key the picture into video.
inline constexpr uint32_t kMaxRasterWidth = 536'870'911;

/// One character placed on a text line.
struct PlacedGlyph {
    size_t run = 0;    ///< Index into the `Text` shape's runs.
    float x = 0;       ///< Pixels from the line start.
    float advance = 0; ///< Pixels.
    GlyphRef glyph;    ///< Face and glyph id.
    bool whitespace = false;
};

/// A `Text` shape laid out as it is drawn, pixels. The lines are kept flat:
/// `glyphs` holds every line in order and `line_starts` the index of each
/// line's first glyph, so that laying out reuses the storage.
struct TextLayout {
    std::vector<PlacedGlyph> glyphs;
    std::vector<size_t> line_starts; ///< At least one line once laid out.
    float line_height = 0;
    float ascent = 0;      ///< Baseline below the top of its line.
    float block_width = 0; ///< The widest line without trailing white space.
    float origin_x = 0;    ///< Top-left corner of the block.
    float origin_y = 0;

    size_t line_count() const;
    std::span<const PlacedGlyph> line(size_t i) const;
};

/// The font size used for a face: font units to pixels for text `s` pixels
/// high. Inter is scaled so that `s` spans its descender to its ascender; the
/// fallback face gets the same em size as Inter, so that its characters match
/// the text around them.
float face_scale(const FontSet& fonts, FaceId face, float s);

/// Lays one `Text` shape out on a frame of `width` × `height` pixels.
TextLayout layout_text(const FontSet& fonts, const Text& text, float width, float height);
/// The same into `layout`, reusing its storage.
void layout_text(const FontSet& fonts, const Text& text, float width, float height, TextLayout& layout);

/// The columns `begin` … `end` − 1 of one row of a drawn picture: every
/// pixel outside them is transparent.
struct RowExtent {
    uint32_t begin = 0;
    uint32_t end = 0;

    bool empty() const { return begin >= end; }
};

/// A picture drawn by `Rasteriser::draw`, in the layout of `rasterize`'s,
/// with the extent of what was drawn on each of its rows. The rasteriser
/// keeps it and draws the next list into the same storage, clearing only
/// what the last one drew.
struct Raster {
    std::vector<uint8_t> pixels;
    uint32_t width = 0; ///< 0 for a width above `kMaxRasterWidth` (no pixels).
    uint32_t height = 0;
    std::vector<RowExtent> rows; ///< One per row.
};

class Rasteriser {
public:
    Rasteriser();
    ~Rasteriser();
    Rasteriser(const Rasteriser&) = delete;
    Rasteriser& operator=(const Rasteriser&) = delete;

    /// Draws `list` (whose width and height should equal the raster's) into
    /// a new picture of width × height; empty for a width above
    /// `kMaxRasterWidth`. Never fails.
    std::vector<uint8_t> rasterize(const ShapeList& list, uint32_t width, uint32_t height);

    /// Draws `list` as `rasterize` does, into the rasteriser's own picture,
    /// which stays valid until the next call: the same pixels, without a
    /// new allocation while the size stays the same.
    const Raster& draw(const ShapeList& list, uint32_t width, uint32_t height);

    /// `draw` in bands of rows, for a caller that shares them out among
    /// threads: `begin` readies the kept picture for the size; `draw_rows`
    /// clears and draws rows `first` … `end` − 1 — calls for disjoint bands
    /// may run at the same time on different threads, each drawing with
    /// faces of its own — and once every band is done `raster` is the
    /// picture `draw` gives, pixel for pixel.
    void begin(uint32_t width, uint32_t height);
    void draw_rows(const ShapeList& list, uint32_t first, uint32_t end);
    const Raster& raster() const;

    /// The faces, parsed on first use.
    const FontSet& load_fonts();

    struct State;
    /// The states that bands are drawn with, behind a lock.
    struct Bands;

private:
    std::unique_ptr<State> state_;
    std::unique_ptr<Bands> bands_;
    /// The size given to `begin`, which scales the list's coordinates.
    uint32_t band_width_ = 0;
    uint32_t band_height_ = 0;
};

/// `Rasteriser::rasterize` with the calling thread's rasteriser.
std::vector<uint8_t> rasterize(const ShapeList& list, uint32_t width, uint32_t height);
/// The calling thread's rasteriser, which `rasterize` uses.
Rasteriser& thread_rasteriser();

} // namespace orv::overlay::raster
