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
/// Threads: a `Rasteriser` belongs to one thread at a time; the free function
/// `rasterize` keeps one per calling thread. Nothing is shared between
/// threads but the read-only font data.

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

    /// The faces, parsed on first use.
    const FontSet& load_fonts();

    struct State;

private:
    std::unique_ptr<State> state_;
};

/// `Rasteriser::rasterize` with the calling thread's rasteriser.
std::vector<uint8_t> rasterize(const ShapeList& list, uint32_t width, uint32_t height);

} // namespace orv::overlay::raster
