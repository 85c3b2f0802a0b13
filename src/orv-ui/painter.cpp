#include "orv-ui/painter.h"

#include <algorithm>
#include <vector>

#include "orv-ui/context_impl.h"

namespace orv::ui {

namespace {

/// Pushes the painter's clip for the lifetime of one call.
class ClipScope {
public:
    ClipScope(ImDrawList* list, const Rect& clip) : list_(list)
    {
        list_->PushClipRect(im(clip.min), im(clip.max), true);
    }
    ~ClipScope() { list_->PopClipRect(); }
    ClipScope(const ClipScope&) = delete;
    ClipScope& operator=(const ClipScope&) = delete;

private:
    ImDrawList* list_;
};

/// ImGui's indices are 16 bits: the most vertices one draw command holds.
constexpr uint32_t kMaxVerticesPerCommand = 65535;

} // namespace

Painter Painter::with_clip_rect(const Rect& rect) const
{
    return Painter(*ctx_, list_, clip_.intersect(rect), opacity_);
}

void Painter::rect_filled(const Rect& rect, float rounding, Color fill) const
{
    if (fill.a == 0)
        return;
    ClipScope clip(list_, clip_);
    list_->AddRectFilled(im(rect.min), im(rect.max), im(fade(fill)), rounding);
}

void Painter::rect_stroke(const Rect& rect, float rounding, const Stroke& stroke, StrokeKind kind) const
{
    if (stroke.width <= 0 || stroke.color.a == 0)
        return;
    // ImGui centres the stroke on a path it draws half a point inside the
    // rectangle given (so a 1-point stroke covers the edge pixels).
    const float half = stroke.width * 0.5f;
    const float shift = kind == StrokeKind::Inside    ? 0.5f - half
                        : kind == StrokeKind::Outside ? half + 0.5f
                                                      : 0.5f;
    const Rect path = rect.expand(shift);
    ClipScope clip(list_, clip_);
    if (rounding <= 0) {
        // Square outlines (safe areas, the programme outline, frames) go in
        // as four bands, exact on the pixel grid like the hairlines of
        // `line`: a stroked polyline is made of long sliver triangles that
        // renderers without a GPU drop in stretches.
        const Rect centre = path.expand(-0.5f);
        const Rect outer = centre.expand(half);
        const Rect inner = centre.expand(-half);
        const ImU32 colour = im(fade(stroke.color));
        if (inner.width() <= 0 || inner.height() <= 0) {
            list_->AddRectFilled(im(outer.min), im(outer.max), colour);
            return;
        }
        list_->AddRectFilled(im(outer.min), im(Vec2{outer.max.x, inner.min.y}), colour);
        list_->AddRectFilled(im(Vec2{outer.min.x, inner.max.y}), im(outer.max), colour);
        list_->AddRectFilled(im(Vec2{outer.min.x, inner.min.y}), im(Vec2{inner.min.x, inner.max.y}), colour);
        list_->AddRectFilled(im(Vec2{inner.max.x, inner.min.y}), im(Vec2{outer.max.x, inner.max.y}), colour);
        return;
    }
    list_->AddRect(im(path.min), im(path.max), im(fade(stroke.color)), std::max(0.0f, rounding + shift), 0,
                   stroke.width);
}

void Painter::line(Vec2 a, Vec2 b, const Stroke& stroke) const
{
    if (stroke.width <= 0 || stroke.color.a == 0)
        return;
    // ImGui moves lines by half a point; the painter's coordinates are exact
    // (a 1-point line at y = 10.5 covers the pixel row 10).
    ClipScope clip(list_, clip_);
    if (a.x == b.x || a.y == b.y) {
        // Rules, separators and hairlines go in as a rectangle: exact on the
        // pixel grid, and free of the long sliver triangles of an
        // anti-aliased line, which renderers without a GPU rasterise badly
        // (whole stretches of a 1-point line across a wide window went
        // missing, and separators stepped by a pixel along their length).
        const float h = stroke.width * 0.5f;
        const Vec2 lo{std::min(a.x, b.x), std::min(a.y, b.y)};
        const Vec2 hi{std::max(a.x, b.x), std::max(a.y, b.y)};
        const Vec2 grow = a.y == b.y ? Vec2{0, h} : Vec2{h, 0};
        list_->AddRectFilled(im(lo - grow), im(hi + grow), im(fade(stroke.color)));
        return;
    }
    const Vec2 half{0.5f, 0.5f};
    list_->AddLine(im(a - half), im(b - half), im(fade(stroke.color)), stroke.width);
}

void Painter::circle_filled(Vec2 center, float radius, Color fill) const
{
    if (fill.a == 0)
        return;
    ClipScope clip(list_, clip_);
    list_->AddCircleFilled(im(center), radius, im(fade(fill)));
}

void Painter::circle_stroke(Vec2 center, float radius, const Stroke& stroke) const
{
    if (stroke.width <= 0 || stroke.color.a == 0)
        return;
    ClipScope clip(list_, clip_);
    list_->AddCircle(im(center), radius, im(fade(stroke.color)), 0, stroke.width);
}

void Painter::triangle_filled(Vec2 a, Vec2 b, Vec2 c, Color fill) const
{
    if (fill.a == 0)
        return;
    ClipScope clip(list_, clip_);
    list_->AddTriangleFilled(im(a), im(b), im(c), im(fade(fill)));
}

void Painter::vertical_gradient(const Rect& rect, Color top, Color bottom) const
{
    ClipScope clip(list_, clip_);
    list_->AddRectFilledMultiColor(im(rect.min), im(rect.max), im(fade(top)), im(fade(top)), im(fade(bottom)),
                                   im(fade(bottom)));
}

void Painter::image(TextureId texture, const Rect& rect, Rect uv, Color tint) const
{
    if (!texture)
        return;
    ClipScope clip(list_, clip_);
    list_->AddImage(texture.raw, im(rect.min), im(rect.max), im(uv.min), im(uv.max), im(fade(tint)));
}

void Painter::mesh(std::span<const Vertex> vertices, std::span<const uint32_t> indices,
                   TextureId texture) const
{
    if (vertices.empty() || indices.size() < 3)
        return;
    ClipScope clip(list_, clip_);
    ImTextureID tex = texture ? texture.raw : list_->_Data->Font->ContainerAtlas->TexID;
    const ImVec2 white = list_->_Data->TexUvWhitePixel;
    list_->PushTextureID(tex);
    // Copy triangles into parts of at most 65535 vertices, renumbering each
    // vertex the first time a part uses it.
    std::vector<int32_t> local(vertices.size(), -1);
    std::vector<uint32_t> used;
    std::vector<uint32_t> part_indices;
    size_t t = 0;
    const size_t triangles = indices.size() / 3;
    while (t < triangles) {
        used.clear();
        part_indices.clear();
        for (; t < triangles; ++t) {
            const uint32_t* tri = &indices[t * 3];
            if (tri[0] >= vertices.size() || tri[1] >= vertices.size() || tri[2] >= vertices.size())
                continue;
            uint32_t fresh = 0;
            for (int k = 0; k < 3; ++k)
                fresh += local[tri[k]] < 0;
            if (used.size() + fresh > kMaxVerticesPerCommand)
                break;
            for (int k = 0; k < 3; ++k) {
                if (local[tri[k]] < 0) {
                    local[tri[k]] = int32_t(used.size());
                    used.push_back(tri[k]);
                }
                part_indices.push_back(uint32_t(local[tri[k]]));
            }
        }
        if (part_indices.empty())
            break;
        list_->PrimReserve(int(part_indices.size()), int(used.size()));
        const ImDrawIdx base = ImDrawIdx(list_->_VtxCurrentIdx);
        for (uint32_t source : used) {
            const Vertex& v = vertices[source];
            list_->PrimWriteVtx(im(v.pos), texture ? im(v.uv) : white, im(fade(v.color)));
        }
        for (uint32_t index : part_indices)
            list_->PrimWriteIdx(ImDrawIdx(base + index));
        for (uint32_t source : used)
            local[source] = -1;
    }
    list_->PopTextureID();
}

void Painter::shadow(const Rect& rect, float rounding, const Shadow& shadow) const
{
    Shadow faded = shadow;
    faded.color = fade(shadow.color);
    detail::paint_shadow(*list_, rect, rounding, faded);
}

void detail::paint_shadow(ImDrawList& list, const Rect& rect, float rounding, const Shadow& shadow)
{
    if (shadow.color.a == 0 || shadow.blur <= 0)
        return;
    // Stacked translucent boxes that grow by the blur radius: dense at the
    // box, fading to nothing at its reach.
    constexpr int kLayers = 8;
    const Rect base = Rect{rect.min + shadow.offset, rect.max + shadow.offset}.expand(shadow.spread);
    const Rect reach = base.expand(shadow.blur);
    list.PushClipRect(im(reach.min), im(reach.max), false);
    for (int k = kLayers; k >= 1; --k) {
        const float grow = shadow.blur * 0.5f * float(k) / kLayers;
        const Color layer = shadow.color.with_alpha(uint8_t(std::max(1.0f, float(shadow.color.a) / kLayers)));
        const Rect box = base.expand(grow - shadow.blur * 0.25f);
        list.AddRectFilled(im(box.min), im(box.max), im(layer), rounding + grow);
    }
    list.PopClipRect();
}

Rect Painter::text(Vec2 pos, Align2 anchor, std::string_view text, const FontId& font, Color color) const
{
    const GalleyPtr galley = ctx_->text().layout(text, font);
    const Vec2 size = galley->size();
    const Vec2 origin{std::round(pos.x - size.x * anchor.x), std::round(pos.y - size.y * anchor.y)};
    ClipScope clip(list_, clip_);
    ctx_->text().draw(*list_, origin, *galley, opacity_, color);
    return Rect::from_min_size(origin, size);
}

} // namespace orv::ui
