#pragma once
/// Text of the toolkit: layout with shaping and font fallback, and drawing
/// into ImGui's draw lists.
///
/// ImGui's own font atlas is fixed in size and character set and does no
/// shaping, so every label, heading, icon and caption is laid out and drawn
/// here instead: HarfBuzz shapes each section of a `LayoutJob` with the
/// fonts of its family (fallback per character cluster, kerning and
/// contextual forms from the fonts' own tables), FreeType rasterises each
/// glyph at the physical pixel size (points × pixels per point, so text is
/// crisp at any size), and the glyphs are packed into atlas pages that the
/// renderer holds as textures. Only text fields use ImGui's atlas
/// (text_field_fonts.h).
///
/// Units: sizes and positions are in points, the window's logical pixels;
/// the engine snaps glyphs to the physical pixel grid of its current
/// `pixels_per_point`. y grows downwards.
///
/// Layout: sections are shaped each by itself and follow each other from
/// left to right in the order given (no bidirectional reordering here: a
/// caller with right-to-left text orders its sections visually first; a
/// right-to-left section still gets its right-to-left glyph order from the
/// shaping). A line feed ends a row. With a finite `max_width`, a row that
/// would grow wider breaks after the last space before the limit (or
/// between two CJK characters), or inside a word that is wider than the
/// limit by itself. Rows are left aligned; sections of different sizes on
/// one row share its bottom edge. A row is as tall as the line height of
/// its tallest font, and taller where a glyph's ink reaches beyond it (a
/// fallback font's deep descender), so that nothing drawn leaves the
/// galley's rectangle.
///
/// Threads: a `TextEngine` belongs to the user-interface thread. Laid-out
/// text (`Galley`) is immutable and may be kept and shared, but it can be
/// drawn only by the engine that made it, and only while the engine's
/// `generation()` is the galley's (new fonts or a new pixel scale make a new
/// generation; lay the text out again then).
///
/// Hot path: laying out a text that was laid out in the previous frame
/// returns the cached galley; drawing makes no system call and no
/// allocation per glyph.

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv-ui/fonts.h"
#include "orv-ui/geometry.h"
#include "orv-ui/texture.h"
#include "orv-ui/theme.h"

struct ImDrawList;

namespace orv::ui {

/// How one section of text looks. The font is a `FontId` of theme.h: a
/// size in points and a family name.
struct TextFormat {
    FontId font;
    /// Straight alpha, as the renderer blends. Absent: the colour given to
    /// `TextEngine::draw` (the colour of the widget that shows the text).
    std::optional<Color> colour;
    /// From the family's italic face where its font registers one, else a
    /// synthetic oblique.
    bool italic = false;
    /// A stroke 1.0 point wide under the section, in its colour.
    bool underline = false;

    friend bool operator==(const TextFormat&, const TextFormat&) = default;
};

/// A piece of text with one format. UTF-8; invalid bytes draw as U+FFFD.
struct TextSection {
    std::string text;
    TextFormat format;

    friend bool operator==(const TextSection&, const TextSection&) = default;
};

inline constexpr float kUnlimitedWidth = std::numeric_limits<float>::infinity();

/// What to lay out: sections in the order they are drawn, left to right.
struct LayoutJob {
    std::vector<TextSection> sections;
    /// The widest a row may be, points; rows are broken at spaces to fit.
    float max_width = kUnlimitedWidth;

    void append(std::string_view text, TextFormat format)
    {
        sections.push_back(TextSection{std::string(text), std::move(format)});
    }
    /// A job of one section.
    static LayoutJob single(std::string_view text, TextFormat format, float max_width = kUnlimitedWidth)
    {
        LayoutJob job;
        job.append(text, std::move(format));
        job.max_width = max_width;
        return job;
    }

    friend bool operator==(const LayoutJob&, const LayoutJob&) = default;
};

/// One glyph of laid-out text, ready to draw: its quad relative to the
/// galley's origin (points, on the pixel grid) and its place in the atlas.
struct PlacedGlyph {
    Rect rect;   ///< Empty for a glyph without ink (a space).
    Vec2 uv_min; ///< Texture coordinates in the atlas page, 0 to 1.
    Vec2 uv_max;
    uint32_t page = 0;    ///< Atlas page.
    uint32_t section = 0; ///< Index into the job's sections (its colour).
    /// The glyph's pen position on the baseline (points); for hit testing.
    float pen_x = 0;
    float advance = 0;
    /// Byte offset of the glyph's cluster in its section's text.
    uint32_t cluster = 0;
    /// The font's own glyph index, and the font (`TextEngine::font_name`).
    uint32_t glyph_id = 0;
    uint32_t font = 0;
};

/// A 1.0-point underline of one section on one row.
struct Underline {
    Rect rect;
    uint32_t section = 0;
};

/// One row of laid-out text.
struct GalleyRow {
    /// The row's box: from the left edge of its first glyph's pen position
    /// to the end of its last advance, and over the row's line height.
    Rect rect;
    float baseline = 0;       ///< y of the row's baseline.
    uint32_t glyph_begin = 0; ///< Range in `Galley::glyphs`.
    uint32_t glyph_end = 0;
    bool ends_with_newline = false;
};

/// Laid-out text: immutable once made.
struct Galley {
    LayoutJob job;               ///< The input (for the section formats).
    std::vector<GalleyRow> rows; ///< At least one row, even for no text.
    std::vector<PlacedGlyph> glyphs;
    std::vector<Underline> underlines;
    /// The bounding rectangle of every row, relative to the origin at the
    /// top-left corner of the first row: min is (0, 0) for left-aligned text.
    Rect rect;
    /// The engine generation whose atlas the glyphs are in.
    uint64_t generation = 0;

    Vec2 size() const { return rect.size(); }
};

using GalleyPtr = std::shared_ptr<const Galley>;

/// Vertical metrics of a font at a size, points.
struct FontMetrics {
    float ascent = 0;      ///< Above the baseline, positive.
    float descent = 0;     ///< Below the baseline, positive.
    float line_height = 0; ///< Distance between baselines of consecutive rows.
};

/// The text engine of one window: the fonts, the glyph cache and atlas, and
/// the cache of recent layouts.
class TextEngine {
public:
    /// Installs `fonts` (the toolkit's defaults unless given). Fonts whose
    /// bytes cannot be parsed are left out of their families.
    explicit TextEngine(FontDefinitions fonts = FontDefinitions::defaults());
    ~TextEngine();
    TextEngine(const TextEngine&) = delete;
    TextEngine& operator=(const TextEngine&) = delete;

    /// Replaces the fonts. Starts a new generation: the atlas and the layout
    /// cache are emptied.
    void set_fonts(FontDefinitions fonts);
    const FontDefinitions& fonts() const;

    /// The number of physical pixels per point (1 on a standard display).
    /// A change starts a new generation.
    void set_pixels_per_point(float pixels_per_point);
    float pixels_per_point() const;

    /// Makes the atlas pages' textures (linear sampling); not owned, must
    /// outlive the engine's use of it; may be null (no drawing: layout and
    /// measurement still work). A change starts a new generation.
    void set_textures(TextureAllocator* textures);

    /// Lays a job out (or returns the cached galley of an equal job).
    GalleyPtr layout(const LayoutJob& job);
    /// One section: the same as a job of one section, but a cached layout
    /// is found without building the job (no allocation when warm).
    GalleyPtr layout(std::string_view text, const TextFormat& format, float max_width = kUnlimitedWidth);
    /// One section without a colour of its own.
    GalleyPtr layout(std::string_view text, const FontId& font, float max_width = kUnlimitedWidth);

    /// The width of a text laid out on one row (line feeds still break),
    /// points: the widest row.
    float text_width(std::string_view text, const FontId& font);

    /// The first font of the family's metrics at the font's size.
    FontMetrics metrics(const FontId& font);

    /// The registered name of a `PlacedGlyph::font`.
    const std::string& font_name(uint32_t font) const;

    /// Whether some font of the family has a glyph for the character.
    bool has_glyph(std::string_view family, char32_t character);

    /// Draws a galley with its top-left origin at `pos` (snapped to the
    /// pixel grid). Sections without a colour take `fallback`; every colour
    /// is multiplied by `alpha` (0 to 1). Draws nothing for a galley of
    /// another generation. Uses the draw list's current clip rectangle.
    void draw(ImDrawList& list, Vec2 pos, const Galley& galley, float alpha = 1.0f,
              Color fallback = Color::rgb(255, 255, 255));

    /// Uploads the atlas rectangles rasterised since the last call, and
    /// forgets layouts not used since the previous call. Call once per
    /// frame, after building the frame and before rendering it. When the
    /// atlas has grown past a few pages (text at ever new sizes), the next
    /// frame's first layout starts a new generation with an empty atlas.
    void end_frame();

    /// Bumped by every change of fonts, scale or textures.
    uint64_t generation() const;

    /// The atlas page size in texels (square), and how many pages exist.
    int atlas_page_size() const;
    size_t atlas_page_count() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

/// The width of one row of text in a font, points (`TextEngine::text_width`).
inline float text_width(TextEngine& engine, std::string_view text, const FontId& font)
{
    return engine.text_width(text, font);
}

} // namespace orv::ui
