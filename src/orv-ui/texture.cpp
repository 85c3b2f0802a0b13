/*
 * Hands out textures as move-only handles that return their image to the allocator that made them.
 * On creation the allocator rejects an empty size, asks its backend for an id and wraps it;
 * creation with pixels then goes through the same update as later changes. That update checks the
 * region and the buffer before the backend's upload runs. The in-memory backend relies on these
 * checks, keeps its images on the heap and uses their addresses as ids.
 */
#include "orv-ui/texture.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace orv::ui {

namespace {

bool region_inside(PixelRect region, uint32_t width, uint32_t height)
{
    // Comparing with what is left after x avoids the sum x + width, which could wrap in 32 bits.
    // In a texture 100 pixels wide, x = 90 leaves 10, so a width of 10 passes and 11 fails. The
    // test of x comes first so that the subtraction cannot wrap either.
    return region.x <= width && region.width <= width - region.x && region.y <= height &&
           region.height <= height - region.y;
}

/// Whether `pixels` holds `region.height` rows of `stride` bytes, the last
/// one only as long as the region's width needs.
bool buffer_fits(PixelRect region, std::span<const uint8_t> pixels, uint32_t stride)
{
    const uint64_t row = uint64_t(region.width) * 4;
    if (region.width == 0 || region.height == 0)
        return true;
    if (stride < row)
        return false;
    // Two pixels by three rows with a stride of 12 need 12 × 2 + 8 = 32 bytes, not 36. The 64-bit
    // arithmetic keeps large strides from wrapping.
    return uint64_t(stride) * (region.height - 1) + row <= pixels.size();
}

} // namespace

Texture::Texture(Texture&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), id_(std::exchange(other.id_, {})), width_(other.width_),
      height_(other.height_), sampling_(other.sampling_)
{
}

Texture& Texture::operator=(Texture&& other) noexcept
{
    if (this != &other) {
        // The texture held so far goes back to its own allocator before the other's owner and id
        // overwrite the fields.
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        id_ = std::exchange(other.id_, {});
        width_ = other.width_;
        height_ = other.height_;
        sampling_ = other.sampling_;
    }
    return *this;
}

Texture::~Texture()
{
    release();
}

void Texture::release()
{
    if (owner_ && id_)
        owner_->free(id_);
    owner_ = nullptr;
    id_ = {};
}

lum::Result<void> Texture::update(PixelRect region, std::span<const uint8_t> pixels, uint32_t stride)
{
    if (!owner_ || !id_)
        return lum::fail(lum::Error("the texture has not been created"));
    if (!region_inside(region, width_, height_))
        return lum::fail(lum::Error::format("the region {}×{} at ({}, {}) lies outside the {}×{} texture",
                                            region.width, region.height, region.x, region.y, width_,
                                            height_));
    if (!buffer_fits(region, pixels, stride))
        return lum::fail(lum::Error("the pixel buffer is too small for the region"));
    // An empty region succeeds without an upload, but only after the bounds check: zero width at x
    // = 101 in a 100-pixel texture still fails.
    if (region.width == 0 || region.height == 0)
        return {};
    return owner_->upload(id_, region, pixels, stride);
}

lum::Result<void> Texture::set_image(uint32_t width, uint32_t height, std::span<const uint8_t> pixels,
                                     uint32_t stride)
{
    if (!owner_)
        return lum::fail(lum::Error("the texture has not been created"));
    // The replacement is complete before the assignment releases the old texture, so a failure
    // returns early and keeps the current image and id.
    if (width != width_ || height != height_) {
        TextureAllocator* owner = owner_;
        *this = TRY(owner->create_with(width, height, sampling_, pixels, stride));
        return {};
    }
    return update({0, 0, width, height}, pixels, stride);
}

lum::Result<Texture> TextureAllocator::create(uint32_t width, uint32_t height, Sampling sampling)
{
    if (width == 0 || height == 0)
        return lum::fail(lum::Error::format("a texture of {}×{} pixels is empty", width, height));
    const TextureId id = TRY(allocate(width, height, sampling));
    return wrap(id, width, height, sampling);
}

lum::Result<Texture> TextureAllocator::create_with(uint32_t width, uint32_t height, Sampling sampling,
                                                   std::span<const uint8_t> pixels, uint32_t stride)
{
    Texture texture = TRY(create(width, height, sampling));
    TRY(texture.update({0, 0, width, height}, pixels, stride));
    return texture;
}

const MemoryTextures::Image* MemoryTextures::find(TextureId id) const
{
    for (const auto& image : images_)
        if (image.get() == id.raw)
            return image.get();
    return nullptr;
}

size_t MemoryTextures::live_count() const
{
    return images_.size();
}

lum::Result<TextureId> MemoryTextures::allocate(uint32_t width, uint32_t height, Sampling sampling)
{
    auto image = std::make_unique<Image>();
    image->width = width;
    image->height = height;
    image->sampling = sampling;
    image->rgba.assign(size_t(width) * height * 4, 0);
    // The vector holds pointers, so its growth moves no image and the ids handed out stay valid
    // until they are freed.
    images_.push_back(std::move(image));
    return TextureId{images_.back().get()};
}

lum::Result<void> MemoryTextures::upload(TextureId id, PixelRect region, std::span<const uint8_t> pixels,
                                         uint32_t stride)
{
    auto* image = const_cast<Image*>(find(id));
    if (!image)
        return lum::fail(lum::Error("no such texture"));
    const size_t row = size_t(region.width) * 4;
    // Rows in the image are packed: with a width of 4, a region at (1, 2) starts at byte (2 × 4 +
    // 1) × 4 = 36.
    for (uint32_t y = 0; y < region.height; ++y)
        std::memcpy(image->rgba.data() + (size_t(region.y + y) * image->width + region.x) * 4,
                    pixels.data() + size_t(y) * stride, row);
    ++image->uploads;
    return {};
}

void MemoryTextures::free(TextureId id)
{
    std::erase_if(images_, [&](const auto& image) { return image.get() == id.raw; });
}

} // namespace orv::ui
