#pragma once
// Screenshots as the window tests read them: 8-bit RGB pixels, rows top to
// bottom, from an X window dump (xwd) or a PPM picture (FFmpeg's), and a
// PNG writer for the pictures a failing test leaves behind.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orv::test::window {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    /// BT.601 luma, 0 to 255.
    int luma() const { return (299 * r + 587 * g + 114 * b + 500) / 1000; }
    bool operator==(const Rgb&) const = default;
};

/// A rectangle in pixels: left, top, width, height.
struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    int right() const { return x + w; }
    int bottom() const { return y + h; }
    bool empty() const { return w <= 0 || h <= 0; }
    bool contains(int px, int py) const { return px >= x && px < right() && py >= y && py < bottom(); }
    bool operator==(const Box&) const = default;
};

class Screenshot {
public:
    Screenshot() = default;
    Screenshot(int width, int height)
        : width_(width), height_(height), pixels_(size_t(width) * size_t(height))
    {
    }

    /// An X window dump in ZPixmap format of 24 or 32 bits a pixel.
    static std::optional<Screenshot> from_xwd(std::span<const uint8_t> bytes);
    /// A binary PPM (P6) of maximum value 255.
    static std::optional<Screenshot> from_ppm(std::span<const uint8_t> bytes);

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return pixels_.empty(); }
    Rgb at(int x, int y) const { return pixels_[size_t(y) * size_t(width_) + size_t(x)]; }
    Rgb& at(int x, int y) { return pixels_[size_t(y) * size_t(width_) + size_t(x)]; }
    bool operator==(const Screenshot&) const = default;

    /// The box clipped to the picture.
    Box clip(Box box) const;

    /// Writes a PNG; false when it cannot.
    bool save_png(const std::filesystem::path& path) const;

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<Rgb> pixels_;
};

} // namespace orv::test::window
