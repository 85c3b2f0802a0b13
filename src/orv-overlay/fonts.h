#pragma once
/// The faces that the burn-in draws with, parsed from the font files built
/// into the program: Inter Regular and Inter SemiBold for text, and the
/// fallback faces for what Inter lacks: Noto Sans CJK for the characters of
/// the CEA-608 and CEA-708 sets ("♪", the box-drawing characters, the solid
/// block, the 708 "㏄" sign) and for Chinese, Japanese and Korean, then Noto
/// Sans Arabic, Hebrew and Devanagari, so that what a 708 service sends
/// through its 16-bit extension (CEA-708 P16) goes to air as those letters,
/// as it shows on screen, and not as a missing-glyph box. Any other
/// character the faces lack is drawn as glyph 0 of the run's face, and so
/// are private-use code points: Inter's own private-use glyphs mean nothing
/// in a caption.
///
/// A `FontSet` owns its FreeType library and faces, which FreeType allows
/// only one thread at a time to use; each drawing thread keeps its own set.
/// The font bytes themselves are shared, read-only program data.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace orv::overlay::raster {

/// `Fallback` is Noto Sans CJK; the fallback faces are tried in the order
/// of the enumeration.
enum class FaceId : uint8_t { Regular, SemiBold, Fallback, Arabic, Hebrew, Devanagari };
inline constexpr size_t kFaceCount = 6;

/// The vertical metrics of a face, in its font units.
struct FaceMetrics {
    float units_per_em = 0;
    float ascender = 0;
    float descender = 0; ///< Negative below the baseline.
    float line_gap = 0;
};

/// A glyph of one of the faces.
struct GlyphRef {
    FaceId face = FaceId::Regular;
    uint16_t id = 0; ///< 0 is the face's missing-glyph shape.

    friend constexpr bool operator==(const GlyphRef&, const GlyphRef&) = default;
};

/// One piece of a glyph outline, font units, y upwards.
struct OutlineSegment {
    enum class Kind : uint8_t { Line = 0, Quadratic = 1, Cubic = 2 };
    Kind kind = Kind::Line;
    float x0 = 0, y0 = 0; ///< Start.
    /// Line: end in (x1, y1). Quadratic: control (x1, y1), end (x2, y2).
    /// Cubic: controls (x1, y1) and (x2, y2), end (x3, y3).
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;

    float end_x() const { return kind == Kind::Line ? x1 : kind == Kind::Quadratic ? x2 : x3; }
    float end_y() const { return kind == Kind::Line ? y1 : kind == Kind::Quadratic ? y2 : y3; }
};

/// Receives one glyph's outline from the font parser as move, line, curve
/// and close steps, and keeps it as segments with explicit start points.
class OutlineCollector {
public:
    void move_to(float x, float y);
    void line_to(float x, float y);
    void quad_to(float x1, float y1, float x, float y);
    void curve_to(float x1, float y1, float x2, float y2, float x, float y);
    /// Closes an open contour with a line back to its start.
    void close();

    const std::vector<OutlineSegment>& segments() const { return segments_; }
    std::vector<OutlineSegment> take() { return std::move(segments_); }

private:
    std::vector<OutlineSegment> segments_;
    float x_ = 0, y_ = 0;
    float start_x_ = 0, start_y_ = 0;
    bool open_ = false;
};

class FontSet {
public:
    /// Parses the built-in faces; stops the program ("embedded Inter
    /// Regular", ...) if one cannot be parsed, which cannot happen with the
    /// files built in.
    FontSet();
    ~FontSet();
    FontSet(const FontSet&) = delete;
    FontSet& operator=(const FontSet&) = delete;

    /// The glyph for `character` in a run of the Regular or SemiBold face.
    GlyphRef glyph(char32_t character, bool bold) const;
    /// Horizontal advance, font units of the glyph's face (0 when the face
    /// gives none).
    float advance(GlyphRef glyph) const;
    /// The legacy ("kern" table) kerning of a pair of one face, font units;
    /// 0 when the face has no such table.
    float kerning(FaceId face, uint16_t left, uint16_t right) const;
    /// The glyph's outline, font units; empty for a glyph without one.
    void outline(GlyphRef glyph, OutlineCollector& sink) const;
    const FaceMetrics& metrics(FaceId face) const { return metrics_[size_t(face)]; }

    /// Whether a face has a glyph of its own for the character (tests and
    /// diagnostics).
    bool has_glyph(FaceId face, char32_t character) const;

    struct Handles;

private:
    std::unique_ptr<Handles> handles_;
    FaceMetrics metrics_[kFaceCount];
};

} // namespace orv::overlay::raster
