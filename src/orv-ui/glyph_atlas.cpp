/*
 * Packs glyph coverage left to right on shelves in the newest page, and sends the changes to
 * textures in a separate step. Inserting only writes the copy in main memory and widens that
 * page's changed rectangle, so an upload has to follow the inserts before quads that use them are
 * drawn. Earlier pages are not filled again, and a placed glyph stays where it is until a reset.
 */
#include "orv-ui/glyph_atlas.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "orv-ui/font_faces.h"

namespace orv::ui::detail {

namespace {

/// Transparent texels between glyphs, so that linear filtering at a quad's
/// edge never reaches into the neighbour.
constexpr int kPadding = 1;
/// The full-coverage block at each page's top-left corner.
constexpr int kWhiteBlock = 2;

} // namespace

void GlyphAtlas::reset(TextureAllocator* textures)
{
    pages_.clear();
    textures_ = textures;
}

void GlyphAtlas::mark_dirty(Page& page, int x, int y, int width, int height)
{
    // Only the x pair tells whether the rectangle is empty. The y pair left over from an upload is
    // stale, so it must be overwritten here, not merged.
    if (page.dirty_x0 >= page.dirty_x1) {
        page.dirty_x0 = x;
        page.dirty_y0 = y;
        page.dirty_x1 = x + width;
        page.dirty_y1 = y + height;
        return;
    }
    page.dirty_x0 = std::min(page.dirty_x0, x);
    page.dirty_y0 = std::min(page.dirty_y0, y);
    page.dirty_x1 = std::max(page.dirty_x1, x + width);
    page.dirty_y1 = std::max(page.dirty_y1, y + height);
}

GlyphAtlas::Page& GlyphAtlas::open_page()
{
    Page& page = pages_.emplace_back();
    page.rgba.assign(size_t(kPageSize) * kPageSize * 4, 0);
    for (size_t i = 0; i < page.rgba.size(); i += 4)
        page.rgba[i] = page.rgba[i + 1] = page.rgba[i + 2] = 255;
    for (int y = 0; y < kWhiteBlock; ++y)
        for (int x = 0; x < kWhiteBlock; ++x)
            page.rgba[(size_t(y) * kPageSize + size_t(x)) * 4 + 3] = 255;
    // The first glyph starts at x = 3, past the block and one texel of padding. Counting the
    // block's height in the shelf keeps the next shelf clear of it.
    page.cursor_x = kWhiteBlock + kPadding;
    page.shelf_height = kWhiteBlock;
    if (textures_ != nullptr) {
        if (auto texture = textures_->create(kPageSize, kPageSize, Sampling::Linear))
            page.texture = std::move(*texture);
    }
    // The first upload sends the whole page: the white block and the
    // white colour of the transparent texels, which filtering blends in.
    mark_dirty(page, 0, 0, kPageSize, kPageSize);
    return page;
}

void GlyphAtlas::ensure_page()
{
    if (pages_.empty())
        open_page();
}

std::optional<AtlasSlot> GlyphAtlas::insert(const GlyphBitmap& bitmap)
{
    const int w = bitmap.width;
    const int h = bitmap.height;
    if (w <= 0 || h <= 0 || w + 2 * kPadding > kPageSize || h + 2 * kPadding > kPageSize)
        return std::nullopt;
    if (pages_.empty())
        open_page();
    Page* page = &pages_.back();
    // At cursor 1000, a glyph 30 wide would need 1031 texels, so it moves to a new shelf. Below a
    // shelf at y = 0 with height 20, that one starts at y = 21.
    if (page->cursor_x + w + kPadding > kPageSize) {
        page->shelf_y += page->shelf_height + kPadding;
        page->shelf_height = 0;
        page->cursor_x = kPadding;
    }
    if (page->shelf_y + h + kPadding > kPageSize) {
        // Adding a page may reallocate the vector, so the old pointer must be replaced. Room left
        // on the previous page stays unused.
        page = &open_page();
        if (page->cursor_x + w + kPadding > kPageSize) {
            page->shelf_y += page->shelf_height + kPadding;
            page->shelf_height = 0;
            page->cursor_x = kPadding;
        }
    }
    const int x = page->cursor_x;
    const int y = page->shelf_y;
    for (int row = 0; row < h; ++row) {
        const uint8_t* src = bitmap.pixels + ptrdiff_t(row) * bitmap.pitch;
        uint8_t* dst = page->rgba.data() + (size_t(y + row) * kPageSize + size_t(x)) * 4;
        // Only alpha is written; the colour stays white from open_page.
        for (int col = 0; col < w; ++col)
            dst[size_t(col) * 4 + 3] = src[col];
    }
    mark_dirty(*page, x, y, w, h);
    page->cursor_x += w + kPadding;
    page->shelf_height = std::max(page->shelf_height, h);
    return AtlasSlot{uint32_t(pages_.size() - 1), uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h)};
}

void GlyphAtlas::upload()
{
    for (Page& page : pages_) {
        if (page.dirty_x0 >= page.dirty_x1)
            continue;
        if (page.texture) {
            // Whole rows: the changed texels are one contiguous span.
            const size_t offset = size_t(page.dirty_y0) * kPageSize * 4;
            // For changed rows 10 to 30, the offset is 40960 bytes and 20 rows are sent.
            const uint32_t rows = uint32_t(page.dirty_y1 - page.dirty_y0);
            const PixelRect region{0, uint32_t(page.dirty_y0), uint32_t(kPageSize), rows};
            // A failed upload leaves the rectangle marked, to be tried again.
            if (!page.texture.update(region,
                                     std::span(page.rgba).subspan(offset, size_t(rows) * kPageSize * 4),
                                     kPageSize * 4))
                continue;
        }
        // Equal x values are enough to mark the rectangle empty.
        page.dirty_x0 = page.dirty_x1 = 0;
    }
}

TextureId GlyphAtlas::texture(uint32_t page) const
{
    return page < pages_.size() ? pages_[page].texture.id() : TextureId{};
}

uint8_t GlyphAtlas::coverage(uint32_t page, int x, int y) const
{
    if (page >= pages_.size() || x < 0 || y < 0 || x >= kPageSize || y >= kPageSize)
        return 0;
    return pages_[page].rgba[(size_t(y) * kPageSize + size_t(x)) * 4 + 3];
}

} // namespace orv::ui::detail
