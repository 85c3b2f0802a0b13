#pragma once
/// The glyph atlas of the text engine: square RGBA pages into which
/// rasterised glyphs are packed on shelves, with a copy of each page in main
/// memory and the rectangle changed since the last upload.
///
/// Pages are white with the glyph's coverage as alpha (straight alpha), so
/// a quad's vertex colour gives the text its colour. Every page has a 2 × 2
/// block of full coverage at its top-left corner, for strokes drawn in the
/// page's texture (underlines). Pages grow in number, never in size, so a
/// glyph's texture coordinates stay valid until `reset`.
///
/// Internal to the text engine; user-interface thread only.

#include <cstdint>
#include <optional>
#include <vector>

#include "orv-ui/geometry.h"
#include "orv-ui/texture.h"

namespace orv::ui::detail {

struct GlyphBitmap;

/// Where a glyph lies in the atlas, texels.
struct AtlasSlot {
    uint32_t page = 0;
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t width = 0;
    uint16_t height = 0;
};

class GlyphAtlas {
public:
    /// Side of a page in texels.
    static constexpr int kPageSize = 1024;

    /// Drops every page (and its texture) and starts again with `textures`
    /// (may be null: pages stay in memory only).
    void reset(TextureAllocator* textures);

    /// Copies a glyph's coverage into a page, opening a new page when the
    /// current one is full. Empty for a bitmap larger than a page.
    std::optional<AtlasSlot> insert(const GlyphBitmap& bitmap);

    /// Opens the first page when there is none (for strokes drawn with its
    /// full-coverage block before any glyph was rasterised).
    void ensure_page();

    /// Sends every page's changed rectangle to its texture.
    void upload();

    size_t page_count() const { return pages_.size(); }
    /// The texture of a page; null without an allocator.
    TextureId texture(uint32_t page) const;
    /// Texture coordinates of the full-coverage block's centre.
    static Vec2 white_uv() { return {1.0f / kPageSize, 1.0f / kPageSize}; }
    static float uv_scale() { return 1.0f / kPageSize; }

    /// The coverage (alpha) of a texel, for tests.
    uint8_t coverage(uint32_t page, int x, int y) const;

private:
    struct Page {
        std::vector<uint8_t> rgba;
        Texture texture;
        int shelf_y = 0;      ///< Top of the current shelf.
        int shelf_height = 0; ///< Height of the current shelf.
        int cursor_x = 0;     ///< Next free x on the current shelf.
        // The rectangle changed since the last upload (empty when x0 >= x1).
        int dirty_x0 = 0, dirty_y0 = 0, dirty_x1 = 0, dirty_y1 = 0;
    };
    Page& open_page();
    static void mark_dirty(Page& page, int x, int y, int width, int height);

    TextureAllocator* textures_ = nullptr;
    std::vector<Page> pages_;
};

} // namespace orv::ui::detail
