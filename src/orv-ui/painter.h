#pragma once
/// Painting shapes, images and text into a layer of the window, clipped to a
/// rectangle. A `Painter` is a small value: copy it, narrow its clip, hand it
/// on. Coordinates in points; colours straight alpha.

#include <cstdint>
#include <span>
#include <string_view>

#include "orv-ui/geometry.h"
#include "orv-ui/texture.h"
#include "orv-ui/theme.h"

struct ImDrawList;

namespace orv::ui {

class Context;

/// Where text is anchored relative to the position it is painted at.
struct Align2 {
    float x = 0; ///< 0 left, 0.5 centre, 1 right.
    float y = 0; ///< 0 top, 0.5 centre, 1 bottom.

    static constexpr Align2 left_top() { return {0, 0}; }
    static constexpr Align2 left_center() { return {0, 0.5f}; }
    static constexpr Align2 center_center() { return {0.5f, 0.5f}; }
    static constexpr Align2 right_top() { return {1, 0}; }
    static constexpr Align2 right_center() { return {1, 0.5f}; }
    static constexpr Align2 center_top() { return {0.5f, 0}; }
    static constexpr Align2 center_bottom() { return {0.5f, 1}; }
};

/// Where an outline lies relative to the rectangle's edge.
enum class StrokeKind : uint8_t { Inside, Middle, Outside };

/// One vertex of a mesh: position, texture coordinate (ignored without a
/// texture) and colour.
struct Vertex {
    Vec2 pos;
    Vec2 uv;
    Color color;
};

/// The painting layers, bottom to top.
enum class Layer : uint8_t {
    Background, ///< Behind every panel and window.
    Foreground, ///< Above every panel and window but tooltips.
    Tooltip,    ///< Above everything.
};

class Painter {
public:
    Painter(Context& ctx, ImDrawList* list, Rect clip, float opacity = 1)
        : ctx_(&ctx), list_(list), clip_(clip), opacity_(opacity)
    {
    }

    Rect clip_rect() const { return clip_; }
    /// The same layer with its clip narrowed to `rect`.
    Painter with_clip_rect(const Rect& rect) const;
    Context& ctx() const { return *ctx_; }
    /// Every colour painted has its alpha multiplied by this (0 to 1).
    float opacity() const { return opacity_; }
    Painter with_opacity(float factor) const { return Painter(*ctx_, list_, clip_, opacity_ * factor); }

    void rect_filled(const Rect& rect, float rounding, Color fill) const;
    void rect_stroke(const Rect& rect, float rounding, const Stroke& stroke,
                     StrokeKind kind = StrokeKind::Middle) const;
    void line(Vec2 a, Vec2 b, const Stroke& stroke) const;
    void hline(float x0, float x1, float y, const Stroke& stroke) const { line({x0, y}, {x1, y}, stroke); }
    void vline(float x, float y0, float y1, const Stroke& stroke) const { line({x, y0}, {x, y1}, stroke); }
    void circle_filled(Vec2 center, float radius, Color fill) const;
    void circle_stroke(Vec2 center, float radius, const Stroke& stroke) const;
    void triangle_filled(Vec2 a, Vec2 b, Vec2 c, Color fill) const;
    /// A rectangle blending from `top` at its top edge to `bottom` at its
    /// bottom edge.
    void vertical_gradient(const Rect& rect, Color top, Color bottom) const;
    /// The texture over `rect`, its `uv` part (0 to 1 each way), tinted.
    void image(TextureId texture, const Rect& rect, Rect uv = {{0, 0}, {1, 1}},
               Color tint = Color::rgb(255, 255, 255)) const;
    /// A triangle list (three indices per triangle). Any number of vertices:
    /// large meshes are split into parts that the renderer can index.
    void mesh(std::span<const Vertex> vertices, std::span<const uint32_t> indices,
              TextureId texture = {}) const;
    /// A drop shadow for a rounded box of `rect`.
    void shadow(const Rect& rect, float rounding, const Shadow& shadow) const;

    /// One line of text, anchored at `pos`; returns the rectangle it covers.
    Rect text(Vec2 pos, Align2 anchor, std::string_view text, const FontId& font, Color color) const;

    /// For the text engine and special drawing: the underlying draw list,
    /// whose clip rectangle is this painter's while a call of this class
    /// runs. Prefer the functions above.
    ImDrawList* draw_list() const { return list_; }

private:
    Context* ctx_;
    Color fade(Color c) const { return opacity_ >= 1 ? c : c.gamma_multiply(opacity_); }

    ImDrawList* list_;
    Rect clip_;
    float opacity_ = 1;
};

} // namespace orv::ui
