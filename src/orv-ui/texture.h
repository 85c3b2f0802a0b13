#pragma once
/// GPU textures: RGBA images uploaded once and drawn many times, such as the
/// video picture and the glyph atlas of the text engine.
///
/// Pixels are 8-bit R, G, B, A in that byte order, straight alpha, rows top
/// to bottom; `stride` is the distance between rows in bytes. A `Texture` is
/// owned by whoever created it and must be dropped before the allocator that
/// made it (the window's renderer lives until the application object has
/// been destroyed, so textures kept by the application are safe). Main
/// thread only.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "lum-base/error.h"
#include "lum-base/result.h"

namespace orv::ui {

/// How a texture is sampled when drawn larger or smaller than its pixels.
enum class Sampling : uint8_t {
    Linear,  ///< Smooth: pictures.
    Nearest, ///< Blocky: pixel inspection, or images drawn at exactly 1:1.
};

/// What the painter draws: the renderer's handle of a texture.
struct TextureId {
    void* raw = nullptr;
    explicit operator bool() const { return raw != nullptr; }
    friend bool operator==(TextureId, TextureId) = default;
};

/// A rectangle of pixels inside a texture.
struct PixelRect {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

class TextureAllocator;

/// One texture. Move-only; destroying it frees the GPU memory.
class Texture {
public:
    Texture() = default;
    Texture(Texture&& other) noexcept;
    Texture& operator=(Texture&& other) noexcept;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    ~Texture();

    TextureId id() const { return id_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    Sampling sampling() const { return sampling_; }
    explicit operator bool() const { return bool(id_); }

    /// Replaces the pixels of `region`. `pixels` holds `region.height` rows of
    /// `stride` bytes (at least 4 × `region.width`). Fails for a region
    /// outside the texture or a buffer too small for it.
    lum::Result<void> update(PixelRect region, std::span<const uint8_t> pixels, uint32_t stride);
    /// Replaces the whole image; a different size re-creates the texture
    /// (its id changes), the same size updates it in place.
    lum::Result<void> set_image(uint32_t width, uint32_t height, std::span<const uint8_t> pixels,
                                uint32_t stride);

private:
    friend class TextureAllocator;
    Texture(TextureAllocator* owner, TextureId id, uint32_t width, uint32_t height, Sampling sampling)
        : owner_(owner), id_(id), width_(width), height_(height), sampling_(sampling)
    {
    }
    void release();

    TextureAllocator* owner_ = nullptr;
    TextureId id_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    Sampling sampling_ = Sampling::Linear;
};

/// Makes textures. The window's renderer is one; `MemoryTextures` keeps
/// the pixels in memory for tests that run without a window.
class TextureAllocator {
public:
    virtual ~TextureAllocator() = default;

    /// A new texture of `width` × `height` pixels, initially transparent.
    lum::Result<Texture> create(uint32_t width, uint32_t height, Sampling sampling);
    /// A new texture holding `pixels` (rows of `stride` bytes).
    lum::Result<Texture> create_with(uint32_t width, uint32_t height, Sampling sampling,
                                     std::span<const uint8_t> pixels, uint32_t stride);

protected:
    friend class Texture;
    virtual lum::Result<TextureId> allocate(uint32_t width, uint32_t height, Sampling sampling) = 0;
    /// `region` lies inside the texture and `pixels` is large enough.
    virtual lum::Result<void> upload(TextureId id, PixelRect region, std::span<const uint8_t> pixels,
                                     uint32_t stride) = 0;
    virtual void free(TextureId id) = 0;
    Texture wrap(TextureId id, uint32_t width, uint32_t height, Sampling sampling)
    {
        return Texture(this, id, width, height, sampling);
    }
};

/// Textures in main memory, for tests: every upload is recorded.
class MemoryTextures final : public TextureAllocator {
public:
    struct Image {
        uint32_t width = 0;
        uint32_t height = 0;
        Sampling sampling = Sampling::Linear;
        std::vector<uint8_t> rgba; ///< width × 4 bytes per row.
        uint32_t uploads = 0;      ///< Number of updates since creation.
    };

    /// The image behind `id`, or null when it was freed or never existed.
    const Image* find(TextureId id) const;
    size_t live_count() const;

private:
    lum::Result<TextureId> allocate(uint32_t width, uint32_t height, Sampling sampling) override;
    lum::Result<void> upload(TextureId id, PixelRect region, std::span<const uint8_t> pixels,
                             uint32_t stride) override;
    void free(TextureId id) override;

    std::vector<std::unique_ptr<Image>> images_;
};

} // namespace orv::ui
