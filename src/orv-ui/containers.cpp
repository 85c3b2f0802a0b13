// The top-level containers: side and central panels, floating windows,
// modals, and scroll areas.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "orv-ui/context_impl.h"

namespace orv::ui {

namespace {

enum class Side : uint8_t { Top, Bottom, Left, Right };

/// Half the width of the strip along a resizable panel's inner edge that
/// the pointer can grab.
constexpr float kResizeGrab = 4;
// Also the height `title_row` returns, from which the windows work out where their content starts.
constexpr float kTitleHeight = 36;
constexpr char32_t kCloseGlyph = 0xE4F6;    // "x" of the icon font
constexpr char32_t kFoldedGlyph = 0xE13A;   // "caret-right"
constexpr char32_t kUnfoldedGlyph = 0xE136; // "caret-down"

FrameStyle default_panel_frame(const Style& style)
{
    return FrameStyle{style.visuals.panel_fill, style.spacing.window_margin, {}, 0, std::nullopt};
}

/// A panel's limits and starting size with every value that is not finite
/// replaced: no minimum, no maximum, and the minimum as the size. A rectangle
/// that is not a number fails ImGui's assertions, which stay on in release
/// builds and end the program.
struct PanelLimits {
    float min_size;
    float max_size;
    float default_size;
};

// The maximum is raised to the minimum where it is smaller, because `std::clamp` needs ordered
// bounds: a minimum of 200 with a maximum of 150 gives 200 for both. The default size is not
// clamped here; `side_panel` does that.
PanelLimits finite_limits(const PanelOptions& options)
{
    const float min_size = std::isfinite(options.min_size) ? options.min_size : 0.0f;
    const float max_size = std::isfinite(options.max_size) ? std::max(min_size, options.max_size) : FLT_MAX;
    const float default_size = std::isfinite(options.default_size) ? options.default_size : min_size;
    return {min_size, max_size, default_size};
}

// The far edges never cross the near ones: a rectangle 10 wide with margins of 8 on both sides
// becomes 0 wide, not -6.
Rect shrink(const Rect& r, const Margin& m)
{
    return {{r.min.x + m.left, r.min.y + m.top},
            {std::max(r.min.x + m.left, r.max.x - m.right), std::max(r.min.y + m.top, r.max.y - m.bottom)}};
}

/// Begins a borderless ImGui window over `r` whose look the toolkit draws.
/// A floating window that the application window has shrunk past (or that
/// was dragged partly out) moves back inside `screen`, its size limited to
/// the screen's.
void keep_inside(const std::string& name, const Rect& screen)
{
    // A window that has not been shown yet has no position to correct; its first placement is left
    // to the caller.
    const ImGuiWindow* existing = ImGui::FindWindowByName(name.c_str());
    if (!existing)
        return;
    // Cutting the size to the screen's keeps the upper bound of the clamps below from falling
    // under the lower one. On a screen from 0 to 800, a window 300 wide at 700 moves to 500. Only
    // the position is set here; the size is limited by the constraints the caller gives ImGui.
    const Vec2 size{std::min(existing->Size.x, screen.width()), std::min(existing->Size.y, screen.height())};
    const Vec2 pos = vec(existing->Pos);
    const Vec2 inside{std::clamp(pos.x, screen.left(), screen.right() - size.x),
                      std::clamp(pos.y, screen.top(), screen.bottom() - size.y)};
    if (inside.x != pos.x || inside.y != pos.y)
        ImGui::SetNextWindowPos(im(inside), ImGuiCond_Always);
}

// Position and size are imposed on every call, so the rectangle comes from the toolkit's layout
// and not from ImGui's memory. The window is left open: the caller draws into it and must call
// `ImGui::End`.
ImGuiWindow* begin_bare(const std::string& name, const Rect& r, ImGuiWindowFlags extra)
{
    ImGui::SetNextWindowPos(im(r.min));
    ImGui::SetNextWindowSize(im(r.size()));
    ImGui::Begin(name.c_str(), nullptr, detail::kBareWindow | ImGuiWindowFlags_NoScrollbar | extra);
    return ImGui::GetCurrentWindow();
}

// Cuts a strip off one side of `impl.available` and lays the contents out in it. Each panel sees
// only what the earlier ones left, so the order of the calls decides which panel reaches into the
// corners. The size comes from the exact size, the kept size or the default, in that order, and a
// drag on the inner edge changes the kept one.
PanelResponse side_panel(Context& ctx, Side side, const PanelOptions& options,
                         FunctionRef<void(Ui&)> add_contents)
{
    Context::Impl& impl = ctx.impl();
    const Style& style = impl.current_style();
    const Rect avail = impl.available;
    const bool vertical_axis = side == Side::Top || side == Side::Bottom;
    const float span = vertical_axis ? avail.height() : avail.width();

    const std::string key(options.id);
    const PanelLimits limits = finite_limits(options);
    float size = limits.default_size;
    // An exact size skips the kept size and the panel's own limits; only the space left still cuts
    // it.
    if (options.exact_size) {
        size = std::isfinite(*options.exact_size) ? *options.exact_size : 0.0f;
    } else if (options.resizable) {
        if (auto found = impl.panel_sizes.find(key);
            found != impl.panel_sizes.end() && std::isfinite(found->second))
            size = found->second;
    }
    if (!options.exact_size)
        size = std::clamp(size, limits.min_size, limits.max_size);
    // The inner maximum keeps the bounds ordered when the space left is negative. A kept size of
    // 400 in a span of 300 is shown as 300, and the kept value stays 400.
    size = std::clamp(size, 0.0f, std::max(span, 0.0f));

    Rect r = avail;
    switch (side) {
    case Side::Top: r.max.y = avail.top() + size; break;
    case Side::Bottom: r.min.y = avail.bottom() - size; break;
    case Side::Left: r.max.x = avail.left() + size; break;
    case Side::Right: r.min.x = avail.right() - size; break;
    }
    const bool resizable = options.resizable && !options.exact_size;
    // The window reaches a little past the inner edge so that the grab strip
    // lies on both sides of it.
    Rect window_rect = r;
    if (resizable) {
        switch (side) {
        case Side::Top: window_rect.max.y += kResizeGrab; break;
        case Side::Bottom: window_rect.min.y -= kResizeGrab; break;
        case Side::Left: window_rect.max.x += kResizeGrab; break;
        case Side::Right: window_rect.min.x -= kResizeGrab; break;
        }
    }

    // The window is larger than the panel by the grab margin, so everything painted below uses `r`
    // and leaves the extra strip clear.
    begin_bare("##panel:" + key, window_rect, ImGuiWindowFlags_NoBringToFrontOnFocus);
    const FrameStyle frame = options.frame.value_or(default_panel_frame(style));
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (frame.fill)
        list->AddRectFilled(im(r.min), im(r.max), im(*frame.fill), frame.rounding);

    const Id panel_id = Id::global(key);
    PanelResponse response{r, false};
    if (resizable) {
        // The strip is twice `kResizeGrab` across, centred on the inner edge: for a left panel
        // ending at 240 it runs from 236 to 244.
        Rect grab;
        switch (side) {
        case Side::Top:
            grab = {{r.left(), r.bottom() - kResizeGrab}, {r.right(), r.bottom() + kResizeGrab}};
            break;
        case Side::Bottom:
            grab = {{r.left(), r.top() - kResizeGrab}, {r.right(), r.top() + kResizeGrab}};
            break;
        case Side::Left:
            grab = {{r.right() - kResizeGrab, r.top()}, {r.right() + kResizeGrab, r.bottom()}};
            break;
        case Side::Right:
            grab = {{r.left() - kResizeGrab, r.top()}, {r.left() + kResizeGrab, r.bottom()}};
            break;
        }
        Ui edge = impl.root_ui(panel_id.with("##edge"), window_rect, Layout::top_down());
        const Response handle = edge.interact(grab, panel_id.with("##resize"), Sense::Drag);
        // Testing the drag as well keeps the resize cursor when the pointer runs ahead of the edge
        // and leaves the strip.
        if (handle.hovered || handle.dragged)
            ctx.set_cursor(vertical_axis ? CursorShape::ResizeVertical : CursorShape::ResizeHorizontal);
        if (handle.dragged && handle.interact_pointer_pos) {
            // The size is the distance from the fixed outer edge to the pointer, not a sum of
            // movements, so the edge finds the pointer again after a limit held it back. For a
            // right panel whose outer edge is at 1200, a pointer at 950 asks for 250.
            const Vec2 p = *handle.interact_pointer_pos;
            float wanted = 0;
            switch (side) {
            case Side::Top: wanted = p.y - avail.top(); break;
            case Side::Bottom: wanted = avail.bottom() - p.y; break;
            case Side::Left: wanted = p.x - avail.left(); break;
            case Side::Right: wanted = avail.right() - p.x; break;
            }
            wanted = std::clamp(wanted, limits.min_size, limits.max_size);
            // This frame's rectangle is already settled, so the new size shows only in the next
            // frame, which the repaint request brings about.
            if (wanted != size) {
                impl.panel_sizes.insert_or_assign(key, wanted);
                impl.panel_sizes_changed = true;
                ctx.request_repaint();
            }
            // Set for as long as the drag lasts, also while the pointer rests or a limit holds the
            // size.
            response.resizing = true;
        }
        // The size kept is the one the user chose: limits that narrow with
        // the window only cut what is shown, so the panel takes its width
        // back when the window grows again. A kept size that is not finite
        // (from a damaged store) gives way to the default.
        const auto kept = impl.panel_sizes.try_emplace(key, limits.default_size).first;
        // The look-up above only passes over such a value for this frame; here the entry itself is
        // replaced.
        if (!std::isfinite(kept->second))
            kept->second = limits.default_size;
    }

    // The contents are laid out inside the margins but clipped to the whole panel, so they may
    // paint into the margin but not over the neighbour.
    Ui ui = impl.root_ui(panel_id, shrink(r, frame.margin), Layout::top_down());
    ui.set_clip_rect(r);
    add_contents(ui);
    // The border and the hairline come after the contents, so that contents reaching the edge do
    // not cover them.
    if (frame.stroke.width > 0)
        list->AddRect(im(r.min), im(r.max), im(frame.stroke.color), frame.rounding, 0, frame.stroke.width);
    // A hairline along the inner edge separates the panel from its neighbour.
    const Color edge = style.visuals.widgets.noninteractive.bg_stroke.color;
    // The half-point offsets keep the hairline inside the panel: with the right edge at 240 its
    // centre is at 239.5, and it covers 239 to 240.
    Painter edge_painter(ctx, list, window_rect);
    const Stroke hairline{1.0f, edge};
    switch (side) {
    case Side::Top: edge_painter.hline(r.left(), r.right(), r.bottom() - 0.5f, hairline); break;
    case Side::Bottom: edge_painter.hline(r.left(), r.right(), r.top() + 0.5f, hairline); break;
    case Side::Left: edge_painter.vline(r.right() - 0.5f, r.top(), r.bottom(), hairline); break;
    case Side::Right: edge_painter.vline(r.left() + 0.5f, r.top(), r.bottom(), hairline); break;
    }
    ImGui::End();

    // The space is reduced by `r`, not by the larger window, so the neighbour starts exactly at
    // the edge and the outer half of the grab strip lies over it. A left panel of 240 in a space
    // from 0 to 1200 leaves 240 to 1200.
    switch (side) {
    case Side::Top: impl.available.min.y = r.bottom(); break;
    case Side::Bottom: impl.available.max.y = r.top(); break;
    case Side::Left: impl.available.min.x = r.right(); break;
    case Side::Right: impl.available.max.x = r.left(); break;
    }
    return response;
}

/// The title row of a floating or modal window: the title, a close control
/// at the right, and (for floating windows) a drag handle. Returns the row's
/// height.
/// The title row: a fold toggle when `folded` is given (a double click on
/// the row toggles it too), the title, a close control when `open` is given,
/// and a drag on the row moves the window when `movable`.
float title_row(Context& ctx, ImGuiWindow* window, const Rect& frame, std::string_view title, bool* open,
                bool movable, bool* folded = nullptr)
{
    Context::Impl& impl = ctx.impl();
    const Style& style = impl.current_style();
    const Margin m = style.spacing.window_margin;
    const Rect row{{frame.left() + m.left, frame.top() + 4},
                   {frame.right() - m.right + 4, frame.top() + kTitleHeight}};
    // The identifiers derive from the ImGui window's own, so the title controls of two open
    // windows do not collide.
    const Id id = Id{window->ID};
    Ui bar = impl.root_ui(id.with("##title"), row, Layout::left_to_right(Align::Center));
    if (movable) {
        // Clicks are sensed only where a double click has something to toggle.
        const Response drag =
            bar.interact(row, id.with("##move"), folded ? Sense::ClickAndDrag : Sense::Drag);
        // `frame` was read before the move, so the row and the contents still appear at the old
        // place in this frame and follow in the next.
        if (drag.dragged)
            ImGui::SetWindowPos(window,
                                ImVec2(window->Pos.x + drag.drag_delta.x, window->Pos.y + drag.drag_delta.y));
        if (folded && drag.double_clicked)
            *folded = !*folded;
    }
    if (folded) {
        // The glyph is picked before the click is known and so turns in the next frame, while the
        // tooltip below already names the next action.
        const Response fold =
            bar.button(Button{.label = {RichText::icon(*folded ? kFoldedGlyph : kUnfoldedGlyph, 12)},
                              .min_size = {20, 26},
                              .frame = false});
        if (fold.clicked)
            *folded = !*folded;
        fold.on_hover_text(*folded ? "Expand" : "Collapse");
    }
    bar.label(RichText(title).heading());
    if (open) {
        // Laying out from the right pins the control to the end of the row, whatever the length of
        // the title.
        bar.with_layout(Layout::right_to_left(Align::Center), [&](Ui& right) {
            const Response close = right.button(
                Button{.label = {RichText::icon(kCloseGlyph, 14)}, .min_size = {28, 26}, .frame = false});
            // Only the caller's flag changes. The window is still drawn to its end in this frame,
            // and `Context::window` returns early at the next call.
            if (close.clicked)
                *open = false;
            close.on_hover_text("Close");
        });
    }
    // The line lies just below the row, covering the point from 36 to 37 under the frame's top.
    Painter(ctx, window->DrawList, frame)
        .hline(frame.left(), frame.right(), frame.top() + kTitleHeight + 0.5f,
               Stroke{1.0f, style.visuals.widgets.noninteractive.bg_stroke.color});
    return kTitleHeight;
}

} // namespace

// Added first, it spans the full width and later side panels start beneath it; added after a left
// panel, it begins at that panel's right edge. The size in the options is a height here.
PanelResponse Context::top_panel(const PanelOptions& options, FunctionRef<void(Ui&)> add_contents)
{
    return side_panel(*this, Side::Top, options, add_contents);
}

// The height is measured upwards from the lower end of the space left, so dragging the top edge up
// enlarges the panel.
PanelResponse Context::bottom_panel(const PanelOptions& options, FunctionRef<void(Ui&)> add_contents)
{
    return side_panel(*this, Side::Bottom, options, add_contents);
}

// The size in the options is a width; the next panel starts at this one's right edge.
PanelResponse Context::left_panel(const PanelOptions& options, FunctionRef<void(Ui&)> add_contents)
{
    return side_panel(*this, Side::Left, options, add_contents);
}

// The width is measured from the right end of the space left, so dragging the left edge to the
// left widens the panel.
PanelResponse Context::right_panel(const PanelOptions& options, FunctionRef<void(Ui&)> add_contents)
{
    return side_panel(*this, Side::Right, options, add_contents);
}

// Fills whatever the side panels left, so it has to come after them in the frame. It has no size
// of its own and nothing to drag.
PanelResponse Context::central_panel(const std::optional<FrameStyle>& frame_style,
                                     FunctionRef<void(Ui&)> add_contents)
{
    Impl& impl = *impl_;
    const Rect r = impl.available;
    ImGuiWindow* window = begin_bare("##panel:central", r, ImGuiWindowFlags_NoBringToFrontOnFocus);
    impl.back_windows.push_back(window);
    const FrameStyle frame = frame_style.value_or(default_panel_frame(impl.current_style()));
    if (frame.fill)
        window->DrawList->AddRectFilled(im(r.min), im(r.max), im(*frame.fill), frame.rounding);
    Ui ui = impl.root_ui(Id::global("##central"), shrink(r, frame.margin), Layout::top_down());
    ui.set_clip_rect(r);
    add_contents(ui);
    ImGui::End();
    impl.central_done = true;
    // An empty rectangle remains: a side panel added after this has a span of 0, and its size is
    // cut to 0.
    impl.available = Rect{r.min, r.min};
    return {r, false};
}

// Returns the frame as it stood at the start of this call, or none when `open` is already false.
// While the window is folded the frame is still returned, but `add_contents` is not called.
std::optional<Rect> Context::window(const FloatingWindow& spec, FunctionRef<void(Ui&)> add_contents)
{
    if (spec.open && !*spec.open)
        return std::nullopt;
    Impl& impl = *impl_;
    const Style& style = impl.current_style();
    const std::string name = "##window:" + std::string(spec.id);
    const Rect screen = impl.input.screen_rect;
    // A folded window keeps its width and shows its title row only; the
    // height it had open is kept beside the flag in the window's storage.
    ImGuiWindow* existing = ImGui::FindWindowByName(name.c_str());
    const ImGuiID fold_key = ImHashStr("##folded");
    const ImGuiID open_height_key = ImHashStr("##open-height");
    // The flag comes from the storage the previous frames wrote, so a window's first frame is
    // always unfolded. When `collapsible` is false, a stored flag is ignored.
    bool folded = spec.collapsible && existing && existing->StateStorage.GetBool(fold_key, false);
    const float folded_height = kTitleHeight + 4;
    ImGui::SetNextWindowSize(im(spec.default_size), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowPos(im(screen.center()), ImGuiCond_FirstUseEver, ImVec2(0.5f, 0.5f));
    // Replaces the first-use size set above, so it must follow it. `existing` cannot be null here,
    // because `folded` is true only when the window was found.
    if (folded)
        ImGui::SetNextWindowSize(ImVec2(existing->Size.x, folded_height), ImGuiCond_Always);
    ImGui::SetNextWindowSizeConstraints(im(spec.min_size), im(screen.size()));
    // Must come after the centring call: ImGui keeps one pending position, and the last one set
    // counts.
    keep_inside(name, screen);
    // ImGui's own decoration, background and moving are switched off because `paint_surface` and
    // `title_row` take their place.
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                             ImGuiWindowFlags_NoMove;
    if (!spec.resizable || folded)
        flags |= ImGuiWindowFlags_NoResize;
    ImGui::Begin(name.c_str(), nullptr, flags);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Read after `Begin`, when ImGui has applied the pending size, position and constraints.
    const Rect frame = rect(window->Rect());
    detail::paint_surface(*window->DrawList, frame, style.visuals.window_rounding, style.visuals.window_fill,
                          style.visuals.window_stroke, style.visuals.window_shadow);
    // `title_row` may flip `folded`, while the window was already begun in the old state. The old
    // value therefore decides whether this frame has contents, and the new one takes effect in the
    // next.
    const bool was_folded = folded;
    const float title =
        title_row(*this, window, frame, spec.title, spec.open, true, spec.collapsible ? &folded : nullptr);
    // On folding, the window still has its open height, so this is the moment to store it: a
    // window 400 high stores 400 and gets 400 back when it unfolds. Without a stored height the
    // default one is used.
    if (folded != was_folded) {
        window->StateStorage.SetBool(fold_key, folded);
        if (folded)
            window->StateStorage.SetFloat(open_height_key, window->Size.y);
        else
            ImGui::SetWindowSize(
                window,
                ImVec2(window->Size.x, window->StateStorage.GetFloat(open_height_key, spec.default_size.y)),
                ImGuiCond_Always);
    }
    // A window unfolded just now also ends here; its contents return once a frame has begun at the
    // restored height.
    if (was_folded) {
        ImGui::End();
        return frame;
    }
    const Margin m = style.spacing.window_margin;
    const Rect content{{frame.left() + m.left, frame.top() + title + m.top},
                       {frame.right() - m.right, frame.bottom() - m.bottom}};
    Ui ui = impl.root_ui(Id::global(spec.id), content, Layout::top_down());
    // Two points beyond the content rectangle stay visible, so outlines drawn on its boundary are
    // not cut.
    ui.set_clip_rect(content.expand(2));
    // With shrinking off the scroll area fills the whole content rectangle, so its bar stays at
    // the window's edge even when the contents are small.
    if (spec.scroll)
        ui.scroll_area(ScrollArea{.id = "##content", .auto_shrink_width = false, .auto_shrink_height = false},
                       add_contents);
    else
        add_contents(ui);
    ImGui::End();
    return frame;
}

// Draws a screen-wide backdrop window and then the dialog in a second one. The value of `open` is
// not tested: the modal shows whenever this is called, and the caller ends it by no longer
// calling. A click on the backdrop is only reported.
ModalResponse Context::modal(const Modal& spec, FunctionRef<void(Ui&)> add_contents)
{
    Impl& impl = *impl_;
    const Style& style = impl.current_style();
    const Rect screen = impl.input.screen_rect;
    const std::string key(spec.id);
    ModalResponse result;

    ImGuiWindow* backdrop = begin_bare("##backdrop:" + key, screen, 0);
    backdrop->DrawList->AddRectFilled(im(screen.min), im(screen.max),
                                      im(Color::black_alpha(spec.backdrop_alpha)));
    {
        Ui ui = impl.root_ui(Id::global(key).with("##backdrop"), screen, Layout::top_down());
        result.backdrop_clicked = ui.interact(screen, ui.id(), Sense::Click).clicked;
    }
    ImGui::End();
    impl.modal_windows.push_back(backdrop);

    const std::string name = "##modal:" + key;
    // Centred anew in every frame, so the dialog stays in the middle as its contents grow; this is
    // why its title row is not movable.
    ImGui::SetNextWindowPos(im(screen.center()), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    if (spec.width) {
        // A modal of a given width is exactly that wide with its margins,
        // whatever size the toolkit's memory kept for it.
        const Margin margin = style.spacing.window_margin;
        const float outer = *spec.width + margin.left + margin.right;
        // Equal lower and upper bounds fix the width, while the height stays free to follow the
        // contents. A width of 320 with margins of 12 on both sides gives 344.
        ImGui::SetNextWindowSizeConstraints(ImVec2(outer, 0), ImVec2(outer, FLT_MAX));
    }
    ImGui::Begin(name.c_str(), nullptr,
                 detail::kBareWindow | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoScrollbar);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Focus is taken only in the frame in which the dialog appears; taking it every time would
    // pull it back from anything opened on top.
    if (window->Appearing)
        ImGui::FocusWindow(window);
    // An auto-sized ImGui window gets its size from the contents measured in the frame before, so
    // the painted surface trails a change of the contents by one frame.
    const Rect frame = rect(window->Rect());
    detail::paint_surface(*window->DrawList, frame, style.visuals.window_rounding, style.visuals.window_fill,
                          style.visuals.window_stroke, style.visuals.window_shadow);
    float top = 0;
    // An `open` flag without a title still needs the row, for its close control. With neither, the
    // contents start at the top margin.
    if (!spec.title.empty() || spec.open)
        top = title_row(*this, window, frame, spec.title, spec.open, false);
    const Margin m = style.spacing.window_margin;
    const Vec2 origin{frame.left() + m.left, frame.top() + top + m.top};
    // Without a given width the contents may use up to nine tenths of the screen; the window then
    // shrinks to what they really used.
    const float width = spec.width.value_or(std::min(screen.width() * 0.9f, 1e4f));
    Ui ui = impl.root_ui(Id::global(key),
                         Rect::from_min_size(origin, {width, std::max(screen.height() - 80, 10.0f)}),
                         Layout::top_down());
    if (spec.width)
        ui.set_min_width(*spec.width);
    // Taking the larger value means a wider minimum set just above is not reduced: 320 stays 320,
    // and a titled dialog without a width gets at least 200.
    if (!spec.title.empty())
        ui.set_min_width(std::max(ui.min_rect().width(), 200.0f));
    add_contents(ui);
    const Rect used = ui.min_rect();
    // ImGui measures a window by this position, so writing it sets the size of the next frame. The
    // comparison with `origin` covers contents that placed nothing, and the margins are added
    // because `used` ends at the last item.
    window->DC.CursorMaxPos =
        im(Vec2{std::max(used.max.x, origin.x) + m.right, std::max(used.max.y, origin.y) + m.bottom});
    // The window fits what the content used, not the widest item ImGui saw
    // placed while it was being laid out.
    window->DC.IdealMaxPos = window->DC.CursorMaxPos;
    ImGui::End();
    // The backdrop was added before its dialog, so the list holds the two in drawing order.
    impl.modal_windows.push_back(window);
    result.rect = frame;
    return result;
}

// ---- scroll areas

namespace {

// The extent the contents had in the last frame, kept because the area's size must be chosen
// before its contents are laid out. Zero until something has been measured.
struct ScrollMemory {
    Vec2 content_size;
};

} // namespace

// Lays the contents out on a far larger surface inside an ImGui child window. The parent advances
// by the visible size returned here, not by the extent of the contents.
Rect Ui::scroll_area(const ScrollArea& area, FunctionRef<void(Ui&)> add_contents)
{
    State& st = *state_;
    const Id id = st.id.with(area.id);
    // The reference is written again after `add_contents`, so the entry has to stay in place while
    // the contents add memory of their own.
    ScrollMemory& memory = ctx_->memory().get_or_insert<ScrollMemory>(id.with("##scroll"));
    const Rect region = st.child_region();
    Vec2 size{region.width(), region.height()};
    if (area.max_width)
        size.x = std::min(size.x, *area.max_width);
    if (area.max_height)
        size.y = std::min(size.y, *area.max_height);
    const float bar = style().spacing.scroll_bar_width;
    // Shrinking leaves room for the bar that scrolls the other axis: contents 180 wide with a bar
    // of 10 take 190 of a region of 400. With nothing measured, in the first frame or after an
    // empty one, the area takes the full size allowed.
    if (area.auto_shrink_width && memory.content_size.x > 0)
        size.x = std::min(size.x, memory.content_size.x + (area.vertical ? bar : 0));
    if (area.auto_shrink_height && memory.content_size.y > 0)
        size.y = std::min(size.y, memory.content_size.y + (area.horizontal ? bar : 0));
    // `BeginChild` reads a size of zero or less as a request for the remaining space, so an area
    // squeezed to nothing would suddenly become large.
    size.x = std::max(size.x, 1.0f);
    size.y = std::max(size.y, 1.0f);

    ImGui::SetCursorScreenPos(im(region.min));
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings;
    if (area.horizontal)
        flags |= ImGuiWindowFlags_HorizontalScrollbar;
    if (!area.vertical)
        flags |= ImGuiWindowFlags_NoScrollbar;
    ImGui::BeginChild(ImGuiID(id.value), im(size), false, flags);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Brings the wanted position to the middle of the view: 500 in an area 200 high scrolls to
    // 400. Near the top the result would be negative and stops at 0, so 50 scrolls to 0.
    if (area.scroll_to_y)
        ImGui::SetScrollY(std::max(0.0f, *area.scroll_to_y - size.y * 0.5f));
    // ImGui has already taken the scroll offset off this position, so a layout that begins here
    // moves with the scrolling.
    const Vec2 start = vec(window->DC.CursorStartPos);
    const float inner_width = window->InnerRect.GetWidth() > 0 ? window->InnerRect.GetWidth() : size.x;
    auto child = std::make_shared<State>();
    child->id = id;
    // The height is practically unlimited, so the contents never run out of room. The width is
    // unlimited only with horizontal scrolling; otherwise it is the inner width, which leaves out
    // the scroll bar.
    child->max_rect = Rect::from_min_size(start, {area.horizontal ? 1e5f : inner_width, 1e6f});
    child->layout = Layout::top_down();
    child->item_spacing = st.item_spacing;
    child->style = st.style;
    child->enabled = st.enabled;
    // Intersecting with the parent's clip keeps a nested area from painting outside the one that
    // holds it.
    child->clip = rect(window->InnerClipRect).intersect(st.clip);
    child->cursor = start;
    child->min_rect = {start, start};
    child->menu_level = st.menu_level;
    Ui inner(*ctx_, child);
    add_contents(inner);
    // Both ends move with the scroll offset, so their difference, stored as the content size, does
    // not depend on how far the area is scrolled.
    const Rect used = child->has_items ? child->min_rect : Rect{start, start};
    memory.content_size = used.max - start;
    ImGui::EndChild();
    const Rect taken = Rect::from_min_size(region.min, size);
    st.advance(taken);
    return taken;
}

} // namespace orv::ui
