/*
 * Turns PNG bytes in memory into RGBA pixels in two libpng steps: the header is read first, so
 * that the size limit is checked before pixel memory is allocated, and the pixels are decoded
 * after that.
 */
#include "orv-ui/png_image.h"

#include <png.h>

namespace orv::ui {

namespace {

constexpr uint32_t kMaxSide = 4096;

/// Frees libpng's state of a simplified-API read, whatever happened.
struct PngImageOwner {
    png_image image{};
    ~PngImageOwner() { png_image_free(&image); }
};

} // namespace

std::optional<RgbaImage> decode_png(std::span<const uint8_t> png)
{
    if (png.empty())
        return std::nullopt;
    PngImageOwner owner;
    owner.image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&owner.image, png.data(), png.size()))
        return std::nullopt;
    if (owner.image.width == 0 || owner.image.height == 0 || owner.image.width > kMaxSide ||
        owner.image.height > kMaxSide)
        return std::nullopt;
    // Must be set before `PNG_IMAGE_SIZE`, which counts bytes by format: 32 × 32 in RGBA gives
    // 4096.
    owner.image.format = PNG_FORMAT_RGBA;
    RgbaImage out;
    out.width = owner.image.width;
    out.height = owner.image.height;
    out.pixels.resize(size_t(PNG_IMAGE_SIZE(owner.image)));
    // A row stride of 0 means rows packed without gaps.
    if (!png_image_finish_read(&owner.image, nullptr, out.pixels.data(), 0, nullptr))
        return std::nullopt;
    return out;
}

} // namespace orv::ui
