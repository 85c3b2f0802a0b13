#pragma once
// Burn-in pictures as PNG files for looking at, and small measurements of
// premultiplied RGBA pictures that the tests share.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace orv::test::overlay {

/// Where the tests leave their pictures: $ORV_OVERLAY_PICTURES, else a
/// folder in the test temporary directory. Created when missing.
std::filesystem::path picture_dir();

/// Writes a premultiplied RGBA picture as an opaque PNG, composited over a
/// grey checkerboard so that transparency and translucency show.
void write_png(const std::filesystem::path& path, std::span<const uint8_t> rgba, uint32_t width,
               uint32_t height);

/// One pixel, R G B A.
struct Pixel {
    uint8_t r, g, b, a;
    bool operator==(const Pixel&) const = default;
};

inline Pixel pixel(std::span<const uint8_t> rgba, uint32_t width, uint32_t x, uint32_t y)
{
    const size_t i = (size_t(y) * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

/// The sum of alpha over a rectangle of pixels, in pixels of full coverage.
double ink(std::span<const uint8_t> rgba, uint32_t width, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1);

} // namespace orv::test::overlay
