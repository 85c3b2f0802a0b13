/*
 * Blends premultiplied RGBA buffers into opaque RGB and encodes them through libpng, and sums
 * alpha over pixel rectangles. The functions share no state, but write_png creates no folders, so
 * its target folder must exist first, which picture_dir ensures. Buffers are indexed as tightly
 * packed rows of width * 4 bytes, with no bounds check.
 */
#include "picture_file.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

namespace orv::test::overlay {

std::filesystem::path picture_dir()
{
    std::filesystem::path dir;
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv("ORV_OVERLAY_PICTURES"); env != nullptr && *env != 0)
        dir = env;
    else
        dir = std::filesystem::path(::testing::TempDir()) / "orv-overlay-pictures";
    std::filesystem::create_directories(dir);
    return dir;
}

void write_png(const std::filesystem::path& path, std::span<const uint8_t> rgba, uint32_t width,
               uint32_t height)
{
    constexpr uint32_t kChecker = 16;
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const size_t i = size_t(y) * width + x;
            const uint32_t back = ((x / kChecker + y / kChecker) % 2) != 0 ? 96 : 64;
            const uint32_t a = rgba[i * 4 + 3];
            // Colour is already multiplied by alpha, so only the background is scaled: 128 at
            // alpha 128 over 96 gives 128 + 47 = 175. The clamp stops wrap-around when a colour
            // exceeds its alpha.
            for (int c = 0; c < 3; ++c)
                rgb[i * 3 + c] = uint8_t(std::min<uint32_t>(255, rgba[i * 4 + c] + back * (255 - a) / 255));
        }
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.string().c_str(), "wb"), std::fclose);
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error callbacks given, libpng reports errors by jumping back here; rgb and file were
    // built earlier, so the throw still releases them.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng failed on " + path.string());
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y)
        png_write_row(png, rgb.data() + size_t(y) * width * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}

double ink(std::span<const uint8_t> rgba, uint32_t width, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1)
{
    double sum = 0;
    // x1 and y1 are exclusive, so an empty rectangle gives 0.
    for (uint32_t y = y0; y < y1; ++y) {
        for (uint32_t x = x0; x < x1; ++x)
            sum += rgba[(size_t(y) * width + x) * 4 + 3];
    }
    return sum / 255;
}

} // namespace orv::test::overlay
