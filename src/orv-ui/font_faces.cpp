/*
 * Turns font bytes into faces that can be both shaped and rasterised, by opening each font twice
 * over the same memory: once in FreeType, once in HarfBuzz. `install` builds the face list and
 * resolves families and italic companions to indices into it; the other methods take those indices
 * unchecked. Measurements come back in font units, independent of size, while `rasterise` works in
 * pixels and changes the size and transform held by the FreeType face. Installing again drops all
 * faces, so earlier indices, spans and `hb_font_t` pointers must not be kept.
 */
#include "orv-ui/font_faces.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>

namespace orv::ui::detail {

namespace {

/// The slant of a synthetic oblique: tan(12 degrees), the usual angle of a
/// sans-serif italic.
constexpr double kObliqueSlant = 0.2125565616700221;

struct FtLibraryDeleter {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FtFaceDeleter {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
// HarfBuzz objects are reference counted: destroying one only drops this owner's reference.
struct HbFontDeleter {
    void operator()(hb_font_t* font) const { hb_font_destroy(font); }
};
struct HbFaceDeleter {
    void operator()(hb_face_t* face) const { hb_face_destroy(face); }
};
struct HbBlobDeleter {
    void operator()(hb_blob_t* blob) const { hb_blob_destroy(blob); }
};

using FtLibraryPtr = std::unique_ptr<std::remove_pointer_t<FT_Library>, FtLibraryDeleter>;
using FtFacePtr = std::unique_ptr<std::remove_pointer_t<FT_Face>, FtFaceDeleter>;
using HbFontPtr = std::unique_ptr<hb_font_t, HbFontDeleter>;

} // namespace

struct FaceStore::Library {
    FtLibraryPtr ft;
};

// Members are destroyed in reverse order, so `hb` and `ft` go before `data`, whose bytes both read
// in place. The faces must also go before the library; `library_` is declared ahead of `faces_`
// for that.
struct FaceStore::Face {
    std::string name;
    FontData data; ///< Keeps owned bytes alive as long as the face.
    FtFacePtr ft;
    HbFontPtr hb;
    FaceMetrics metrics;
    uint32_t italic = 0;
    bool has_italic = false;
    uint32_t size_64 = 0; ///< The FreeType face's current size.
};

// If FreeType cannot start, `ft` stays null and `install` leaves the store without faces or
// families.
FaceStore::FaceStore() : library_(std::make_unique<Library>())
{
    FT_Library ft = nullptr;
    if (FT_Init_FreeType(&ft) == 0)
        library_->ft.reset(ft);
}

// Defined here because `Library` and `Face` are complete only in this source, and the `unique_ptr`
// members need that to delete them.
FaceStore::~FaceStore() = default;

namespace {

FaceMetrics read_metrics(FT_Face face)
{
    FaceMetrics m;
    m.units_per_em = face->units_per_EM > 0 ? float(face->units_per_EM) : 1000.0f;
    // Typographic metrics from OS/2 when the font asks for them, else hhea
    // (FreeType's ascender/descender), which is what most fonts are tuned for.
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    constexpr FT_UShort kUseTypoMetrics = 1u << 7;
    // FreeType marks a missing OS/2 table with version 0xFFFF. Descenders are negative in the
    // font, hence the sign change in both branches.
    if (os2 != nullptr && os2->version != 0xFFFF && (os2->fsSelection & kUseTypoMetrics) != 0) {
        m.ascender = float(os2->sTypoAscender);
        m.descender = float(-os2->sTypoDescender);
        m.line_gap = float(os2->sTypoLineGap);
    } else {
        m.ascender = float(face->ascender);
        m.descender = float(-face->descender);
        m.line_gap = hhea != nullptr ? float(hhea->Line_Gap) : 0.0f;
    }
    // A font without usable vertical metrics gets a line one em high, split 0.8 above and 0.2
    // below the baseline, so text never collapses to zero height.
    if (m.ascender <= 0 && m.descender <= 0) {
        m.ascender = 0.8f * m.units_per_em;
        m.descender = 0.2f * m.units_per_em;
    }
    m.underline_thickness =
        face->underline_thickness > 0 ? float(face->underline_thickness) : 0.05f * m.units_per_em;
    // FreeType gives the centre of the stroke (negative below the baseline).
    m.underline_position = face->underline_position != 0
                               ? float(-face->underline_position) - m.underline_thickness / 2
                               : 0.1f * m.units_per_em;
    return m;
}

} // namespace

void FaceStore::install(const FontDefinitions& fonts)
{
    faces_.clear();
    families_.clear();
    if (!library_->ft)
        return;
    std::map<std::string, uint32_t, std::less<>> by_name;
    for (const auto& [name, data] : fonts.fonts) {
        if (data.bytes.empty())
            continue;
        FT_Face ft = nullptr;
        if (FT_New_Memory_Face(library_->ft.get(), data.bytes.data(), FT_Long(data.bytes.size()),
                               FT_Long(data.face_index), &ft) != 0)
            continue;
        auto face = std::make_unique<Face>();
        face->ft.reset(ft);
        // Read-only mode makes HarfBuzz use the bytes without copying them. The local blob and
        // face handles may go at the end of the pass, since the font keeps its face alive and the
        // face its blob.
        std::unique_ptr<hb_blob_t, HbBlobDeleter> blob(
            hb_blob_create(reinterpret_cast<const char*>(data.bytes.data()), unsigned(data.bytes.size()),
                           HB_MEMORY_MODE_READONLY, nullptr, nullptr));
        std::unique_ptr<hb_face_t, HbFaceDeleter> hb_face(hb_face_create(blob.get(), data.face_index));
        // HarfBuzz returns an empty object rather than null for data it cannot read, so a glyph
        // count of zero is the sign of failure.
        if (hb_face_get_glyph_count(hb_face.get()) == 0)
            continue;
        face->hb.reset(hb_font_create(hb_face.get()));
        hb_ot_font_set_funcs(face->hb.get());
        const int upem = int(hb_face_get_upem(hb_face.get()));
        // With the scale equal to the units per em, HarfBuzz reports advances in font units,
        // matching `FaceMetrics`.
        hb_font_set_scale(face->hb.get(), upem, upem);
        face->name = name;
        face->data = data;
        face->metrics = read_metrics(ft);
        // The size before `push_back` is the index this face is about to get; skipped fonts
        // therefore leave no gaps.
        by_name.emplace(name, uint32_t(faces_.size()));
        faces_.push_back(std::move(face));
    }
    // A second pass, because an italic companion may come later in the list than the face naming
    // it. A companion that was not loaded leaves `has_italic` false.
    for (auto& face : faces_) {
        if (face->data.italic.empty())
            continue;
        if (auto found = by_name.find(face->data.italic); found != by_name.end()) {
            face->italic = found->second;
            face->has_italic = true;
        }
    }
    for (const auto& [family, names] : fonts.families) {
        std::vector<uint32_t> indices;
        for (const auto& name : names)
            if (auto found = by_name.find(name); found != by_name.end())
                indices.push_back(found->second);
        families_.emplace(family, std::move(indices));
    }
}

// The span points into `families_` and is valid until the next `install`.
std::span<const uint32_t> FaceStore::family(std::string_view name) const
{
    auto found = families_.find(name);
    if (found == families_.end())
        return {};
    return found->second;
}

uint32_t FaceStore::italic_of(uint32_t face) const
{
    return faces_[face]->has_italic ? faces_[face]->italic : face;
}

bool FaceStore::has_italic(uint32_t face) const
{
    return faces_[face]->has_italic;
}

size_t FaceStore::face_count() const
{
    return faces_.size();
}

hb_font_t* FaceStore::hb_font(uint32_t face) const
{
    return faces_[face]->hb.get();
}

const FaceMetrics& FaceStore::metrics(uint32_t face) const
{
    return faces_[face]->metrics;
}

const std::string& FaceStore::name(uint32_t face) const
{
    return faces_[face]->name;
}

uint32_t FaceStore::glyph_for(uint32_t face, char32_t character) const
{
    hb_codepoint_t glyph = 0;
    if (!hb_font_get_nominal_glyph(faces_[face]->hb.get(), character, &glyph))
        return 0;
    return glyph;
}

float FaceStore::advance(uint32_t face, uint32_t glyph) const
{
    return float(hb_font_get_glyph_h_advance(faces_[face]->hb.get(), glyph));
}

bool FaceStore::rasterise(uint32_t face_index, uint32_t glyph, uint32_t size_64, bool oblique,
                          uint32_t delta_64, GlyphBitmap& out)
{
    Face& face = *faces_[face_index];
    FT_Face ft = face.ft.get();
    // Setting the size is skipped while it is unchanged. `size_64` is recorded only after success,
    // so a failed size is tried again. At 72 dpi a point is a pixel: 864 means 13.5 pixels per em.
    if (face.size_64 != size_64) {
        if (FT_Set_Char_Size(ft, 0, FT_F26Dot6(size_64), 72, 72) != 0)
            return false;
        face.size_64 = size_64;
    }
    // The matrix is 16.16 fixed point, where 0x10000 is 1; the slant becomes 13930, moving each
    // point right by about 0.21 of its height.
    FT_Matrix shear{0x10000, FT_Fixed(std::lround(kObliqueSlant * 0x10000)), 0, 0x10000};
    FT_Vector delta{FT_Pos(delta_64), 0};
    // The transform stays on the face between calls, so it is set every time; otherwise an upright
    // glyph could inherit the slant or offset of the one before.
    FT_Set_Transform(ft, oblique ? &shear : nullptr, &delta);
    // Light hinting: outlines are fitted to the pixel grid vertically only,
    // which keeps shapes and spacing true to the design and the baseline
    // and x-height sharp.
    if (FT_Load_Glyph(ft, glyph, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP) != 0)
        return false;
    if (ft->glyph->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_LIGHT) != 0)
        return false;
    const FT_Bitmap& bitmap = ft->glyph->bitmap;
    // An empty bitmap, such as a space's, passes whatever its pixel mode and returns true with
    // width 0.
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.width != 0)
        return false;
    out.width = int(bitmap.width);
    out.height = int(bitmap.rows);
    out.pitch = bitmap.pitch;
    out.left = ft->glyph->bitmap_left;
    out.top = ft->glyph->bitmap_top;
    // Not a copy: the buffer belongs to the face's glyph slot, which the next load overwrites.
    out.pixels = bitmap.buffer;
    return true;
}

} // namespace orv::ui::detail
