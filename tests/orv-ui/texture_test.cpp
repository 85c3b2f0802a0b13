// Textures: uploads of regions with a stride, bounds, and re-creation.

#include <gtest/gtest.h>

#include "orv-ui/texture.h"

namespace orv::ui {
namespace {

// Only part of a larger texture is written from a buffer with gaps between its rows, and the
// pixels around that part must keep their zeros.
TEST(Texture, UploadsARegionWithItsStride)
{
    MemoryTextures gpu;
    auto texture = gpu.create(4, 3, Sampling::Nearest);
    ASSERT_TRUE(texture);
    const MemoryTextures::Image* image = gpu.find(texture->id());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->rgba, std::vector<uint8_t>(4 * 3 * 4, 0)); // starts transparent
    EXPECT_EQ(image->sampling, Sampling::Nearest);

    // A 2 × 2 block from a buffer whose rows are 12 bytes (3 pixels) apart.
    std::vector<uint8_t> pixels(12 + 8);
    // Byte i holds i + 1, so a texel's value tells which source byte it came from. The buffer is
    // 12 + 8 bytes: the last row needs its two pixels but no padding after them.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i + 1);
    ASSERT_TRUE(texture->update({1, 1, 2, 2}, pixels, 12));
    // Reads only the red byte of a texel; the image is 4 pixels wide with 4 bytes each, so (2, 1)
    // is at byte 24.
    auto at = [&](uint32_t x, uint32_t y) { return image->rgba[(y * 4 + x) * 4]; };
    EXPECT_EQ(at(1, 1), 1);
    EXPECT_EQ(at(2, 1), 5);
    // Row two starts at source byte 12, hence 13; tightly packed rows would have given 9.
    EXPECT_EQ(at(1, 2), 13);
    EXPECT_EQ(at(2, 2), 17);
    EXPECT_EQ(at(0, 0), 0);
    EXPECT_EQ(at(3, 2), 0);
    // The zero fill at creation does not count as an upload.
    EXPECT_EQ(image->uploads, 1u);
}

TEST(Texture, RefusesRegionsOutsideAndShortBuffers)
{
    MemoryTextures gpu;
    auto texture = gpu.create(4, 4, Sampling::Linear);
    ASSERT_TRUE(texture);
    std::vector<uint8_t> pixels(64);
    // Columns 3 and 4 are asked for, but the last one is 3.
    EXPECT_FALSE(texture->update({3, 0, 2, 1}, pixels, 8));
    EXPECT_FALSE(texture->update({0, 4, 1, 1}, pixels, 4));
    // Four rows of 16 bytes need 64, so one byte less is refused.
    EXPECT_FALSE(texture->update({0, 0, 4, 4}, std::span(pixels).first(63), 16));
    EXPECT_FALSE(texture->update({0, 0, 4, 1}, pixels, 8)); // stride shorter than a row
    EXPECT_TRUE(texture->update({0, 0, 4, 4}, pixels, 16));
    EXPECT_FALSE(gpu.create(0, 4, Sampling::Linear));
    EXPECT_FALSE(Texture().update({0, 0, 1, 1}, pixels, 4));
}

TEST(Texture, ReplacesInPlaceOrRecreatesAndFreesOnDrop)
{
    // Declared outside the block below, so that it outlives the textures and can still be asked
    // for its live count afterwards.
    MemoryTextures gpu;
    std::vector<uint8_t> small(2 * 2 * 4, 7);
    std::vector<uint8_t> large(3 * 2 * 4, 9);
    {
        auto texture = gpu.create_with(2, 2, Sampling::Linear, small, 8);
        ASSERT_TRUE(texture);
        const TextureId first = texture->id();
        ASSERT_TRUE(texture->set_image(2, 2, small, 8));
        EXPECT_EQ(texture->id(), first);
        // Creating with pixels was the first upload, replacing them at the same size the second.
        EXPECT_EQ(gpu.find(first)->uploads, 2u);

        ASSERT_TRUE(texture->set_image(3, 2, large, 12));
        EXPECT_EQ(texture->width(), 3u);
        // Another size means a new texture under a new id, and the old one is gone at once.
        EXPECT_EQ(gpu.find(first), nullptr);
        ASSERT_NE(gpu.find(texture->id()), nullptr);
        EXPECT_EQ(gpu.find(texture->id())->rgba, large);
        EXPECT_EQ(gpu.live_count(), 1u);

        Texture moved = std::move(*texture);
        EXPECT_FALSE(*texture);
        // The move hands over the one live texture; the emptied source must not free it a second
        // time when the block ends.
        EXPECT_EQ(gpu.live_count(), 1u);
    }
    EXPECT_EQ(gpu.live_count(), 0u);
}

} // namespace
} // namespace orv::ui
