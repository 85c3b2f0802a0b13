/*
 * Turns characters into glyphs, and glyphs into advances, kerning and line segments, all in
 * unscaled font units. The constructor opens the embedded faces and stores their metrics; after
 * that, a `GlyphRef` from `glyph` carries both face and id, because an id means nothing without
 * its face. `outline` loads a glyph and has FreeType drive the callbacks, which fill an
 * `OutlineCollector`. The queries are const but still work through the shared FreeType faces.
 */
#include "orv-overlay/fonts.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include "embedded/fonts.h"

namespace orv::overlay::raster {
namespace {

// The two upper ranges stop at FFFD because the last two code points of a plane are noncharacters.
bool is_private_use(char32_t c)
{
    return (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0xFFFFD) || (c >= 0x100000 && c <= 0x10FFFD);
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

struct EmbeddedFace {
    std::span<const uint8_t> bytes;
    const char* failure;
};

// FreeType's outline walker, forwarding to the collector. FreeType hands
// integer font units when the glyph is loaded unscaled.
int ft_move_to(const FT_Vector* to, void* user)
{
    auto& sink = *static_cast<OutlineCollector*>(user);
    // FreeType reports no end of contour, so the next contour's start closes the one before. For
    // the first contour nothing is open and this does nothing.
    sink.close();
    sink.move_to(float(to->x), float(to->y));
    return 0;
}

int ft_line_to(const FT_Vector* to, void* user)
{
    static_cast<OutlineCollector*>(user)->line_to(float(to->x), float(to->y));
    return 0;
}

int ft_conic_to(const FT_Vector* control, const FT_Vector* to, void* user)
{
    static_cast<OutlineCollector*>(user)->quad_to(float(control->x), float(control->y), float(to->x),
                                                  float(to->y));
    return 0;
}

int ft_cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
{
    static_cast<OutlineCollector*>(user)->curve_to(float(c1->x), float(c1->y), float(c2->x), float(c2->y),
                                                   float(to->x), float(to->y));
    return 0;
}

// The two zeros are FreeType's shift and delta: coordinates arrive unchanged.
constexpr FT_Outline_Funcs kOutlineFuncs = {ft_move_to, ft_line_to, ft_conic_to, ft_cubic_to, 0, 0};
// Without scaling, no size has to be set on a face before a glyph is loaded.
constexpr FT_Int32 kUnscaled = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

} // namespace

void OutlineCollector::move_to(float x, float y)
{
    x_ = start_x_ = x;
    y_ = start_y_ = y;
    open_ = true;
}

void OutlineCollector::line_to(float x, float y)
{
    segments_.push_back({OutlineSegment::Kind::Line, x_, y_, x, y});
    x_ = x;
    y_ = y;
}

void OutlineCollector::quad_to(float x1, float y1, float x, float y)
{
    segments_.push_back({OutlineSegment::Kind::Quadratic, x_, y_, x1, y1, x, y});
    x_ = x;
    y_ = y;
}

void OutlineCollector::curve_to(float x1, float y1, float x2, float y2, float x, float y)
{
    segments_.push_back({OutlineSegment::Kind::Cubic, x_, y_, x1, y1, x2, y2, x, y});
    x_ = x;
    y_ = y;
}

void OutlineCollector::close()
{
    // Clearing the flag makes a second call harmless. A contour (0,0), (10,0), (10,10) gains the
    // line (10,10) to (0,0); if the pen is already at the start, a line of zero length is still
    // added.
    if (open_)
        segments_.push_back({OutlineSegment::Kind::Line, x_, y_, start_x_, start_y_});
    open_ = false;
}

struct FontSet::Handles {
    FT_Library library = nullptr;
    std::array<FT_Face, kFaceCount> faces{};

    ~Handles()
    {
        // Faces go before the library, since closing the library also destroys its remaining
        // faces. The null checks cover a partly built set.
        for (FT_Face face : faces) {
            if (face != nullptr)
                FT_Done_Face(face);
        }
        if (library != nullptr)
            FT_Done_FreeType(library);
    }
};

FontSet::FontSet() : handles_(std::make_unique<Handles>())
{
    if (FT_Init_FreeType(&handles_->library) != 0)
        fail("FreeType could not start");
    // The order must match `FaceId`, whose values index `faces` and `metrics_`.
    const std::array<EmbeddedFace, kFaceCount> embedded = {{
        {embedded::fonts::inter_regular(), "embedded Inter Regular"},
        {embedded::fonts::inter_semibold(), "embedded Inter SemiBold"},
        {embedded::fonts::notosanscjk_regular(), "embedded Noto Sans CJK"},
        {embedded::fonts::notosansarabic_regular(), "embedded Noto Sans Arabic"},
        {embedded::fonts::notosanshebrew_regular(), "embedded Noto Sans Hebrew"},
        {embedded::fonts::notosansdevanagari_regular(), "embedded Noto Sans Devanagari"},
    }};
    for (size_t i = 0; i < kFaceCount; ++i) {
        FT_Face& face = handles_->faces[i];
        // FreeType reads from these bytes without copying them, so they must outlive the face.
        if (FT_New_Memory_Face(handles_->library, embedded[i].bytes.data(), FT_Long(embedded[i].bytes.size()),
                               0, &face) != 0 ||
            face->units_per_EM == 0 || face->ascender <= face->descender)
            fail(embedded[i].failure);
        // The descender is negative: height 1200, ascender 900 and descender -250 leave a gap of
        // 50. A height of 1100 would give -50, stored as 0.
        const float line_gap = float(face->height - (face->ascender - face->descender));
        metrics_[i] = {float(face->units_per_EM), float(face->ascender), float(face->descender),
                       std::max(line_gap, 0.0f)};
    }
}

FontSet::~FontSet() = default;

GlyphRef FontSet::glyph(char32_t character, bool bold) const
{
    const FaceId run_face = bold ? FaceId::SemiBold : FaceId::Regular;
    if (is_private_use(character))
        return {run_face, 0};
    if (const FT_UInt id = FT_Get_Char_Index(handles_->faces[size_t(run_face)], character); id != 0)
        return {run_face, uint16_t(id)};
    // Starts past both text faces, so the other weight is never tried. The first face with the
    // character wins.
    for (size_t face = size_t(FaceId::Fallback); face < kFaceCount; ++face) {
        if (const FT_UInt id = FT_Get_Char_Index(handles_->faces[face], character); id != 0)
            return {FaceId(face), uint16_t(id)};
    }
    return {run_face, 0};
}

// Unlike `glyph`, this does not exclude private-use characters.
bool FontSet::has_glyph(FaceId face, char32_t character) const
{
    return FT_Get_Char_Index(handles_->faces[size_t(face)], character) != 0;
}

float FontSet::advance(GlyphRef glyph) const
{
    FT_Fixed advance = 0;
    // Unscaled advances come as whole font units, not 16.16 fixed point, so no shift is needed.
    if (FT_Get_Advance(handles_->faces[size_t(glyph.face)], glyph.id, kUnscaled, &advance) != 0)
        return 0;
    return float(advance);
}

float FontSet::kerning(FaceId face, uint16_t left, uint16_t right) const
{
    FT_Face ft_face = handles_->faces[size_t(face)];
    if (!FT_HAS_KERNING(ft_face))
        return 0;
    FT_Vector delta{};
    if (FT_Get_Kerning(ft_face, left, right, FT_KERNING_UNSCALED, &delta) != 0)
        return 0;
    return float(delta.x);
}

void FontSet::outline(GlyphRef glyph, OutlineCollector& sink) const
{
    FT_Face face = handles_->faces[size_t(glyph.face)];
    // The loaded glyph lives in the face's single slot until the next load, so it is walked at
    // once. On failure the sink is left untouched.
    if (FT_Load_Glyph(face, glyph.id, kUnscaled) != 0 || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return;
    FT_Outline_Decompose(&face->glyph->outline, &kOutlineFuncs, &sink);
    // Closes the last contour, which no further move follows.
    sink.close();
}

} // namespace orv::overlay::raster
