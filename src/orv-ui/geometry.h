#pragma once
/// Points, sizes, rectangles and colours of the toolkit.
///
/// Every length is in points, the window's logical pixels: one point is
/// `pixels_per_point` physical pixels on a high-density display. The origin is
/// the top-left corner of the window, y grows downwards.

#include <algorithm>
#include <array>
#include <cstdint>

namespace orv::ui {

struct Vec2 {
    float x = 0;
    float y = 0;

    friend constexpr Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
    friend constexpr Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
    friend constexpr Vec2 operator*(Vec2 a, float s) { return {a.x * s, a.y * s}; }
    friend constexpr bool operator==(Vec2, Vec2) = default;
};

/// An axis-aligned rectangle from `min` (top left) to `max` (bottom right).
struct Rect {
    Vec2 min;
    Vec2 max;

    static constexpr Rect from_min_size(Vec2 min, Vec2 size) { return {min, min + size}; }
    static constexpr Rect from_center_size(Vec2 center, Vec2 size)
    {
        return {center - size * 0.5f, center + size * 0.5f};
    }

    constexpr float left() const { return min.x; }
    constexpr float top() const { return min.y; }
    constexpr float right() const { return max.x; }
    constexpr float bottom() const { return max.y; }
    constexpr float width() const { return max.x - min.x; }
    constexpr float height() const { return max.y - min.y; }
    constexpr Vec2 size() const { return max - min; }
    constexpr Vec2 center() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
    constexpr bool contains(Vec2 p) const
    {
        return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y;
    }
    /// Grown by `d` on every side (shrunk for a negative `d`).
    constexpr Rect expand(float d) const { return {{min.x - d, min.y - d}, {max.x + d, max.y + d}}; }
    constexpr Rect expand(Vec2 d) const { return {min - d, max + d}; }
    constexpr Rect intersect(const Rect& o) const
    {
        return {{std::max(min.x, o.min.x), std::max(min.y, o.min.y)},
                {std::min(max.x, o.max.x), std::min(max.y, o.max.y)}};
    }
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

/// Inner margins of a frame or panel.
struct Margin {
    float left = 0;
    float right = 0;
    float top = 0;
    float bottom = 0;

    static constexpr Margin same(float m) { return {m, m, m, m}; }
    static constexpr Margin symmetric(float x, float y) { return {x, x, y, y}; }
    constexpr Vec2 sum() const { return {left + right, top + bottom}; }
    friend constexpr bool operator==(const Margin&, const Margin&) = default;
};

/// An 8-bit RGBA colour with straight (not premultiplied) alpha, which is
/// what the renderer blends. Colours that the look is written in as
/// premultiplied values are made with `from_premultiplied`.
struct Color {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 255;

    static constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) { return {r, g, b, 255}; }
    static constexpr Color rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return {r, g, b, a}; }
    static constexpr Color black_alpha(uint8_t a) { return {0, 0, 0, a}; }
    static constexpr Color white_alpha(uint8_t a) { return {255, 255, 255, a}; }
    static constexpr Color transparent() { return {0, 0, 0, 0}; }

    /// The straight colour of a premultiplied one: each channel × 255 / alpha,
    /// rounded to the nearest value; alpha 0 gives transparent black.
    static constexpr Color from_premultiplied(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
    {
        if (a == 0)
            return transparent();
        auto un = [a](uint8_t c) { return uint8_t(std::min(255u, (unsigned(c) * 255u + a / 2u) / a)); };
        return {un(r), un(g), un(b), a};
    }

    /// This colour with its alpha multiplied by `factor` (0 to 1).
    constexpr Color gamma_multiply(float factor) const
    {
        const float f = std::clamp(factor, 0.0f, 1.0f);
        return {r, g, b, uint8_t(float(a) * f + 0.5f)};
    }
    constexpr Color with_alpha(uint8_t alpha) const { return {r, g, b, alpha}; }

    /// The premultiplied channels (R, G, B scaled by alpha / 255, rounded).
    constexpr std::array<uint8_t, 4> premultiplied() const
    {
        auto pm = [this](uint8_t c) { return uint8_t((unsigned(c) * a + 127u) / 255u); };
        return {pm(r), pm(g), pm(b), a};
    }

    /// As ImGui packs colours (R in the low byte).
    constexpr uint32_t packed() const
    {
        return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
    }

    friend constexpr bool operator==(Color, Color) = default;
};

} // namespace orv::ui
