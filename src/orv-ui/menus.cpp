// Popup menus, context menus, cascading submenus, menu rows, combo boxes.

#include <algorithm>

#include "orv-ui/context_impl.h"

namespace orv::ui {

namespace {

// Draws menu rows, submenus, menu buttons and combo boxes, and runs their popups on ImGui's popup
// stack. The popups all go through `detail::menu_popup`, which does nothing while its popup is
// closed; otherwise it places the window from the size measured last time, lets the caller add
// rows, and measures again. Rows read the width to fill and the level of their menu from the `Ui`
// state, and report the width they need through it. ImGui knows which popups are open, by id and
// level, so a popup must be opened and drawn with the same id from the same level.
constexpr char32_t kCheckGlyph = 0xE182;      // "check" of the icon font
constexpr char32_t kCaretRightGlyph = 0xE13A; // "caret-right"
constexpr char32_t kCaretDownGlyph = 0xE136;  // "caret-down"
constexpr float kShortcutGap = 24;            // Between a label and its key text.
constexpr float kRowRounding = 4;

constexpr float kScreenMargin = 4;   // Kept free around a popup that fills the window's height.
constexpr float kScrollBarWidth = 3; // The thin bar of a scrolled popup, in its right margin.
constexpr float kScrollBarInset = 1.5f;

// Outlives the popup's closing, so a reopened menu is placed from its former size. A popup drawn
// for the first time has no measurement yet and is placed from the defaults.
struct MenuMemory {
    float width = 0;  ///< The widest row of the last frame.
    Vec2 size;        ///< The whole popup in the last frame, as tall as its rows need.
    float scroll = 0; ///< How far the rows of a popup taller than the window are scrolled up.
};

/// The popup's top-left corner for `place`, from its size in the last frame.
Vec2 popup_position(const Rect& screen, const Rect& anchor, detail::PopupPlace place, Vec2 size,
                    const Margin& margin)
{
    Vec2 pos;
    switch (place) {
    case detail::PopupPlace::Below:
        pos = {anchor.left(), anchor.bottom() + 4};
        if (pos.y + size.y <= screen.bottom())
            break;
        // With a window 600 high, a button from 560 to 580 and a popup 100 tall, below would end
        // at 684, so the popup goes above, at 560 - 4 - 100 = 456.
        if (anchor.top() - 4 - size.y >= screen.top()) {
            pos.y = anchor.top() - 4 - size.y;
            break;
        }
        // Too tall for either side: beside the anchor, so that the popup
        // never covers its button (whose next click must close it, not
        // choose the row that would lie over it).
        if (anchor.left() - 4 - size.x >= screen.left())
            pos.x = anchor.left() - 4 - size.x;
        else if (anchor.right() + 4 + size.x <= screen.right())
            pos.x = anchor.right() + 4;
        break;
    case detail::PopupPlace::Beside:
        // The anchor is a row inside the parent menu's margins: adding the right margin reaches
        // the parent's edge, and subtracting the top margin lines the submenu's first row up with
        // the anchor.
        pos = {anchor.right() + margin.right + 2, anchor.top() - margin.top};
        if (pos.x + size.x > screen.right() && anchor.left() - margin.left - size.x >= screen.left())
            pos.x = anchor.left() - margin.left - size.x;
        break;
    case detail::PopupPlace::AtOpening:
        // As desktop context menus do: where there is no room below or to
        // the right of the pointer, the menu's corner sits at the pointer, so
        // that it never covers what was clicked.
        pos = anchor.min;
        // The anchor is normally an empty rectangle at the pointer, so this puts the menu's bottom
        // edge there: pointer at 580, menu 100 tall, window 600 high gives 480.
        if (pos.y + size.y > screen.bottom())
            pos.y = anchor.top() - size.y;
        if (pos.x + size.x > screen.right())
            pos.x = anchor.left() - size.x;
        break;
    }
    // The limit at the left and top is applied last, so a popup larger than the screen keeps its
    // top-left corner in view and runs over at the other side.
    pos.x = std::max(screen.left(), std::min(pos.x, screen.right() - size.x));
    pos.y = std::max(screen.top(), std::min(pos.y, screen.bottom() - size.y));
    return pos;
}

/// The popup level of the menu being built (how many popups are open
/// around the current one).
int current_popup_level()
{
    // Counts the popups begun but not yet ended: 1 inside a menu, 2 inside its submenu. The same
    // number is the index in `OpenPopupStack` of a popup opened from here.
    return GImGui->BeginPopupStack.Size;
}

/// Closes the submenus of the menu at `level` (those opened from its rows).
void close_children(int level)
{
    // Entries from index `level` on are nested in this menu: at level 1 with three open, the first
    // stays and two close. The size test is needed because ImGui asserts that there is something
    // to close. `false` leaves the focus alone.
    if (GImGui->OpenPopupStack.Size > level)
        ImGui::ClosePopupToLevel(level, false);
}

/// A menu row's box: highlighted while hovered or while its submenu is open.
Response row_box(Context& ctx, Ui::State& st, Vec2 natural, Id id, bool enabled, bool open)
{
    const Style& s = *st.style;
    // Gathers the width the row needs before it is stretched; `menu_popup` uses the widest for the
    // next frame.
    if (st.menu_natural_width)
        *st.menu_natural_width = std::max(*st.menu_natural_width, natural.x);
    const float width = std::max(natural.x, std::max(st.menu_width, st.available().x));
    const Rect r = st.place({width, natural.y});
    st.advance(r);
    // `interact` reads the state, so the row's own flag is put there for this one call. Without
    // the restoring below, one disabled row would disable those after it.
    const bool was_enabled = st.enabled;
    st.enabled = st.enabled && enabled;
    Response resp = detail::interact(ctx, st, r, id, Sense::Click);
    st.enabled = was_enabled;
    if ((resp.hovered || open) && resp.enabled) {
        const WidgetLook& look = open && !resp.hovered ? s.visuals.widgets.open : s.visuals.widgets.hovered;
        Painter(ctx, ImGui::GetWindowDrawList(), st.clip, st.opacity)
            .rect_filled(r, kRowRounding, look.weak_bg_fill);
    }
    return resp;
}

} // namespace

namespace detail {

// Returns whether the popup was drawn, and runs `add_contents` only then. Call it each frame,
// after whatever may open the popup, or the opening shows a frame late.
bool menu_popup(Context& ctx, Id popup_id, const Rect& anchor, PopupPlace place, float min_width,
                bool child_menu, FunctionRef<void(Ui&)> add_contents, bool close_on_click)
{
    if (!ImGui::IsPopupOpen(popup_id.value, ImGuiPopupFlags_None))
        return false;
    Context::Impl& impl = ctx.impl();
    const Style& style = impl.current_style();
    // The reference stays good while `add_contents` runs: submenus may add entries of their own,
    // but the value lives in its own allocation, which the map does not move.
    MenuMemory& memory = ctx.memory().get_or_insert<MenuMemory>(popup_id.with("##menu"));
    Rect opening = anchor;
    if (place == PopupPlace::AtOpening) {
        const ImGuiContext& g = *GImGui;
        // This popup is not begun yet, so the stack's size is its own index among the open ones.
        // Its stored opening position keeps the menu still while the pointer moves on; after
        // `BeginPopupEx` the index would be one too high.
        const int level = g.BeginPopupStack.Size;
        if (level < g.OpenPopupStack.Size)
            opening = Rect::from_min_size(vec(g.OpenPopupStack[level].OpenPopupPos), {0, 0});
    }
    // A popup taller than the window shows as much as fits and scrolls.
    const Rect screen = impl.input.screen_rect;
    // In a window 600 high the room is 592, so a popup of 896 scrolls and shows 592. The lower
    // limit of 1 keeps the height positive in a tiny window.
    const float room = std::max(screen.height() - 2 * kScreenMargin, 1.0f);
    const bool scrolls = memory.size.y > room;
    const Vec2 shown{memory.size.x, scrolls ? room : memory.size.y};
    if (!scrolls)
        memory.scroll = 0;
    // A scrolling popup is placed within the screen less the margin: 592 shown in a window 600
    // high can only sit at y = 4.
    ImGui::SetNextWindowPos(im(popup_position(screen.expand(scrolls ? -kScreenMargin : 0.0f), opening, place,
                                              shown, style.spacing.menu_margin)));
    ImGuiWindowFlags flags = kBareWindow | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoScrollbar;
    if (child_menu)
        flags |= ImGuiWindowFlags_ChildMenu;
    // ImGui ends the popup itself when this returns false, so `EndPopup` belongs only to the path
    // below.
    if (!ImGui::BeginPopupEx(popup_id.value, flags))
        return false;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // A menu opens at its top, however far it was scrolled when it closed.
    if (window->Appearing)
        memory.scroll = 0;
    const Rect frame = rect(window->Rect());
    // Painted before the rows are added, so that it lies under them in the same draw list.
    paint_surface(*window->DrawList, frame, style.visuals.menu_rounding, style.visuals.window_fill,
                  style.visuals.window_stroke, style.visuals.popup_shadow);
    const Margin m = style.spacing.menu_margin;
    const float width = std::max(min_width, memory.width);
    if (scrolls) {
        // An open submenu would otherwise block the hover test, and the wheel would stop scrolling
        // its parent.
        const bool hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup);
        if (hovered)
            memory.scroll -= impl.input.scroll_delta.y;
        // Runs without any wheel movement too, since the rows may have become fewer. With 896 tall
        // and 592 shown, the offset stays within 0 to 304.
        memory.scroll = std::clamp(memory.scroll, 0.0f, memory.size.y - shown.y);
    }
    const Vec2 origin = frame.min + Vec2{m.left, m.top - memory.scroll};
    // The height is practically unlimited, so that the rows lay out at full length; their real
    // height is measured afterwards.
    Ui ui = impl.root_ui(popup_id, Rect::from_min_size(origin, {width, 1e5f}), Layout::top_down());
    // Keeps rows that are scrolled partly out of view from painting over the top and bottom
    // margins.
    if (scrolls)
        ui.state().clip =
            Rect{{frame.left(), frame.top() + m.top}, {frame.right(), frame.top() + shown.y - m.bottom}};
    float natural = 0;
    // Read after the popup has begun, so it counts this popup: `close_children` with it closes
    // what lies above and spares this menu.
    ui.state().menu_level = current_popup_level();
    // Rows write into the local `natural` through this state, so the state must not be used after
    // this function returns.
    ui.state().menu_width = width;
    ui.state().menu_natural_width = &natural;
    ui.set_item_spacing({style.spacing.item_spacing.x, 0});
    ui.set_min_width(min_width);
    add_contents(ui);
    const Rect used = ui.min_rect();
    memory.width = std::max({min_width, natural, used.width()});
    // `origin.y - m.top` is the frame's top less the scroll offset, so scrolling cancels out. With
    // the top at 4, margins of 6 and a scroll of 100, the origin is -90; rows 884 tall end at 794,
    // and 794 + 6 + 96 = 896. An empty menu comes to its margins alone.
    memory.size =
        Vec2{memory.width + m.left + m.right, std::max(used.max.y, origin.y) + m.bottom - (origin.y - m.top)};
    // ImGui takes the size of an auto-resizing window from this extent, so a scrolling popup must
    // report the shown height and not that of all its rows.
    window->DC.CursorMaxPos = im(frame.min + Vec2{memory.size.x, scrolls ? shown.y : memory.size.y});
    if (scrolls) {
        // The bar: where the rows in view are among all of them.
        const float track_top = frame.top() + m.top;
        const float track = shown.y - m.top - m.bottom;
        // The thumb's share of the track is the shown share of the height: a track of 580 with 592
        // of 896 shown gives about 383. It never gets shorter than 12.
        const float thumb = std::max(track * shown.y / memory.size.y, 12.0f);
        const float top = track_top + (track - thumb) * memory.scroll / (memory.size.y - shown.y);
        const float x = frame.right() - kScrollBarInset - kScrollBarWidth;
        window->DrawList->AddRectFilled(im(Vec2{x, top}), im(Vec2{x + kScrollBarWidth, top + thumb}),
                                        im(style.visuals.weak_text_color), kScrollBarWidth * 0.5f);
    }
    // Comes after `add_contents`, so the row under the pointer sees the click before the popup
    // closes. The release that ends a drag leaves it open.
    if (close_on_click && ImGui::IsWindowHovered() && ImGui::GetIO().MouseReleased[0] && impl.released &&
        !impl.released->dragging)
        ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return true;
}

} // namespace detail

// Call it every frame, not only on the click: the click opens the popup, and later calls keep
// drawing it. Returns whether the menu was drawn.
bool Response::context_menu(FunctionRef<void(Ui&)> add_contents) const
{
    if (!ctx)
        return false;
    const Id popup = (id ? id : Id::global("##context")).with("##context-menu");
    if (secondary_clicked)
        ImGui::OpenPopupEx(popup.value, ImGuiPopupFlags_None);
    return detail::menu_popup(*ctx, popup, rect, detail::PopupPlace::AtOpening,
                              ctx->style().spacing.menu_width, false, add_contents);
}

// Only draws; opening is left to the caller, for instance through `toggle_popup` with the same id.
bool Ui::popup_below(Id popup_id, const Response& anchor, float min_width,
                     FunctionRef<void(Ui&)> add_contents)
{
    return detail::menu_popup(*ctx_, popup_id, anchor.rect, detail::PopupPlace::Below, min_width, false,
                              add_contents);
}

void Ui::toggle_popup(Id popup_id)
{
    // Closes the popup together with those nested in it; `true` hands the focus back to the window
    // beneath.
    if (ImGui::IsPopupOpen(popup_id.value, ImGuiPopupFlags_None))
        ImGui::ClosePopupToLevel(current_popup_level(), true);
    else
        ImGui::OpenPopupEx(popup_id.value, ImGuiPopupFlags_None);
}

// Looks only at the popup level of the calling code: an id opened inside another menu reads as
// closed from outside that menu.
bool Ui::is_popup_open(Id popup_id) const
{
    return ImGui::IsPopupOpen(popup_id.value, ImGuiPopupFlags_None);
}

namespace {

/// A button that opens and closes the popup `popup`. A press while the popup
/// is open closes it (as any click outside a popup does), so the release that
/// follows must not open it again.
void toggle_on_click(Context& ctx, const Response& button, Id popup)
{
    auto& at_press = ctx.impl().popup_open_at_press;
    // Noted at the press, because by the release ImGui may already have closed the popup, and a
    // closing click would look like an opening one.
    if (button.hovered && ImGui::GetIO().MouseClicked[0])
        at_press[popup.value] = ImGui::IsPopupOpen(popup.value, ImGuiPopupFlags_None);
    if (button.clicked) {
        // Without a noted press this yields false, so the click opens the popup. The entry is
        // erased so that it cannot decide a later click.
        const bool was_open = at_press[popup.value];
        at_press.erase(popup.value);
        if (!was_open)
            ImGui::OpenPopupEx(popup.value, ImGuiPopupFlags_None);
        else if (ImGui::IsPopupOpen(popup.value, ImGuiPopupFlags_None))
            ImGui::ClosePopupToLevel(current_popup_level(), true);
    }
}

} // namespace

Response Ui::menu_button(const Button& spec, FunctionRef<void(Ui&)> add_contents)
{
    // Built from the counter's value before the button is added. That value must be the same in
    // each frame while the menu is open, or the popup is looked up under another id.
    const Id popup = state_->id.with(uint64_t(state_->next_auto_id + 1)).with("##menu-button");
    Button look = spec;
    look.open = ImGui::IsPopupOpen(popup.value, ImGuiPopupFlags_None);
    const Response resp = button(look);
    // Sits between the button, whose response it needs, and the popup, which can then appear in
    // the same frame as the click.
    toggle_on_click(*ctx_, resp, popup);
    popup_below(popup, resp, style().spacing.menu_width, add_contents);
    return resp;
}

Response Ui::menu_icon_button(char32_t glyph, float size, bool accented, Vec2 min_size,
                              FunctionRef<void(Ui&)> add_contents)
{
    RichText icon = RichText::icon(glyph, size);
    if (accented)
        icon.color = style().visuals.accent;
    return menu_button(Button{.label = {icon}, .min_size = min_size}, add_contents);
}

Response Ui::menu_row(const MenuRow& row)
{
    State& st = *state_;
    const Style& s = style();
    const Vec2 pad = s.spacing.button_padding;
    TextEngine& text = ctx_->text();
    const FontId body = s.font(TextStyle::Button);
    const FontId icon_font{row.icon_size, "icons"};

    // `checked` wins over `icon`. An unchecked row lays out the check glyph as well and paints it
    // transparent, so its label lines up with those of checked rows.
    GalleyPtr mark;
    if (row.checked)
        mark = text.layout(RichText::icon(kCheckGlyph, row.icon_size).text, icon_font);
    else if (row.icon)
        mark = text.layout(RichText::icon(*row.icon, row.icon_size).text, icon_font);
    const GalleyPtr label = text.layout(row.label, body);
    const GalleyPtr keys =
        row.shortcut && !row.shortcut->empty() ? text.layout(*row.shortcut, body) : nullptr;

    const float mark_w = mark ? std::max(mark->size().x, row.icon_size) : 0;
    // With padding 8, mark 14, label 60 and keys 40: 8 + 14 + 60 + 24 + 40 + 8 = 154.
    const float natural_w =
        pad.x + mark_w + label->size().x + (keys ? kShortcutGap + keys->size().x : 0) + pad.x;
    const float natural_h = std::max(s.spacing.interact_size_y, label->size().y + pad.y * 2);
    Response resp = row_box(*ctx_, st, {natural_w, natural_h}, st.auto_id(), row.enabled, false);
    // Moving onto a plain row closes the submenu that a neighbouring row left open. A negative
    // level means the row is not in a menu.
    if (resp.hovered && st.menu_level >= 0)
        close_children(st.menu_level);

    const bool on = enabled() && row.enabled;
    const Rect r = resp.rect;
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->PushClipRect(im(st.clip.min), im(st.clip.max), true);
    const Color text_color = s.visuals.strong_text_color();
    float x = r.left() + pad.x;
    if (mark) {
        Color mark_color = text_color;
        if (row.checked)
            mark_color = *row.checked ? s.visuals.accent : Color::transparent();
        detail::paint_galley(*ctx_, *list, {x, std::round(r.center().y - mark->size().y * 0.5f)}, *mark,
                             mark_color, st, on);
        x += mark_w;
    }
    detail::paint_galley(*ctx_, *list, {x, std::round(r.center().y - label->size().y * 0.5f)}, *label,
                         text_color, st, on);
    if (keys)
        detail::paint_galley(
            *ctx_, *list,
            {r.right() - pad.x - keys->size().x, std::round(r.center().y - keys->size().y * 0.5f)}, *keys,
            row.shortcut_color.value_or(s.visuals.weak_text_color), st, on);
    list->PopClipRect();
    // The caller still sees `clicked` in the frame in which the menu closes, and never sees it
    // from a disabled row.
    if (resp.clicked && on)
        close_menu();
    else
        resp.clicked = false;
    return resp;
}

bool Ui::submenu(std::optional<char32_t> icon, std::string_view label_text,
                 FunctionRef<void(Ui&)> add_contents)
{
    State& st = *state_;
    const Style& s = style();
    const Vec2 pad = s.spacing.button_padding;
    TextEngine& text = ctx_->text();
    const FontId body = s.font(TextStyle::Button);
    const FontId icon_font{14, "icons"};
    // The label is the identity, so submenus within one parent need different labels, and a label
    // that changes while its submenu is open loses it.
    const Id popup = st.id.with(label_text).with("##submenu");
    const bool open = ImGui::IsPopupOpen(popup.value, ImGuiPopupFlags_None);

    const GalleyPtr mark = icon ? text.layout(RichText::icon(*icon, 14).text, icon_font) : nullptr;
    const GalleyPtr label = text.layout(label_text, body);
    const GalleyPtr caret = text.layout(RichText::icon(kCaretRightGlyph, 12).text, FontId{12, "icons"});
    const float mark_w = mark ? std::max(mark->size().x, 14.0f) : 0;
    const float natural_w = pad.x + mark_w + label->size().x + kShortcutGap + caret->size().x + pad.x;
    const float natural_h = std::max(s.spacing.interact_size_y, label->size().y + pad.y * 2);
    const Response resp = row_box(*ctx_, st, {natural_w, natural_h}, popup.with("##row"), true, open);

    const bool on = enabled();
    const Rect r = resp.rect;
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->PushClipRect(im(st.clip.min), im(st.clip.max), true);
    const Color text_color = s.visuals.strong_text_color();
    float x = r.left() + pad.x;
    if (mark) {
        detail::paint_galley(*ctx_, *list, {x, std::round(r.center().y - mark->size().y * 0.5f)}, *mark,
                             text_color, st, on);
        x += mark_w;
    }
    detail::paint_galley(*ctx_, *list, {x, std::round(r.center().y - label->size().y * 0.5f)}, *label,
                         text_color, st, on);
    detail::paint_galley(
        *ctx_, *list,
        {r.right() - pad.x - caret->size().x, std::round(r.center().y - caret->size().y * 0.5f)}, *caret,
        s.visuals.weak_text_color, st, on);
    list->PopClipRect();

    // Hovering is enough to open. ImGui keeps one popup per level, so this also replaces the
    // submenu of a neighbouring row; `!open` avoids reopening it in each frame.
    if (on && (resp.hovered || resp.clicked) && !open)
        ImGui::OpenPopupEx(popup.value, ImGuiPopupFlags_None);
    return detail::menu_popup(*ctx_, popup, r, detail::PopupPlace::Beside, s.spacing.menu_width, true,
                              add_contents);
}

void Ui::close_menu()
{
    // ImGui also closes the parents of a popup flagged as a child menu, so a choice in a submenu
    // closes the whole chain. Outside a menu nothing happens.
    if (state_->menu_level >= 0)
        ImGui::CloseCurrentPopup();
}

Response Ui::combo_box(Id id, const RichText& selected_text, float width, FunctionRef<void(Ui&)> add_contents)
{
    const Style& s = style();
    const Id popup = id.with("##combo");
    const bool open = ImGui::IsPopupOpen(popup.value, ImGuiPopupFlags_None);
    const Vec2 pad = s.spacing.button_padding;
    LayoutJob job = detail::make_job(s, selected_text, s.visuals.strong_text_color(), kUnlimitedWidth);
    const GalleyPtr caret =
        ctx_->text().layout(RichText::icon(kCaretDownGlyph, 12).text, FontId{12, "icons"});
    // A choice longer than the box ends in "…" before the caret; hovering
    // the box shows it whole.
    const bool cut = detail::elide_to_width(*ctx_, job, selected_text.text, width - pad.x * 2 - caret->size().x - 4);
    const GalleyPtr galley = ctx_->text().layout(job);
    // In a grid the box takes a cell of its own, so the column must advance before `place` is
    // asked for a position.
    if (state_->grid)
        ImGui::TableNextColumn();
    const Rect r = state_->place({width, std::max(s.spacing.interact_size_y, galley->size().y + pad.y * 2)});
    state_->advance(r);
    const Response resp = detail::interact(*ctx_, *state_, r, id, Sense::Click);
    const WidgetLook& look = detail::look_for(s, resp, open);
    Painter p = painter();
    p.rect_filled(r, look.corner_radius, look.bg_fill);
    p.rect_stroke(r, look.corner_radius, look.bg_stroke, StrokeKind::Inside);
    ImDrawList* list = p.draw_list();
    // Ends where the shortened text does: in a box 160 wide with padding 8 and a caret of 12, text
    // runs from 8 to 136, the 128 points allowed above.
    const Rect text_clip{r.min, {r.right() - pad.x - caret->size().x - 4, r.bottom()}};
    list->PushClipRect(im(text_clip.min), im(text_clip.max), true);
    detail::paint_galley(*ctx_, *list, {r.left() + pad.x, std::round(r.center().y - galley->size().y * 0.5f)},
                         *galley, s.visuals.text_color(look), *state_);
    list->PopClipRect();
    // The caret lies outside the text's clip, so it needs the wider one.
    list->PushClipRect(im(state_->clip.min), im(state_->clip.max), true);
    detail::paint_galley(
        *ctx_, *list,
        {r.right() - pad.x - caret->size().x, std::round(r.center().y - caret->size().y * 0.5f)}, *caret,
        s.visuals.text_color(look), *state_);
    list->PopClipRect();
    if (cut && !open)
        resp.on_hover_text(selected_text.text);
    toggle_on_click(*ctx_, resp, popup);
    // The list is at least as wide as the box. The last argument closes it on any click inside, so
    // its rows need not call `close_menu`.
    detail::menu_popup(*ctx_, popup, r, detail::PopupPlace::Below, width, false, add_contents, true);
    return resp;
}

} // namespace orv::ui
