// Tables with a fixed header and virtual rows, grids, and text fields.

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "orv-ui/context_impl.h"

namespace orv::ui {

// State of one visible row during one frame. It lives on the stack of `Ui::table` while the row's
// callback runs, so a `TableRow` must not be kept beyond that callback.
struct TableRow::Impl {
    Context* ctx = nullptr;
    Ui::State* parent = nullptr;
    size_t index = 0;
    float height = 0;
    size_t column = 0;
    bool selected = false;
    bool row_submitted = false;
    Response response;
};

namespace {

/// Submits the row's hit target, spanning every column, once.
void submit_row_target(TableRow::Impl& row)
{
    // Reached from `cell`, from `response` and from the table loop, whichever comes first. A
    // second submission would create two ImGui items with the same ID.
    if (row.row_submitted)
        return;
    row.row_submitted = true;
    // The target starts in the first column and spans the rest. The cursor position is saved here
    // and restored at the end, so that the first cell's contents are laid over the target instead
    // of below it.
    ImGui::TableSetColumnIndex(0);
    const Vec2 start = vec(ImGui::GetCursorScreenPos());
    const Style& s = *row.parent->style;
    // The second row background is painted over the first, which holds the stripes. The flag is
    // read here, so `set_selected` works only when called before the row's first `cell` or
    // `response`.
    if (row.selected)
        ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg1, im(s.visuals.selection.bg_fill));
    // The label is the same for each row; the row index makes the IDs differ.
    ImGui::PushID(int(row.index));
    ImGui::PushStyleColor(ImGuiCol_Header, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive,
                          ImGui::ColorConvertU32ToFloat4(im(s.visuals.widgets.active.weak_bg_fill)));
    ImGui::PushStyleColor(
        ImGuiCol_HeaderHovered,
        ImGui::ColorConvertU32ToFloat4(im(s.visuals.widgets.hovered.weak_bg_fill.gamma_multiply(0.6f))));
    // Allowing overlap lets widgets submitted later inside the cells take the mouse from the row
    // beneath them.
    const bool pressed = ImGui::Selectable(
        "##row", false, ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
        ImVec2(0, row.height));
    ImGui::PopStyleColor(3);
    ImGui::PopID();
    Response& r = row.response;
    r.ctx = row.ctx;
    // The item queries refer to the last submitted item, so they must come before anything else is
    // submitted.
    r.id = Id{ImGui::GetItemID()};
    r.rect = rect(ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
    r.sense = Sense::Click;
    r.hovered = ImGui::IsItemHovered();
    r.clicked = pressed;
    // The second click of a double click sets both flags, so a caller that handles both sees
    // `clicked` too.
    r.double_clicked = pressed && row.ctx->impl().primary_release_clicks >= 2;
    r.secondary_clicked = r.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right);
    r.interact_pointer_pos = r.hovered ? std::optional<Vec2>(vec(ImGui::GetIO().MousePos)) : std::nullopt;
    ImGui::SetCursorScreenPos(im(start));
}

} // namespace

size_t TableRow::index() const
{
    return impl_->index;
}
void TableRow::set_selected(bool selected)
{
    impl_->selected = selected;
}

void TableRow::cell(FunctionRef<void(Ui&)> add_contents)
{
    Impl& row = *impl_;
    // The target goes in before the contents, since ImGui lets later items lie on top of earlier
    // ones.
    submit_row_target(row);
    // The first call fills column 0, the next one column 1, and so on; a column is skipped by
    // adding an empty cell.
    ImGui::TableSetColumnIndex(int(row.column++));
    const Vec2 origin = vec(ImGui::GetCursorScreenPos());
    const float width = ImGui::GetContentRegionAvail().x;
    const Rect cell = Rect::from_min_size(origin, {width, row.height});
    auto state = std::make_shared<Ui::State>();
    // `column` has already moved on: the first cell of row 7 gets the ID parts 7 and 1. Both parts
    // are needed, or widgets in neighbouring cells would share IDs.
    state->id = row.parent->id.with(uint64_t(row.index)).with(uint64_t(row.column));
    state->max_rect = cell;
    state->layout = Layout::left_to_right(Align::Center);
    state->item_spacing = row.parent->item_spacing;
    state->style = row.parent->style;
    state->enabled = row.parent->enabled;
    state->opacity = row.parent->opacity;
    // Contents are cut at the column's edges and at the row's, with one point to spare above and
    // below.
    state->clip = rect(ImGui::GetCurrentWindow()->ClipRect).intersect(cell.expand(Vec2{0, 1}));
    state->cursor = origin;
    state->min_rect = {origin, origin};
    Ui ui(*row.ctx, state);
    add_contents(ui);
    // The contents may have left ImGui's cursor anywhere. Going back to the origin and submitting
    // one item of the contents' width tells ImGui how wide the column needs to be when it is
    // fitted; the fixed height keeps the rows equal, as the clipper requires.
    ImGui::SetCursorScreenPos(im(origin));
    ImGui::Dummy(ImVec2(std::max(0.0f, state->has_items ? state->min_rect.width() : 0.0f), row.height));
}

Response TableRow::response()
{
    // Asking before the first cell is allowed: the target is submitted on demand, and the answer
    // is this frame's.
    submit_row_target(*impl_);
    return impl_->response;
}

void Ui::table(const Table& spec, FunctionRef<void(TableRow&)> add_row)
{
    State& st = *state_;
    const Style& s = style();
    const Rect region = st.child_region();
    // The optional maximum can only shrink the table, never push it past the region.
    const float height = spec.max_height ? std::min(*spec.max_height, region.height()) : region.height();
    ImGui::SetCursorScreenPos(im(region.min));
    ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_ScrollY |
                            ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoPadOuterX |
                            ImGuiTableFlags_BordersInnerV;
    if (spec.striped && s.visuals.striped)
        flags |= ImGuiTableFlags_RowBg;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(4, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, st.opacity);
    // Inner vertical borders are switched on in the flags; the transparent colour keeps them out
    // of sight while no column is being resized.
    ImGui::PushStyleColor(ImGuiCol_TableBorderLight, ImVec4(0, 0, 0, 0));
    // The height is never less than the header and one row: with a header of 24 and rows of 20, a
    // region 30 high still gets a table of 44. The same size is used to advance the layout at the
    // end.
    const bool shown =
        ImGui::BeginTable(std::to_string(spec.id.value).c_str(), int(spec.columns.size()), flags,
                          ImVec2(region.width(), std::max(height, spec.header_height + spec.row_height)));
    if (shown) {
        for (const TableColumn& column : spec.columns) {
            ImGuiTableColumnFlags cf =
                column.stretch ? ImGuiTableColumnFlags_WidthStretch : ImGuiTableColumnFlags_WidthFixed;
            if (!column.resizable)
                cf |= ImGuiTableColumnFlags_NoResize;
            std::string label(column.label);
            // The last argument means a weight for a stretching column and a width for a fixed
            // one, so stretching columns start with equal shares and their `initial_width` is not
            // used.
            ImGui::TableSetupColumn(label.c_str(), cf, column.stretch ? 1.0f : column.initial_width);
        }
        // Keeps the first row, the header, in place while the rows scroll. ImGui requires this and
        // the column setup before the first row is begun.
        ImGui::TableSetupScrollFreeze(0, 1);

        ImGui::TableNextRow(ImGuiTableRowFlags_Headers, spec.header_height);
        ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, im(s.visuals.faint_bg_color));
        for (size_t c = 0; c < spec.columns.size(); ++c) {
            ImGui::TableSetColumnIndex(int(c));
            const Vec2 origin = vec(ImGui::GetCursorScreenPos());
            const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
            const FontId font = s.font(TextStyle::Body);
            const GalleyPtr g = ctx_->text().layout(spec.columns[c].label, font);
            ImDrawList* list = ImGui::GetWindowDrawList();
            // Centres the label vertically and rounds to a whole coordinate: a label 15 high in a
            // header of 24 at y = 100 lands at 104.5 and is drawn at 105.
            ctx_->text().draw(*list,
                              {origin.x, std::round(origin.y + (spec.header_height - g->size().y) * 0.5f)},
                              *g, st.opacity, s.visuals.strong_text_color());
            // The wider of the column's minimum and its label is reported as the header's content:
            // with a minimum of 40 and a label of 62 it is 62, so fitting the column does not cut
            // the label.
            const float min_w = std::max(spec.columns[c].min_width, g->size().x);
            ImGui::Dummy(ImVec2(std::min(min_w, std::max(w, min_w)), spec.header_height));
        }

        if (spec.scroll_to_row) {
            // Puts the wanted row in the middle of the part below the header. With rows of 20, a
            // header of 24 and a window 224 high, `view` is 200, so row 100 scrolls to 2000 - 90 =
            // 1910. Row 3 would give -30 and is held at 0.
            const float view = ImGui::GetWindowHeight() - spec.header_height;
            ImGui::SetScrollY(std::max(0.0f, float(*spec.scroll_to_row) * spec.row_height -
                                                 (view - spec.row_height) * 0.5f));
        }
        // Only rows in view are submitted, so the cost does not grow with `row_count`. The clipper
        // finds them by multiplying `row_height`, which works only if rows share that height. The
        // callback must therefore go by `index()` and not count its calls.
        ImGuiListClipper clipper;
        clipper.Begin(int(spec.row_count), spec.row_height);
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                ImGui::TableNextRow(ImGuiTableRowFlags_None, spec.row_height);
                TableRow::Impl impl;
                impl.ctx = ctx_;
                impl.parent = &st;
                impl.index = size_t(i);
                impl.height = spec.row_height;
                TableRow row(impl);
                add_row(row);
                // Covers a row whose callback added no cell and asked for no response; otherwise
                // it does nothing.
                submit_row_target(impl);
            }
        }
        ImGui::EndTable();
    }
    // The pushes happened before `BeginTable`, so the pops are outside the branch and run even
    // when the table is not shown.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    st.advance(Rect::from_min_size(region.min,
                                   {region.width(), std::max(height, spec.header_height + spec.row_height)}));
}

// ---- grids

namespace {

/// A grid measures its columns in its first frames: those frames are drawn
/// at once, or a grid that appears without input (a job's result) stays
/// squeezed until the next event.
void repaint_while_fitting(Context& ctx)
{
    // There is a current table only between `BeginTable` and `EndTable`, so the call belongs
    // before the latter.
    const ImGuiTable* table = ImGui::GetCurrentTable();
    if (!table)
        return;
    bool fitting = table->IsInitializing;
    // `AutoFitQueue` is non-zero while a column still has frames of automatic fitting ahead; one
    // such column is enough.
    for (int c = 0; c < table->ColumnsCount && !fitting; ++c)
        fitting = table->Columns[c].AutoFitQueue != 0;
    if (fitting)
        ctx.request_repaint();
}

} // namespace

Rect Ui::grid(const Grid& spec, FunctionRef<void(Ui&)> add_contents)
{
    State& st = *state_;
    const Rect region = st.child_region();
    ImGui::SetCursorScreenPos(im(region.min));
    ImGuiTableFlags flags = ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoPadOuterX;
    if (spec.striped && style().visuals.striped)
        flags |= ImGuiTableFlags_RowBg;
    // The padding applies on both sides of a cell, so half the spacing on each gives the full
    // distance between neighbours: 8 becomes 4 + 4.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(spec.spacing.x * 0.5f, spec.spacing.y * 0.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(spec.spacing.x, spec.spacing.y));
    // Stays empty when ImGui does not show the table, so the layout then advances by nothing.
    Rect used = Rect::from_min_size(region.min, {0, 0});
    // ImGui takes a table's outer width from its own window (the panel's
    // edge, past its margin and any frame the grid is in) unless it is given
    // one: the grid spans its region (no wider than the window), where
    // stripes are drawn across.
    const float width = std::min(region.width(), ImGui::GetContentRegionAvail().x);
    // A height of 0 lets the table grow with its rows. The width is kept at 1 or more because 0
    // would ask ImGui to choose it.
    const ImVec2 outer(std::max(width, 1.0f), 0.0f);
    // ImGui does not accept a table without columns, hence at least 1.
    if (ImGui::BeginTable(std::to_string(spec.id.value).c_str(), int(std::max<size_t>(spec.columns, 1)),
                          flags, outer)) {
        for (size_t c = 0; c < spec.columns; ++c)
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed,
                                    spec.min_col_width.value_or(0));
        // The `Ui` below refers to this local through a plain pointer, so neither it nor its state
        // may be used after `add_contents` returns.
        GridState grid_state;
        grid_state.columns = spec.columns;
        grid_state.right = region.min.x + outer.x;
        auto state = std::make_shared<State>();
        state->id = spec.id;
        state->max_rect = region;
        state->layout = Layout::top_down();
        state->item_spacing = st.item_spacing;
        state->style = st.style;
        state->enabled = st.enabled;
        state->clip = st.clip;
        state->cursor = region.min;
        state->min_rect = {region.min, region.min};
        state->grid = &grid_state;
        state->menu_level = st.menu_level;
        ImGui::TableNextRow();
        Ui ui(*ctx_, state);
        add_contents(ui);
        repaint_while_fitting(*ctx_);
        ImGui::EndTable();
        // After `EndTable` the last item is the table itself, so this is its real size, including
        // the height its rows took.
        used = rect(ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
    }
    ImGui::PopStyleVar(2);
    st.advance(used);
    return used;
}

void Ui::end_row()
{
    // Does nothing outside a grid, where there is no row to end.
    if (state_->grid)
        ImGui::TableNextRow();
}

// ---- text fields

namespace {

// Kept in the context's memory between frames: a request set in one frame is carried out when
// `text_field` next runs for the same ID.
struct FieldState {
    bool focus_requested = false;
    bool select_all = false;
};

struct LimitData {
    // 0 means no limit.
    size_t max_chars = 0;
};

size_t count_chars(const char* begin, const char* end)
{
    size_t n = 0;
    for (const char* p = begin; p < end; ++p)
        n += (uint8_t(*p) & 0xC0) != 0x80;
    return n;
}

int limit_length(ImGuiInputTextCallbackData* data)
{
    const auto* limit = static_cast<const LimitData*>(data->UserData);
    if (data->EventFlag != ImGuiInputTextFlags_CallbackEdit || limit->max_chars == 0)
        return 0;
    // Drop characters from the end until the text is short enough.
    while (data->BufTextLen > 0 && count_chars(data->Buf, data->Buf + data->BufTextLen) > limit->max_chars) {
        // Walks back to the first byte of the last character so that it is removed whole. With a
        // limit of 3, `abcé` has 5 bytes and 4 characters: `last` goes from 4 to 3, and two bytes
        // are deleted. Text inserted in the middle thus pushes characters off the end.
        int last = data->BufTextLen - 1;
        while (last > 0 && (uint8_t(data->Buf[last]) & 0xC0) == 0x80)
            --last;
        data->DeleteChars(last, data->BufTextLen - last);
    }
    return 0;
}

} // namespace

void Ui::focus_and_select_all(Id field_id)
{
    // `field_id` must be the ID that `text_field` works out, as found in its response; the suffix
    // is the same one used there.
    FieldState& field = ctx_->memory().get_or_insert<FieldState>(field_id.with("##field"));
    field.focus_requested = true;
    field.select_all = true;
}

TextFieldResponse Ui::text_field(std::string& text, const TextField& spec)
{
    State& st = *state_;
    const Style& s = style();
    const Id id = spec.id.empty() ? st.auto_id() : st.id.with(spec.id);
    FieldState& field = ctx_->memory().get_or_insert<FieldState>(id.with("##field"));
    // A second way to ask for focus: a flag stored under the field's ID. It is removed when seen,
    // so it works once and does not take the focus back in later frames.
    if (bool* focus = ctx_->memory().get<bool>(id.with("##focus")); focus && *focus) {
        field.focus_requested = true;
        ctx_->memory().remove(id.with("##focus"));
    }
    const FontId font = spec.font.value_or(s.font(TextStyle::Body));
    ImFont* atlas_font = ctx_->impl().field_fonts.font(font, text);
    if (atlas_font)
        ImGui::PushFont(atlas_font);
    const float font_height = ImGui::GetFontSize();
    // Leaves at least 4 points above and below the text: a font 14 high with a standard height of
    // 18 gives a field of 22.
    const float height = std::max(s.spacing.interact_size_y, font_height + 8);
    st.enter_cell();
    const float width = spec.width.value_or(available_width());
    const Rect r = st.place({width, height});
    st.advance(r);

    TextFieldResponse result;
    Response& resp = result.response;
    resp.ctx = ctx_;
    resp.id = id;
    resp.rect = r;
    resp.sense = Sense::Click;
    resp.enabled = st.enabled;

    ImGui::SetCursorScreenPos(im(r.min));
    ImGui::PushID(int(id.value));
    // A field without a box of its own sits in its caller's frame, whose
    // margin is its padding: the width asked for is all text.
    const float padding_x = spec.frame ? s.spacing.button_padding.x * 0.6f : 0.0f;
    // The vertical padding makes ImGui's own frame exactly as high as the rectangle reserved
    // above: (22 - 14) / 2 = 4.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(padding_x, std::max(0.0f, (height - font_height) * 0.5f)));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, s.visuals.widgets.inactive.corner_radius);
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, st.opacity * (st.enabled ? 1.0f : s.visuals.disabled_alpha));
    // The two colours are pushed on conditions that do not change before the matching pops below;
    // the conditions must stay the same in both places to keep ImGui's stack balanced.
    if (!spec.frame)
        ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
    if (spec.text_color)
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(im(*spec.text_color)));
    ImGui::PushItemWidth(width);
    // Has to be asked for inside the `PushID` above to equal the ID that the input widget gets. It
    // lets the code see whether the field is active before submitting it.
    const ImGuiID item = ImGui::GetID("##text");
    if (field.focus_requested) {
        // Aims at the next widget submitted, so no other widget may come between this line and the
        // field.
        ImGui::SetKeyboardFocusHere(0);
        field.focus_requested = false;
        // What is typed from now until the field is active is kept for it
        // (this frame's characters included: they follow the key that
        // asked for the field).
        if (ImGui::GetActiveID() != item) {
            Context::Impl& impl = ctx_->impl();
            impl.focus_hold = Context::Impl::FocusHold{item, 4, impl.frame_text};
        }
    }
    // With this flag the widget returns true for Enter, not for an edit, which is why changes are
    // found by comparing with the copy in `before`.
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit;
    // The request is passed on in each frame until the field is active, since focus asked for now
    // may arrive a frame later; it is cleared further down.
    if (field.select_all) {
        flags |= ImGuiInputTextFlags_AutoSelectAll;
    }
    // A disabled field refuses edits but is still submitted, so its text stays visible.
    if (!st.enabled)
        flags |= ImGuiInputTextFlags_ReadOnly;
    LimitData limit{spec.max_chars};
    const std::string before = text;
    const std::string hint(spec.hint);
    // Read before the widget runs, because Enter or Escape can deactivate the field during the
    // call.
    const bool was_active = ImGui::GetActiveID() == item;
    // ImGui's own Tab focusing is off: Tab leaves a single-line field.
    ImGui::PushItemFlag(ImGuiItemFlags_NoTabStop, true);
    const bool entered = ImGui::InputTextWithHint("##text", hint.c_str(), &text, flags, limit_length, &limit);
    ImGui::PopItemFlag();
    const bool active = ImGui::IsItemActive();
    const bool escape = was_active && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    // `active` was sampled before the field is released here, so the focus results below take
    // `tab` into account: in that frame `has_focus` is false and `lost_focus` true.
    const bool tab = was_active && active && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab), false);
    if (tab)
        ImGui::ClearActiveID();
    resp.hovered = ImGui::IsItemHovered();
    ImGui::PopItemWidth();
    if (spec.text_color)
        ImGui::PopStyleColor();
    if (!spec.frame)
        ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    ImGui::PopID();
    if (atlas_font)
        ImGui::PopFont();

    if (active)
        field.select_all = false;
    resp.has_focus = active && !tab;
    resp.gained_focus = !was_active && active;
    resp.lost_focus = was_active && (!active || tab);
    resp.changed = text != before;
    result.changed = resp.changed;
    result.enter_pressed = entered;
    // Escape counts only if the field was active before and gave up the focus in this frame.
    result.escape_pressed = escape && resp.lost_focus;
    if (resp.hovered)
        ctx_->set_cursor(CursorShape::Text);
    return result;
}

} // namespace orv::ui
