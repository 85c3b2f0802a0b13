#pragma once
/// Shaping of one piece of text with a family's fonts: HarfBuzz shapes the
/// piece with the first font; every run of clusters that the font has no
/// glyph for is shaped again with the next font of the family, in the
/// piece's direction and with the surrounding text as context, and so on
/// down the list. Clusters that no font has keep glyph 0 of the first font.
///
/// Internal to the text engine; user-interface thread only.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

struct hb_buffer_t;

namespace orv::ui::detail {

class FaceStore;

/// One shaped glyph, in units of the em (multiply by the size in points).
struct ShapedGlyph {
    uint32_t face = 0;
    uint32_t glyph = 0;
    float advance = 0;
    float x_offset = 0;
    float y_offset = 0;   ///< Upwards.
    uint32_t cluster = 0; ///< Byte offset of the glyph's cluster in the text.
    bool oblique = false; ///< Drawn slanted (italic without an italic face).
};

class Shaper {
public:
    Shaper();
    ~Shaper();
    Shaper(const Shaper&) = delete;
    Shaper& operator=(const Shaper&) = delete;

    /// Shapes `text[begin, end)` (the rest of `text` is context) with the
    /// faces of a family and appends the glyphs to `out` in logical order
    /// (ascending clusters; a right-to-left piece is reversed). Returns true
    /// when the piece is right to left. `faces` must not be empty.
    bool shape(const FaceStore& store, std::span<const uint32_t> faces, bool italic, std::string_view text,
               uint32_t begin, uint32_t end, std::vector<ShapedGlyph>& out);

private:
    void shape_with(const FaceStore& store, std::span<const uint32_t> faces, size_t index, bool italic,
                    std::string_view text, uint32_t begin, uint32_t end, int direction,
                    std::vector<ShapedGlyph>& out);

    struct BufferDeleter {
        void operator()(hb_buffer_t* buffer) const;
    };
    std::unique_ptr<hb_buffer_t, BufferDeleter> buffer_;
};

} // namespace orv::ui::detail
