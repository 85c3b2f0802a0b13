/*
 * Decodes two raw image formats, X window dumps and binary PPM, into the same row-by-row RGB
 * `Screenshot`, and writes such a picture out as PNG through libpng. Both decoders check the
 * header and the total byte count before they allocate or read a pixel, and return nothing when
 * either does not fit. The PNG writer leans on destructors for cleanup, so each early return,
 * including libpng's error jump, frees what was acquired.
 */
#include "window/screen.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <memory>

namespace orv::test::window {

namespace {

// X Window Dump file layout (X11 XWDFile.h): a header of 25 big-endian
// 32-bit fields, the window name up to header_size, `ncolors` colour
// entries of 12 bytes, then the rows of the image.
enum XwdField : size_t {
    // These are indices of 32-bit fields, not byte offsets: `kWidth`, 4, is read from byte 16.
    kHeaderSize = 0,
    kPixmapFormat = 2,
    kWidth = 4,
    kHeight = 5,
    kByteOrder = 7,
    kBitsPerPixel = 11,
    kBytesPerLine = 12,
    kRedMask = 14,
    kGreenMask = 15,
    kBlueMask = 16,
    kColourCount = 19,
    kFieldCount = 25,
};
constexpr uint32_t kZPixmap = 2;
constexpr size_t kColourEntrySize = 12;
constexpr uint32_t kLsbFirst = 0;

// Does no bounds check: the caller must make sure that four bytes are there from `at`.
uint32_t big_endian(std::span<const uint8_t> bytes, size_t at)
{
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
           uint32_t(bytes[at + 3]);
}

/// The 8-bit value of `pixel` under `mask` (a run of 8 set bits).
uint8_t channel(uint32_t pixel, uint32_t mask)
{
    // The mask's trailing zeros give the shift: 0x123456 under 0x00ff00 gives 0x3400, shifted by 8
    // to 0x34. A zero mask has 32 of them, and shifting a 32-bit value that far is undefined,
    // hence the separate case.
    return mask == 0 ? 0 : uint8_t((pixel & mask) >> std::countr_zero(mask));
}

struct PngWrite {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWrite() { png_destroy_write_struct(&png, &info); }
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

std::optional<Screenshot> Screenshot::from_xwd(std::span<const uint8_t> bytes)
{
    if (bytes.size() < kFieldCount * 4)
        return std::nullopt;
    std::array<uint32_t, kFieldCount> field{};
    for (size_t i = 0; i < kFieldCount; ++i)
        field[i] = big_endian(bytes, i * 4);
    const uint32_t bits = field[kBitsPerPixel];
    if (field[kPixmapFormat] != kZPixmap || (bits != 32 && bits != 24))
        return std::nullopt;
    const int width = int(field[kWidth]);
    const int height = int(field[kHeight]);
    const size_t stride = field[kBytesPerLine];
    const size_t data = size_t(field[kHeaderSize]) + size_t(field[kColourCount]) * kColourEntrySize;
    const size_t pixel_bytes = bits / 8;
    // Rows may be padded, so the stride may exceed the pixels' bytes: 5 pixels of 24 bits take 15
    // bytes in a stride of 16. A width or height of 2^31 or more has turned negative in the cast
    // and is refused here.
    if (width <= 0 || height <= 0 || stride < size_t(width) * pixel_bytes ||
        bytes.size() < data + stride * size_t(height))
        return std::nullopt;
    const bool lsb = field[kByteOrder] == kLsbFirst;
    Screenshot shot(width, height);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = bytes.data() + data + stride * size_t(y);
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = row + size_t(x) * pixel_bytes;
            uint32_t pixel = 0;
            // The bytes 56 34 12 (hex) make 0x123456 when the least significant comes first, with
            // shifts 0, 8, 16; otherwise the shifts run 16, 8, 0.
            for (size_t k = 0; k < pixel_bytes; ++k)
                pixel |= uint32_t(p[k]) << (8 * (lsb ? k : pixel_bytes - 1 - k));
            shot.at(x, y) = {channel(pixel, field[kRedMask]), channel(pixel, field[kGreenMask]),
                             channel(pixel, field[kBlueMask])};
        }
    }
    return shot;
}

std::optional<Screenshot> Screenshot::from_ppm(std::span<const uint8_t> bytes)
{
    // "P6", white space, width, height, maximum value, one white-space byte.
    size_t at = 0;
    auto skip_space = [&] {
        while (at < bytes.size() &&
               (bytes[at] == ' ' || bytes[at] == '\n' || bytes[at] == '\r' || bytes[at] == '\t'))
            ++at;
    };
    auto number = [&]() -> std::optional<int> {
        skip_space();
        int value = 0;
        size_t digits = 0;
        // Nine digits at most keep `value` within an int.
        while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && digits < 9) {
            value = value * 10 + (bytes[at++] - '0');
            ++digits;
        }
        return digits ? std::optional<int>(value) : std::nullopt;
    };
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '6')
        return std::nullopt;
    at = 2;
    const auto width = number();
    const auto height = number();
    const auto max_value = number();
    // A missing maximum value also compares unequal to 255, so it needs no test of its own.
    if (!width || !height || max_value != 255 || *width <= 0 || *height <= 0)
        return std::nullopt;
    // Exactly one byte is skipped, since the first pixel byte may itself have the value of a
    // white-space character.
    ++at;
    if (bytes.size() < at + size_t(*width) * size_t(*height) * 3)
        return std::nullopt;
    Screenshot shot(*width, *height);
    for (int y = 0; y < *height; ++y)
        for (int x = 0; x < *width; ++x, at += 3)
            shot.at(x, y) = {bytes[at], bytes[at + 1], bytes[at + 2]};
    return shot;
}

Box Screenshot::clip(Box box) const
{
    // Clamping the edges rather than the size keeps the visible part: x -10 and width 30 become x
    // 0 and width 20. A box wholly outside comes out with zero width or height.
    const int left = std::clamp(box.x, 0, width_);
    const int top = std::clamp(box.y, 0, height_);
    const int right = std::clamp(box.right(), 0, width_);
    const int bottom = std::clamp(box.bottom(), 0, height_);
    return {left, top, std::max(right - left, 0), std::max(bottom - top, 0)};
}

bool Screenshot::save_png(const std::filesystem::path& path) const
{
    if (empty())
        return false;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file)
        return false;
    // Declared after `file`, so it is destroyed first, while the stream libpng writes to is still
    // open.
    PngWrite write;
    write.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!write.png)
        return false;
    write.info = png_create_info_struct(write.png);
    if (!write.info)
        return false;
    // libpng reports errors by jumping back here. `file` and `write` exist before this point, so
    // returning destroys them as usual.
    if (setjmp(png_jmpbuf(write.png)))
        return false;
    png_init_io(write.png, file.get());
    png_set_IHDR(write.png, write.info, png_uint_32(width_), png_uint_32(height_), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(write.png, write.info);
    // Rows go to libpng as raw bytes, three a pixel, so `Rgb` must have no padding.
    static_assert(sizeof(Rgb) == 3);
    for (int y = 0; y < height_; ++y)
        png_write_row(write.png, reinterpret_cast<png_const_bytep>(&pixels_[size_t(y) * size_t(width_)]));
    png_write_end(write.png, write.info);
    return true;
}

} // namespace orv::test::window
