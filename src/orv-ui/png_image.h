#pragma once
/// Decoding a PNG image into RGBA pixels (for the window icon). Internal to
/// the toolkit.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orv::ui {

struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels; ///< width × 4 bytes per row, straight alpha.
};

/// The image in `png`, or none when the bytes are not a PNG image that can
/// be read (or one larger than 4096 × 4096).
std::optional<RgbaImage> decode_png(std::span<const uint8_t> png);

} // namespace orv::ui
