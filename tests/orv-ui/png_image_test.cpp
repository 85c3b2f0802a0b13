// The window icon's PNG decoding: real images decode, anything else gives
// no image (and so no icon) without a fuss.

#include <gtest/gtest.h>

#include <png.h>

#include "orv-ui/png_image.h"

namespace orv::ui {
namespace {

/// A PNG file of `rgba` (width × height pixels) written by libpng itself.
std::vector<uint8_t> encode_png(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
    std::vector<uint8_t> out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
    out.resize(size);
    return out;
}

TEST(PngImage, DecodesRgbaPixels)
{
    const std::vector<uint8_t> rgba{255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40};
    const auto image = decode_png(encode_png(2, 2, rgba));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 2u);
    EXPECT_EQ(image->height, 2u);
    EXPECT_EQ(image->pixels, rgba);
}

TEST(PngImage, UndecodableBytesGiveNoImage)
{
    const std::vector<uint8_t> good = encode_png(2, 2, std::vector<uint8_t>(16, 200));
    EXPECT_FALSE(decode_png({}));
    EXPECT_FALSE(decode_png(std::vector<uint8_t>{'n', 'o', 't', ' ', 'p', 'n', 'g'}));
    EXPECT_FALSE(decode_png(std::span(good).first(good.size() / 2))); // cut short
    std::vector<uint8_t> damaged = good;
    damaged[good.size() - 20] ^= 0xFF; // inside the image data: its checksum fails
    EXPECT_FALSE(decode_png(damaged));
}

} // namespace
} // namespace orv::ui
