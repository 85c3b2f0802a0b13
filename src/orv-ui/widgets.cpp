// Interaction, tooltips and the basic controls.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "orv-ui/context_impl.h"

namespace orv::ui {

namespace {

/// Whether the pointer is over `bb` in the current window when that window
/// is a menu whose own submenu is open. ImGui hands the pointer only to the
/// focused popup, which is then the submenu; but the rows of the menu it
/// cascades from must stay live, so that moving onto another entry switches
/// the open submenu as desktop menus do.
bool hovering_menu_behind_its_submenu(const ImRect& bb)
{
    const ImGuiContext& g = *GImGui;
    ImGuiWindow* window = g.CurrentWindow;
    // The submenu test is for popup windows only, with the pointer in this very window. NavWindow
    // is the focused window, and without it there is no focused level to compare.
    if (!window || g.HoveredWindow != window || !(window->Flags & ImGuiWindowFlags_Popup) || !g.NavWindow)
        return false;
    // An active item in another window, such as a slider being dragged there, keeps these rows
    // from lighting up.
    if (g.ActiveId != 0 && g.ActiveIdWindow != window)
        return false;
    // Levels are positions in ImGui's stack of open popups, where a submenu sits above the menu
    // that opened it. With this menu at 0 and its focused submenu at 1, the test passes. When this
    // menu itself has the focus both levels are 0 and it fails, leaving the answer to
    // ItemHoverable. The root window is compared, so that focus in a child window of a popup
    // counts for that popup.
    int own_level = -1;
    int focused_level = -1;
    for (int i = 0; i < g.OpenPopupStack.Size; ++i) {
        if (g.OpenPopupStack[i].Window == window)
            own_level = i;
        if (g.OpenPopupStack[i].Window == g.NavWindow->RootWindow)
            focused_level = i;
    }
    return own_level >= 0 && focused_level > own_level && ImGui::IsMouseHoveringRect(bb.Min, bb.Max);
}

} // namespace

namespace detail {

// Follows one widget's pointer state for the frame. A press stores the widget in `impl.capture`,
// later frames with the same id turn it into a held button or a drag, and the release ends it as a
// click, a drag stop or nothing. The id must therefore stay the same from frame to frame while a
// button is held.
Response interact(Context& ctx, Ui::State& state, const Rect& r, Id id, Sense sense)
{
    Context::Impl& impl = ctx.impl();
    Response resp;
    resp.ctx = &ctx;
    resp.id = id;
    resp.rect = r;
    resp.sense = sense;
    resp.enabled = state.enabled;

    // The part cut off by the region's clip takes no pointer, although `resp.rect` keeps the full
    // rectangle.
    const Rect hover_rect = r.intersect(state.clip);
    const ImRect bb = im(hover_rect);
    // A widget with no visible area, or one ImGui reports as clipped, returns here with every
    // pointer flag still false.
    if (hover_rect.width() <= 0 || hover_rect.height() <= 0 || !ImGui::ItemAdd(bb, id.value))
        return resp;
    if (!state.enabled) {
        // Disabled widgets still say they are hovered (for their hover
        // texts), but never take the pointer.
        resp.hovered = ImGui::ItemHoverable(bb, 0) || hovering_menu_behind_its_submenu(bb);
        return resp;
    }
    // ImGui says whether the pointer is over the rectangle in the window it
    // can reach (not under a popup, a modal or another widget being used);
    // of the interactive widgets there, the last one registered is on top.
    const bool over = ImGui::ItemHoverable(bb, 0) || hovering_menu_behind_its_submenu(bb);
    // Without an id a press could not be followed across frames, so such a widget only ever
    // reports hovering, whatever its sense.
    const bool interactive = sense != Sense::Hover && id;
    if (interactive) {
        // Each widget under the pointer overwrites the candidate, so the last one registered
        // leaves its id there. `hovered` needs `hover_winner` as well, so of two overlapping
        // buttons only one lights up.
        if (over)
            impl.hover_candidate = id.value;
        // While a press on this widget is followed, ImGui counts it as the
        // active item, which hides it from the test above.
        const bool captured = impl.capture && impl.capture->id == id;
        if (captured)
            resp.hovered = GImGui->HoveredWindow == ImGui::GetCurrentWindowRead() &&
                           ImGui::IsMouseHoveringRect(bb.Min, bb.Max);
        else
            resp.hovered = over && impl.hover_winner == id.value;
    } else {
        resp.hovered = over;
    }

    const ImGuiIO& io = ImGui::GetIO();
    const Vec2 mouse = vec(io.MousePos);
    if (interactive) {
        // There is one capture for all widgets, so a second button pressed during a press or drag
        // starts nothing. The index is cast to PointerButton here and back below, which requires
        // the enum to follow ImGui's order of mouse buttons.
        if (resp.hovered && !impl.capture) {
            for (size_t b = 0; b < 3; ++b) {
                if (io.MouseClicked[b]) {
                    impl.capture = PointerCapture{id, PointerButton(b), mouse, false};
                    // Being ImGui's active item stops other widgets from counting as hovered while
                    // the press lasts.
                    ImGui::SetActiveID(id.value, ImGui::GetCurrentWindow());
                    ImGui::FocusWindow(ImGui::GetCurrentWindow());
                    break;
                }
            }
        }
        if (impl.capture && impl.capture->id == id) {
            PointerCapture& cap = *impl.capture;
            // ImGui drops an active item that is not kept alive in a frame, so this is repeated
            // for as long as the capture lasts.
            ImGui::KeepAliveID(id.value);
            const size_t b = size_t(cap.button);
            const bool can_drag = sense == Sense::Drag || sense == Sense::ClickAndDrag;
            if (io.MouseDown[b]) {
                resp.is_pointer_button_down_on = true;
                // Movement is measured from the press position, and squares are compared to avoid
                // a root. With a threshold of 6, a move of (4, 4) gives 32 against 36 and may
                // still become a click, while (5, 5) gives 50 and starts a drag. Once set,
                // `dragging` stays set even if the pointer comes back.
                const Vec2 moved = mouse - cap.origin;
                if (can_drag && !cap.dragging &&
                    moved.x * moved.x + moved.y * moved.y > io.MouseDragThreshold * io.MouseDragThreshold) {
                    cap.dragging = true;
                    resp.drag_started = true;
                }
                if (cap.dragging) {
                    resp.dragged = true;
                    resp.drag_button = cap.button;
                    // This is the movement of the current frame alone. What was moved in the
                    // frames before the threshold was passed is not reported, so a sum of the
                    // deltas is smaller than the distance from the press.
                    resp.drag_delta = vec(io.MouseDelta);
                }
            } else {
                // A release ends either a drag or a click, never both, and `dragged` is already
                // false in that frame. Releasing outside the visible rectangle without a drag
                // cancels the press, and a widget that senses only drags reports no click.
                if (cap.dragging) {
                    resp.drag_stopped = true;
                    resp.drag_button = cap.button;
                } else if (hover_rect.contains(mouse) && sense != Sense::Drag) {
                    switch (cap.button) {
                    case PointerButton::Primary: resp.clicked = true; break;
                    case PointerButton::Secondary: resp.secondary_clicked = true; break;
                    case PointerButton::Middle: resp.middle_clicked = true; break;
                    default: break;
                    }
                }
                // `cap` refers into `impl.capture`, so it has to be copied before the reset
                // destroys it.
                impl.released = cap;
                impl.capture.reset();
                ImGui::ClearActiveID();
            }
        }
        // A double click is also reported as a click; callers that handle both see both flags in
        // the same frame.
        resp.double_clicked = resp.clicked && impl.primary_release_clicks >= 2;
    }
    // The position is also given while the pointer is outside the widget during a press, which
    // lets a slider follow it past the ends of its rail.
    if (resp.hovered || resp.is_pointer_button_down_on || resp.drag_stopped)
        resp.interact_pointer_pos = mouse;
    return resp;
}

// The first matching state wins: disabled or hover-only, then pressed, open, hovered and idle. An
// open menu button that is pressed thus looks pressed. The result refers into `style`, so it must
// not outlive it.
const WidgetLook& look_for(const Style& style, const Response& response, bool open)
{
    const WidgetLooks& w = style.visuals.widgets;
    if (!response.enabled || response.sense == Sense::Hover)
        return w.noninteractive;
    if (response.is_pointer_button_down_on || response.dragged)
        return w.active;
    if (open)
        return w.open;
    if (response.hovered)
        return w.hovered;
    return w.inactive;
}

void paint_surface(ImDrawList& list, const Rect& r, float rounding, Color fill, const Stroke& stroke,
                   const Shadow& shadow)
{
    // The clip has to reach past the surface or the shadow would be cut off. With blur 16, spread
    // 0 and offset (0, 8) it grows by 18 points, then by 8 more vertically. The offset is taken
    // without its sign, so a shadow thrown up or left fits too.
    const Rect reach = r.expand(shadow.blur + shadow.spread + 2)
                           .expand(Vec2{std::abs(shadow.offset.x), std::abs(shadow.offset.y)});
    // Passing false replaces the current clip instead of intersecting with it, since the window's
    // own clip would remove the shadow around it.
    list.PushClipRect(im(reach.min), im(reach.max), false);
    // The shadow goes first so that the fill covers the part of it lying under the surface.
    paint_shadow(list, r, rounding, shadow);
    list.AddRectFilled(im(r.min), im(r.max), im(fill), rounding);
    if (stroke.width > 0 && stroke.color.a > 0)
        list.AddRect(im(r.min), im(r.max), im(stroke.color), rounding, 0, stroke.width); // inside the edge
    list.PopClipRect();
}

/// A tooltip window below `anchor` (or beside the pointer) holding
/// `add_contents`. Like popups it stays inside the window: above the anchor
/// when there is no room below it, and moved left when too wide.
void tooltip(Context& ctx, std::optional<Rect> anchor, FunctionRef<void(Ui&)> add_contents)
{
    Context::Impl& impl = ctx.impl();
    const Style& style = impl.current_style();
    // The position is needed before the contents are laid out, so the size measured by the last
    // tooltip shown is used. All tooltips share this one entry, so a new one may be placed by
    // another's size for its first frame.
    Vec2& size = impl.memory.get_or_insert<Vec2>(Id::global("##tooltip-size"));
    if (anchor) {
        constexpr float kGap = 4;
        const Rect screen = impl.input.screen_rect;
        Vec2 pos{anchor->left(), anchor->bottom() + kGap};
        // On a screen 600 high, an anchor from 560 to 580 and a size of 40 would end at 584 + 40 =
        // 624, so the tooltip moves up to 560 - 4 - 40 = 516. If it fits on neither side it stays
        // below, and the clamp that follows pushes it up.
        if (pos.y + size.y > screen.bottom() && anchor->top() - kGap - size.y >= screen.top())
            pos.y = anchor->top() - kGap - size.y;
        // The left and top limits are applied last, so a tooltip larger than the screen keeps its
        // beginning visible.
        pos.x = std::max(screen.left(), std::min(pos.x, screen.right() - size.x));
        pos.y = std::max(screen.top(), std::min(pos.y, screen.bottom() - size.y));
        ImGui::SetNextWindowPos(im(pos));
    }
    // The flag lets this tooltip replace one already begun in the same frame. ImGui's own
    // background is switched off because `paint_surface` draws it.
    ImGui::BeginTooltipEx(ImGuiTooltipFlags_OverridePreviousTooltip,
                          ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoDecoration);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const Rect frame = rect(window->Rect());
    // Painted before the contents are added, so that it lies beneath them. The rectangle is the
    // window's present one, which ImGui sized from earlier contents.
    paint_surface(*window->DrawList, frame, style.visuals.menu_rounding, style.visuals.window_fill,
                  style.visuals.window_stroke, style.visuals.popup_shadow);
    const Margin m = style.spacing.menu_margin;
    const Vec2 origin = frame.min + Vec2{m.left, m.top};
    // The width is the limit at which text wraps, while the height is practically unbounded
    // because the contents decide it.
    Ui ui =
        impl.root_ui(Id::global("##tooltip"),
                     Rect::from_min_size(origin, {style.spacing.tooltip_width, 1e5f}), Layout::top_down());
    add_contents(ui);
    const Rect used = ui.min_rect();
    // The region places its items without ImGui's cursor, so ImGui must be told how far they reach
    // to size the window. Taking at least the origin leaves an empty tooltip with its margins.
    window->DC.CursorMaxPos =
        im(Vec2{std::max(used.max.x, origin.x) + m.right, std::max(used.max.y, origin.y) + m.bottom});
    size = vec(window->DC.CursorMaxPos) - frame.min;
    ImGui::EndTooltip();
}

} // namespace detail

// ---- Response

const Response& Response::on_hover_text(std::string_view text) const
{
    // No hover tooltip appears while any press or drag is being followed, even one on another
    // widget.
    if (hovered && ctx && !text.empty() && !ctx->impl().capture)
        detail::tooltip(*ctx, std::nullopt, [&](Ui& ui) { ui.label_wrapped(RichText(text)); });
    return *this;
}

const Response& Response::on_hover_ui(FunctionRef<void(Ui&)> add_contents) const
{
    if (hovered && ctx && !ctx->impl().capture)
        detail::tooltip(*ctx, std::nullopt, add_contents);
    return *this;
}

void Response::show_tooltip_text(std::string_view text) const
{
    // Neither hovering nor a running press is checked here, and the tooltip is tied to the
    // widget's rectangle instead of the pointer.
    if (ctx && !text.empty())
        detail::tooltip(*ctx, rect, [&](Ui& ui) { ui.label_wrapped(RichText(text)); });
}

void Response::request_focus() const
{
    // This only leaves a flag in memory under a key derived from the id. Focus does not move
    // during the call, and this response's `has_focus` stays as it was.
    if (ctx && id)
        ctx->memory().insert(id.with("##focus"), true);
}

Response Response::operator|(const Response& o) const
{
    // Starting from a copy means that `ctx`, `id`, `sense` and `enabled` stay those of the left
    // operand. Its pointer position also wins when both have one.
    Response r = *this;
    r.rect = {{std::min(rect.min.x, o.rect.min.x), std::min(rect.min.y, o.rect.min.y)},
              {std::max(rect.max.x, o.rect.max.x), std::max(rect.max.y, o.rect.max.y)}};
    r.hovered |= o.hovered;
    r.clicked |= o.clicked;
    r.secondary_clicked |= o.secondary_clicked;
    r.middle_clicked |= o.middle_clicked;
    r.double_clicked |= o.double_clicked;
    r.is_pointer_button_down_on |= o.is_pointer_button_down_on;
    r.drag_started |= o.drag_started;
    r.dragged |= o.dragged;
    r.drag_stopped |= o.drag_stopped;
    r.changed |= o.changed;
    r.has_focus |= o.has_focus;
    if (!r.interact_pointer_pos)
        r.interact_pointer_pos = o.interact_pointer_pos;
    return r;
}

// ---- buttons

namespace {

Vec2 max2(Vec2 a, Vec2 b)
{
    return {std::max(a.x, b.x), std::max(a.y, b.y)};
}

} // namespace

Response Ui::button(const Button& spec)
{
    const Style& s = style();
    const Vec2 padding = spec.padding.value_or(s.spacing.button_padding);
    LayoutJob job = detail::make_job(s, spec.label, s.visuals.strong_text_color(), kUnlimitedWidth);
    // Sections are matched to runs by index, so this relies on `make_job` giving them in the same
    // order and no more of them than there are runs.
    for (size_t i = 0; i < job.sections.size(); ++i)
        if (!spec.label[i].font && !spec.label[i].style)
            job.sections[i].format.font.size = s.font(spec.text_style.value_or(TextStyle::Button)).size,
            job.sections[i].format.font.family = s.font(spec.text_style.value_or(TextStyle::Button)).family;
    const GalleyPtr galley = ctx_->text().layout(job);
    // Text of 60 by 16 with padding (8, 4) gives 76 by 24. An interactive height of 28 raises that
    // to 76 by 28, unless `small` is set, and `min_size` can enlarge either side further.
    Vec2 size = galley->size() + padding * 2.0f;
    if (!spec.small)
        size.y = std::max(size.y, s.spacing.interact_size_y);
    size = max2(size, spec.min_size);
    // In a grid the widget belongs in the next table cell, so the column changes before the place
    // is worked out.
    if (state_->grid)
        ImGui::TableNextColumn();
    const Rect r = state_->place(size);
    state_->advance(r);
    Response resp = detail::interact(*ctx_, *state_, r, state_->auto_id(), spec.sense);

    const WidgetLook& look = detail::look_for(s, resp, spec.open);
    const float rounding = spec.rounding.value_or(look.corner_radius);
    Painter p = painter();
    // Only the painted box grows by the look's expansion. The layout and the pointer area keep
    // `r`, so neighbours do not shift on hover.
    const Rect box = r.expand(look.expansion);
    const bool highlighted = resp.enabled && (resp.hovered || resp.is_pointer_button_down_on);
    // The selection look replaces the fill and stroke, including those set in `spec`.
    if (spec.selected) {
        p.rect_filled(box, rounding, s.visuals.selection.bg_fill);
        p.rect_stroke(box, rounding, s.visuals.selection.stroke, StrokeKind::Inside);
    } else if (spec.frame || highlighted) {
        const Color fill = spec.fill.value_or(spec.frame ? look.bg_fill : look.weak_bg_fill);
        p.rect_filled(box, rounding, fill);
        // A fill given by the caller is the same in every state, so a thin white layer shows
        // hovering (alpha 24) or pressing (alpha 40).
        if (spec.fill && highlighted)
            p.rect_filled(box, rounding, Color::white_alpha(resp.is_pointer_button_down_on ? 40 : 24));
        p.rect_stroke(box, rounding, spec.stroke.value_or(look.bg_stroke), StrokeKind::Inside);
    }
    const Color text = spec.text_color.value_or(s.visuals.text_color(look));
    // The text is centred on whole points: a centre of 50 and a width of 33 give 33.5, rounded to
    // 34.
    const Vec2 text_pos{std::round(r.center().x - galley->size().x * 0.5f),
                        std::round(r.center().y - galley->size().y * 0.5f)};
    ImDrawList* list = p.draw_list();
    // The galley is drawn straight into the draw list, so the painter's clip has to be set on it
    // by hand.
    list->PushClipRect(im(p.clip_rect().min), im(p.clip_rect().max), true);
    detail::paint_galley(*ctx_, *list, text_pos, *galley, text, *state_);
    list->PopClipRect();
    return resp;
}

Response Ui::button(const RichText& label)
{
    return button(Button{.label = {label}});
}

Response Ui::icon_button(char32_t glyph, float size, bool accented, Vec2 min_size, std::string_view family)
{
    RichText icon = RichText::icon(glyph, size, family);
    // Without a colour of its own the glyph takes the button's text colour, which follows the
    // hover and press looks.
    if (accented)
        icon.color = style().visuals.accent;
    return button(Button{.label = {icon}, .min_size = min_size});
}

Response Ui::selectable(bool selected, const RichText& label)
{
    return button(Button{.label = {label}, .frame = false, .selected = selected});
}

Response Ui::label_button(const RichText& text)
{
    // With no padding and no minimum height the button takes just the size of its text and lines
    // up with plain labels.
    return button(Button{.label = {text}, .padding = Vec2{0, 0}, .frame = false, .small = true});
}

Response Ui::checkbox(bool& checked, const RichText& label)
{
    const Style& s = style();
    const LayoutJob job = detail::make_job(s, label, s.visuals.strong_text_color(), kUnlimitedWidth);
    const GalleyPtr galley = ctx_->text().layout(job);
    const float box = s.spacing.icon_width;
    // An empty label drops the gap too, leaving only the box: 16 wide instead of 16 + 4 + 50 = 70
    // with a label of 50.
    const Vec2 size{box + (label.text.empty() ? 0 : s.spacing.icon_spacing + galley->size().x),
                    std::max(s.spacing.interact_size_y, galley->size().y)};
    if (state_->grid)
        ImGui::TableNextColumn();
    const Rect r = state_->place(size);
    state_->advance(r);
    Response resp = detail::interact(*ctx_, *state_, r, state_->auto_id(), Sense::Click);
    // The value is flipped before painting, so the new state shows in the frame of the click.
    if (resp.clicked) {
        checked = !checked;
        resp.changed = true;
    }
    const WidgetLook& look = detail::look_for(s, resp);
    Painter p = painter();
    const Rect box_rect = Rect::from_center_size({r.left() + box * 0.5f, r.center().y}, {box, box});
    p.rect_filled(box_rect, 3, checked ? s.visuals.accent : look.bg_fill);
    p.rect_stroke(box_rect, 3, look.bg_stroke, StrokeKind::Inside);
    if (checked) {
        // The tick, in the colour of text on the accent.
        const Stroke tick{2.0f, Color::rgb(255, 255, 255)};
        // The tick's corners are fractions of the box and scale with it. In a box of 20 they are
        // (4.4, 10.4), (8.4, 14.4) and (15.6, 6) from its top left.
        const Vec2 a{box_rect.left() + box * 0.22f, box_rect.top() + box * 0.52f};
        const Vec2 b{box_rect.left() + box * 0.42f, box_rect.top() + box * 0.72f};
        const Vec2 c{box_rect.left() + box * 0.78f, box_rect.top() + box * 0.30f};
        p.line(a, b, tick);
        p.line(b, c, tick);
    }
    if (!label.text.empty()) {
        ImDrawList* list = p.draw_list();
        list->PushClipRect(im(p.clip_rect().min), im(p.clip_rect().max), true);
        detail::paint_galley(
            *ctx_, *list,
            {box_rect.right() + s.spacing.icon_spacing, std::round(r.center().y - galley->size().y * 0.5f)},
            *galley, s.visuals.text_color(look), *state_);
        list->PopClipRect();
    }
    return resp;
}

Response Ui::radio(bool selected, const RichText& label)
{
    const Style& s = style();
    const LayoutJob job = detail::make_job(s, label, s.visuals.strong_text_color(), kUnlimitedWidth);
    const GalleyPtr galley = ctx_->text().layout(job);
    const float box = s.spacing.icon_width;
    const Vec2 size{box + s.spacing.icon_spacing + galley->size().x,
                    std::max(s.spacing.interact_size_y, galley->size().y)};
    if (state_->grid)
        ImGui::TableNextColumn();
    const Rect r = state_->place(size);
    state_->advance(r);
    // The choice belongs to the caller, who sets it on `clicked`; the mark painted below still
    // shows the `selected` that was passed in.
    Response resp = detail::interact(*ctx_, *state_, r, state_->auto_id(), Sense::Click);
    const WidgetLook& look = detail::look_for(s, resp);
    Painter p = painter();
    const Vec2 center{r.left() + box * 0.5f, r.center().y};
    p.circle_filled(center, box * 0.5f, look.bg_fill);
    if (look.bg_stroke.width > 0)
        p.circle_stroke(center, box * 0.5f - 0.5f, look.bg_stroke);
    if (selected)
        p.circle_filled(center, box * 0.25f, s.visuals.accent);
    ImDrawList* list = p.draw_list();
    list->PushClipRect(im(p.clip_rect().min), im(p.clip_rect().max), true);
    detail::paint_galley(
        *ctx_, *list,
        {r.left() + box + s.spacing.icon_spacing, std::round(r.center().y - galley->size().y * 0.5f)},
        *galley, s.visuals.text_color(look), *state_);
    list->PopClipRect();
    return resp;
}

void Ui::separator()
{
    const Style& s = style();
    const Stroke stroke = s.visuals.widgets.noninteractive.bg_stroke;
    const bool horizontal_layout =
        state_->layout.main == Direction::LeftToRight || state_->layout.main == Direction::RightToLeft;
    const float space = s.spacing.item_spacing.y;
    if (horizontal_layout) {
        const Rect r = state_->place({space, available_size().y});
        state_->advance(r);
        // The half point centres a thin line on a pixel row or column instead of straddling two:
        // 10.3 becomes 10.5.
        painter().vline(std::round(r.center().x) + 0.5f, r.top(), r.bottom(), stroke);
    } else {
        const Rect r = state_->place({available_size().x, space});
        // Only the height is taken, with no width, so a separator does not widen a region that
        // shrinks to its content. The line itself spans the region's full maximum width.
        state_->advance({r.min, {r.min.x, r.max.y}});
        painter().hline(state_->max_rect.left(), state_->max_rect.right(), std::round(r.center().y) + 0.5f,
                        stroke);
    }
}

Response Ui::slider(float& value, const Slider& spec)
{
    const Style& s = style();
    if (state_->grid)
        ImGui::TableNextColumn();
    const Rect r = state_->place({spec.width, s.spacing.interact_size_y});
    state_->advance(r);
    Response resp = detail::interact(*ctx_, *state_, r, state_->auto_id(), Sense::ClickAndDrag);
    const float knob = 7;
    // The rail is inset by the knob's radius, so that the knob stays inside `r` at both ends.
    const float x0 = r.left() + knob;
    const float x1 = r.right() - knob;
    const float span = spec.max - spec.min;
    // A press alone already moves the knob to the pointer. The checks on the rail length and the
    // span prevent a division by zero here and below.
    if ((resp.is_pointer_button_down_on || resp.dragged) && resp.interact_pointer_pos && x1 > x0 &&
        span != 0) {
        // For a range of 0 to 10 and a rail from 7 to 107, a pointer at 57 gives 0.5 and the value
        // 5; anything beyond 107 gives 10.
        const float t = std::clamp((resp.interact_pointer_pos->x - x0) / (x1 - x0), 0.0f, 1.0f);
        const float next = spec.min + t * span;
        if (next != value) {
            value = next;
            resp.changed = true;
        }
    }
    // Worked out again from the value, which may have just changed. A value outside the range is
    // drawn at the nearer end but is not itself altered.
    const float t = span != 0 ? std::clamp((value - spec.min) / span, 0.0f, 1.0f) : 0.0f;
    const WidgetLook& look = detail::look_for(s, resp);
    Painter p = painter();
    const float rail = s.spacing.slider_rail_height;
    const float cy = r.center().y;
    const Rect track{{x0, cy - rail * 0.5f}, {x1, cy + rail * 0.5f}};
    p.rect_filled(track, rail * 0.5f, spec.rail_color.value_or(s.visuals.widgets.inactive.bg_fill));
    const float kx = x0 + (x1 - x0) * t;
    p.rect_filled({track.min, {kx, track.max.y}}, rail * 0.5f, spec.fill_color.value_or(s.visuals.accent));
    p.circle_filled({kx, cy}, knob, look.bg_fill);
    p.circle_stroke({kx, cy}, knob, Stroke{1.0f, s.visuals.text_color(look).gamma_multiply(0.6f)});
    return resp;
}

Response Ui::progress_bar(float fraction, float width, std::string_view text)
{
    const Style& s = style();
    const float height = std::max(18.0f, s.font(TextStyle::Small).size + 6);
    if (state_->grid)
        ImGui::TableNextColumn();
    const Rect r = state_->place({width, height});
    state_->advance(r);
    Painter p = painter();
    const float rounding = height * 0.5f;
    p.rect_filled(r, rounding, s.visuals.extreme_bg_color);
    const float f = std::clamp(fraction, 0.0f, 1.0f);
    // A filled part is at least as wide as it is high, so its rounded ends keep their shape: 5
    // percent of 100 points is drawn 18 wide at height 18. Zero draws nothing.
    if (f > 0)
        p.rect_filled({r.min, {r.left() + std::max(r.width() * f, height), r.bottom()}}, rounding,
                      s.visuals.selection.bg_fill);
    if (!text.empty())
        p.text(r.center(), Align2::center_center(), text, s.font(TextStyle::Small),
               s.visuals.strong_text_color());
    return detail::interact(*ctx_, *state_, r, Id{}, Sense::Hover);
}

Response Ui::spinner(float size)
{
    const Style& s = style();
    if (state_->grid)
        ImGui::TableNextColumn();
    const Rect r = state_->place({size, size});
    state_->advance(r);
    // The angle comes from the clock, so without a new frame the arc would stand still.
    ctx_->request_repaint();
    // One point less than half the size leaves room for the outer half of the 1.5 point stroke.
    const float radius = size * 0.5f - 1;
    // At 4 radians a second a full turn takes about 1.6 seconds, whatever the frame rate.
    const float start = float(ctx_->time() * 4.0);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->PushClipRect(im(state_->clip.min), im(state_->clip.max), true);
    list->PathArcTo(im(r.center()), radius, start, start + std::numbers::pi_v<float> * 1.5f, 24);
    list->PathStroke(im(s.visuals.strong_text_color()), 0, 1.5f);
    list->PopClipRect();
    return detail::interact(*ctx_, *state_, r, Id{}, Sense::Hover);
}

Response Ui::image(TextureId texture, Vec2 size, Rect uv)
{
    if (state_->grid)
        ImGui::TableNextColumn();
    const Rect r = state_->place(size);
    state_->advance(r);
    painter().image(texture, r, uv);
    return detail::interact(*ctx_, *state_, r, Id{}, Sense::Hover);
}

} // namespace orv::ui
