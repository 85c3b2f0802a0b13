#pragma once
/// The parsed faces of a `FontDefinitions` (fonts.h), for the text engine:
/// one FreeType face (rasterising) and one HarfBuzz font (shaping) per
/// registered font, and each family resolved to face indices.
///
/// Internal to the toolkit's text engine (text.cpp); user-interface thread
/// only, like the engine.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv-ui/fonts.h"

struct hb_font_t;

namespace orv::ui::detail {

/// Metrics of a face in its font units, with the descender positive.
struct FaceMetrics {
    float units_per_em = 1000;
    float ascender = 0;
    float descender = 0;
    float line_gap = 0;
    float underline_position = 0; ///< Distance of the underline's top below the baseline.
    float underline_thickness = 0;
};

/// A glyph's coverage as rasterised by FreeType: 8-bit alpha rows.
struct GlyphBitmap {
    int width = 0;
    int height = 0;
    int left = 0; ///< Pixels from the pen position to the bitmap's left edge.
    int top = 0;  ///< Pixels from the baseline up to the bitmap's top edge.
    int pitch = 0;
    const uint8_t* pixels = nullptr;
};

class FaceStore {
public:
    FaceStore();
    ~FaceStore();
    FaceStore(const FaceStore&) = delete;
    FaceStore& operator=(const FaceStore&) = delete;

    /// Parses every font of `fonts` (a font that FreeType or HarfBuzz cannot
    /// read is left out of its families) and resolves the families.
    void install(const FontDefinitions& fonts);

    /// The face indices of a family, first choice first; empty when the
    /// family is unknown or none of its fonts could be read.
    std::span<const uint32_t> family(std::string_view name) const;
    /// The face to shape italic text of `face` with: its italic companion,
    /// or the face itself (then drawn slanted).
    uint32_t italic_of(uint32_t face) const;
    bool has_italic(uint32_t face) const;

    size_t face_count() const;
    hb_font_t* hb_font(uint32_t face) const;
    const FaceMetrics& metrics(uint32_t face) const;
    const std::string& name(uint32_t face) const;
    /// The face's glyph for a character, 0 when it has none.
    uint32_t glyph_for(uint32_t face, char32_t character) const;
    /// Advance of a glyph, font units.
    float advance(uint32_t face, uint32_t glyph) const;

    /// Rasterises a glyph at `size_64` (pixels per em in 1/64) into 8-bit
    /// coverage, slanted by 12 degrees when `oblique`, its pen position
    /// `delta_64` (1/64 pixel) right of a pixel boundary. The bitmap stays
    /// valid until the next call. False when FreeType fails.
    bool rasterise(uint32_t face, uint32_t glyph, uint32_t size_64, bool oblique, uint32_t delta_64,
                   GlyphBitmap& out);

    struct Face;

private:
    struct Library;
    std::unique_ptr<Library> library_;
    std::vector<std::unique_ptr<Face>> faces_;
    std::map<std::string, std::vector<uint32_t>, std::less<>> families_;
};

} // namespace orv::ui::detail
