#pragma once
/// A region of the screen being laid out, and the widget vocabulary in
/// which panels describe what they show: labels, icons, buttons, check
/// boxes, menus, combo boxes, sliders, scroll areas, tables, grids and text
/// fields. Every widget draws itself from the look in force (`style()`) and
/// writes its text with the toolkit's text engine.
///
/// A `Ui` places what is added to it one after the other in its layout's
/// direction (top to bottom unless asked otherwise), separated by the
/// look's item spacing. Containers hand their content a child `Ui` through
/// a callable: `ui.horizontal([&](Ui& row) { row.label("A"); })`.
///
/// Interactive widgets return a `Response`: what the pointer and keyboard
/// did to them in this frame. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv-ui/context.h"
#include "orv-ui/function_ref.h"
#include "orv-ui/geometry.h"
#include "orv-ui/memory.h"
#include "orv-ui/painter.h"
#include "orv-ui/texture.h"
#include "orv-ui/theme.h"

namespace orv::ui {

/// What a widget's area reacts to.
enum class Sense : uint8_t {
    Hover, ///< Hover only (labels, tooltips).
    Click,
    Drag,
    ClickAndDrag,
};

/// A piece of text with its look. Unset fields take the widget's defaults:
/// the body style (or the widget's own), the widget's text colour.
struct RichText {
    std::string text;
    std::optional<FontId> font; ///< Wins over `style`.
    std::optional<TextStyle> style;
    std::optional<float> size_points;       ///< Changes the size of the font above.
    std::optional<std::string> family_name; ///< Changes its family.
    std::optional<Color> color;
    bool weak = false;   ///< The look's weak (dimmed) text colour.
    bool strong = false; ///< The look's strong text colour.
    bool italic = false;
    bool underline = false;

    RichText() = default;
    RichText(std::string_view t) : text(t) {}       // NOLINT: implicit by design
    RichText(const char* t) : text(t) {}            // NOLINT
    RichText(std::string t) : text(std::move(t)) {} // NOLINT

    /// An icon glyph of the icon font `family` at `size` points, without a
    /// colour of its own.
    static RichText icon(char32_t glyph, float size, std::string_view family = "icons");

    RichText&& with_font(FontId f) &&
    {
        font = std::move(f);
        return std::move(*this);
    }
    RichText&& size(float points) &&
    {
        size_points = points;
        return std::move(*this);
    }
    RichText&& family(std::string_view name) &&
    {
        family_name = std::string(name);
        return std::move(*this);
    }
    RichText&& with_style(TextStyle s) &&
    {
        style = s;
        return std::move(*this);
    }
    RichText&& monospace() &&
    {
        style = TextStyle::Monospace;
        return std::move(*this);
    }
    RichText&& small() &&
    {
        style = TextStyle::Small;
        return std::move(*this);
    }
    RichText&& heading() &&
    {
        style = TextStyle::Heading;
        return std::move(*this);
    }
    RichText&& with_color(Color c) &&
    {
        color = c;
        return std::move(*this);
    }
    RichText&& weak_color() &&
    {
        weak = true;
        return std::move(*this);
    }
    RichText&& strong_color() &&
    {
        strong = true;
        return std::move(*this);
    }
    RichText&& in_italic() &&
    {
        italic = true;
        return std::move(*this);
    }
    RichText&& underlined() &&
    {
        underline = true;
        return std::move(*this);
    }
};

/// Text of several runs, drawn one after the other on one line (or wrapped).
using RichRuns = std::vector<RichText>;

/// What happened to a widget in this frame.
struct Response {
    Context* ctx = nullptr;
    Id id;
    Rect rect;
    Sense sense = Sense::Hover;
    bool enabled = true;
    bool hovered = false;
    /// Primary click (press and release on it, without a drag), or
    /// activation by the keyboard.
    bool clicked = false;
    bool secondary_clicked = false;
    bool middle_clicked = false;
    /// The release of a primary double click landed on it.
    bool double_clicked = false;
    /// A pointer button is held after pressing on it.
    bool is_pointer_button_down_on = false;
    bool drag_started = false;
    bool dragged = false; ///< A drag that started on it is going on.
    bool drag_stopped = false;
    PointerButton drag_button = PointerButton::Primary; ///< Of the drag going on.
    Vec2 drag_delta;                                    ///< Pointer movement of this frame during a drag.
    bool changed = false;                               ///< The widget's value changed.
    bool has_focus = false;
    bool gained_focus = false;
    bool lost_focus = false;
    /// Where the pointer is (hover), or where the interaction is going on.
    std::optional<Vec2> interact_pointer_pos;

    bool dragged_by(PointerButton button) const { return dragged && drag_button == button; }
    bool drag_started_by(PointerButton button) const { return drag_started && drag_button == button; }
    bool drag_stopped_by(PointerButton button) const { return drag_stopped && drag_button == button; }

    /// Shows `text` in a tooltip while the widget is hovered.
    const Response& on_hover_text(std::string_view text) const;
    /// Shows a tooltip with whatever `add_contents` adds while hovered.
    const Response& on_hover_ui(FunctionRef<void(Ui&)> add_contents) const;
    /// Shows `text` in a tooltip under the widget now, hovered or not.
    void show_tooltip_text(std::string_view text) const;
    /// A context menu opened by a secondary click on the widget and kept open
    /// until a row is chosen, a click lands outside it or Escape is pressed.
    /// Returns whether it is open.
    bool context_menu(FunctionRef<void(Ui&)> add_contents) const;
    /// Asks for the keyboard focus (text fields).
    void request_focus() const;
    /// The union of two responses (hover, clicks and drags of either).
    Response operator|(const Response& other) const;
};

/// Main direction and cross alignment of a layout.
enum class Direction : uint8_t { LeftToRight, RightToLeft, TopDown, BottomUp };
enum class Align : uint8_t { Min, Center, Max };

struct Layout {
    Direction main = Direction::TopDown;
    Align cross = Align::Min;
    /// Widgets fill the whole cross size (a top-down menu's rows).
    bool cross_justify = false;
    /// Left to right only: continue on a new row when the next item does not
    /// fit.
    bool wrap = false;
    /// Along the main direction, items are centred in the space (one item).
    bool main_center = false;

    static Layout top_down(Align cross = Align::Min) { return {Direction::TopDown, cross}; }
    static Layout bottom_up(Align cross = Align::Min) { return {Direction::BottomUp, cross}; }
    static Layout left_to_right(Align cross = Align::Center) { return {Direction::LeftToRight, cross}; }
    static Layout right_to_left(Align cross = Align::Center) { return {Direction::RightToLeft, cross}; }
    static Layout centered_and_justified(Direction main) { return {main, Align::Center, true, false, true}; }
};

/// A push button. Without `frame` it shows no background until hovered.
struct Button {
    RichRuns label;
    /// The font of runs that do not set their own.
    std::optional<TextStyle> text_style;
    std::optional<Color> fill;       ///< Instead of the look's fill.
    std::optional<Stroke> stroke;    ///< Instead of the look's outline.
    std::optional<Color> text_color; ///< For runs without a colour of their own.
    Vec2 min_size;
    std::optional<Vec2> padding; ///< Instead of the look's button padding.
    bool frame = true;
    bool selected = false; ///< Drawn with the selection look.
    bool open = false;     ///< Drawn with the look of an open menu button.
    bool small = false;    ///< No minimum height.
    std::optional<float> rounding;
    Sense sense = Sense::Click;
};

/// One row of a menu: an icon column, the label, the key text at the right
/// end in the weak colour, and, for check rows, a check mark in the accent
/// colour (its place is kept when unchecked, so labels line up).
struct MenuRow {
    std::optional<char32_t> icon; ///< A glyph of the "icons" family.
    float icon_size = 14;
    std::string_view label;
    std::optional<std::string_view> shortcut;
    std::optional<Color> shortcut_color; ///< None: the weak text colour.
    std::optional<bool> checked;         ///< Set: a check row.
    bool enabled = true;
};

/// A horizontal or vertical scrolled area.
struct ScrollArea {
    std::string_view id;
    bool horizontal = false;
    bool vertical = true;
    std::optional<float> max_height;
    std::optional<float> max_width;
    /// Shrink to the content when it is smaller than the space (per axis).
    bool auto_shrink_width = true;
    bool auto_shrink_height = true;
    /// Scroll so that this content y (relative to the content top) is
    /// centred, once.
    std::optional<float> scroll_to_y;
};

/// A slider with a rail and a knob.
struct Slider {
    float min = 0;
    float max = 1;
    float width = 120;
    std::optional<Color> rail_color; ///< Unfilled rail; none: the look's.
    std::optional<Color> fill_color; ///< Filled part; none: the accent.
};

/// A single-line text field.
struct TextField {
    std::string_view id;
    std::string_view hint;      ///< Shown weak while the field is empty.
    std::optional<float> width; ///< None: the available width.
    std::optional<FontId> font; ///< None: the body style.
    std::optional<Color> text_color;
    size_t max_chars = 0; ///< 0: no limit.
    /// The look's text-field box and its padding. Without it the text
    /// starts at the field's left edge and `width` is the text's room.
    bool frame = true;
};

/// What a text field did in this frame.
struct TextFieldResponse {
    Response response;
    bool changed = false;
    bool enter_pressed = false; ///< Enter ended the edit (focus is lost).
    bool escape_pressed = false;
};

/// One column of a table.
struct TableColumn {
    std::string_view label;
    float initial_width = 0; ///< 0: sized to the content.
    float min_width = 0;
    bool resizable = true;
    bool stretch = false; ///< Takes the remaining width; clips its content.
};

/// A table with a fixed header, striped rows of one height and resizable
/// columns; only the rows in view are laid out.
struct Table {
    Id id;
    std::span<const TableColumn> columns;
    size_t row_count = 0;
    float row_height = 20;
    float header_height = 20;
    bool striped = true;
    /// Scroll so that the row of this index is centred in view, once.
    std::optional<size_t> scroll_to_row;
    std::optional<float> max_height; ///< None: all the height left.
};

class TableRow;

/// A grid of cells: each widget added to it fills the next cell; `end_row`
/// starts a new row.
struct Grid {
    Id id;
    size_t columns = 2;
    Vec2 spacing{12, 6};
    bool striped = false;
    std::optional<float> min_col_width;
};

class Ui {
public:
    struct State;
    Ui(Context& ctx, std::shared_ptr<State> state);
    ~Ui();
    Ui(Ui&&) noexcept;
    Ui& operator=(Ui&&) noexcept;

    Context& ctx() const;
    const Style& style() const;
    /// The look of this region and what is added to it from now on (a
    /// copy: the parent keeps its own).
    Style& style_mut();
    const Visuals& visuals() const { return style().visuals; }
    Id id() const;
    /// `text` within this region's identity.
    Id make_id(std::string_view text) const;
    Id make_id(uint64_t number) const;

    // ---- geometry

    Rect max_rect() const;
    /// The rectangle covered by what was added so far.
    Rect min_rect() const;
    Vec2 available_size() const;
    float available_width() const { return available_size().x; }
    float available_height() const { return available_size().y; }
    /// Where the next item starts.
    Vec2 cursor() const;
    const Layout& layout() const;
    Vec2 item_spacing() const;
    void set_item_spacing(Vec2 spacing);
    /// Makes the region at least this wide / high.
    void set_min_width(float width);
    void set_min_height(float height);
    void set_max_width(float width);
    void set_width(float width)
    {
        set_min_width(width);
        set_max_width(width);
    }
    Rect clip_rect() const;
    void set_clip_rect(const Rect& rect);
    bool enabled() const;
    /// Disables what is added from now on (it is drawn faded and ignores
    /// the pointer).
    void set_enabled(bool enabled);
    /// Multiplies the alpha of everything painted from now on by this
    /// region, its children and its painters (nesting multiplies). Text
    /// fields and tables, which ImGui paints, follow too.
    void multiply_opacity(float factor);
    float opacity() const;

    // ---- layout

    void add_space(float points);
    /// Left to right, items centred vertically in a row of the look's
    /// interactive height (or taller content).
    Rect horizontal(FunctionRef<void(Ui&)> add_contents);
    /// Left to right, continuing on new rows when the width is used up.
    Rect horizontal_wrapped(FunctionRef<void(Ui&)> add_contents);
    Rect vertical(FunctionRef<void(Ui&)> add_contents);
    Rect vertical_centered(FunctionRef<void(Ui&)> add_contents);
    Rect with_layout(const Layout& layout, FunctionRef<void(Ui&)> add_contents);
    /// A child of exactly `size` (or less where the space is smaller),
    /// placed as one item.
    Rect allocate_ui(Vec2 size, const Layout& layout, FunctionRef<void(Ui&)> add_contents);
    /// A child over `rect`, outside the layout (nothing is allocated).
    void child_at(const Rect& rect, const Layout& layout, FunctionRef<void(Ui&)> add_contents);
    /// A child with its own look and enabled state.
    Rect scope(FunctionRef<void(Ui&)> add_contents);
    Rect add_enabled_ui(bool enabled, FunctionRef<void(Ui&)> add_contents);
    Rect indent(FunctionRef<void(Ui&)> add_contents);
    /// Contents inside a frame (fill, margin, stroke, rounding).
    Response frame(const FrameStyle& frame, FunctionRef<void(Ui&)> add_contents);
    Rect push_id(std::string_view id, FunctionRef<void(Ui&)> add_contents);
    Rect push_id(uint64_t id, FunctionRef<void(Ui&)> add_contents);

    // ---- interaction

    /// Takes `size` in the layout and senses the pointer over it.
    Response allocate_exact_size(Vec2 size, Sense sense);
    /// Senses the pointer over `rect` (no layout change) under `id`.
    Response interact(const Rect& rect, Id id, Sense sense);
    /// Takes `rect` in the layout (extends what was covered).
    void advance_to(const Rect& rect);

    // ---- painting

    /// A painter clipped to this region's clip rectangle.
    Painter painter() const;
    Painter painter_at(const Rect& rect) const;

    // ---- text

    Response label(const RichText& text);
    Response label(const RichRuns& runs);
    /// Wrapped at the available width.
    Response label_wrapped(const RichText& text);
    /// One line, cut with "…" at the available width, or at `max_width`
    /// when that is narrower.
    Response label_truncated(const RichText& text, std::optional<float> max_width = {});
    Response heading(std::string_view text);
    Response weak(std::string_view text);
    Response small(std::string_view text);
    Response monospace(std::string_view text);
    Response strong(std::string_view text);
    /// A weak heading inside menus and lists.
    Response section_heading(std::string_view text);
    /// An icon glyph as a label, in `color` or the text colour.
    Response icon(char32_t glyph, float size, std::optional<Color> color = {},
                  std::string_view family = "icons");
    /// A label that reacts like a button (clickable text).
    Response label_button(const RichText& text);

    // ---- controls

    Response button(const Button& button);
    Response button(const RichText& label);
    /// A framed button with one icon glyph: at least `min_size`, the glyph in
    /// the accent colour when `accented`, else the text colour.
    Response icon_button(char32_t glyph, float size, bool accented, Vec2 min_size = {30, 28},
                         std::string_view family = "icons");
    /// A button that looks selected when `selected`.
    Response selectable(bool selected, const RichText& label);
    Response checkbox(bool& checked, const RichText& label);
    /// A round choice mark and label; returns clicked.
    Response radio(bool selected, const RichText& label);
    /// A horizontal line (a vertical one in a left-to-right layout).
    void separator();
    Response slider(float& value, const Slider& slider);
    /// `fraction` 0 to 1 as a filled bar, with an optional text on it.
    Response progress_bar(float fraction, float width, std::string_view text = {});
    /// A turning arc, `size` points across; asks for repaints while shown.
    Response spinner(float size);
    Response image(TextureId texture, Vec2 size, Rect uv = {{0, 0}, {1, 1}});
    TextFieldResponse text_field(std::string& text, const TextField& field);
    /// Gives the text field `field_id` the keyboard and selects its text.
    void focus_and_select_all(Id field_id);

    // ---- menus and popups

    /// A button that opens a popup menu below itself; a click on the button
    /// again, a choice or a click outside closes it.
    Response menu_button(const Button& button, FunctionRef<void(Ui&)> add_contents);
    /// The same with a framed icon button.
    Response menu_icon_button(char32_t glyph, float size, bool accented, Vec2 min_size,
                              FunctionRef<void(Ui&)> add_contents);
    /// A popup under `anchor` (above it when there is no room below, beside
    /// it when there is room for neither, and kept inside the window, so that
    /// it never covers the anchor) that is open while `popup_id` is marked open
    /// (toggle it with `toggle_popup`). Returns whether it is open.
    bool popup_below(Id popup_id, const Response& anchor, float min_width,
                     FunctionRef<void(Ui&)> add_contents);
    void toggle_popup(Id popup_id);
    bool is_popup_open(Id popup_id) const;
    /// A menu row; returns the response (clicked = chosen). Choosing a row
    /// closes every menu it is in.
    Response menu_row(const MenuRow& row);
    /// A row that opens a cascading submenu beside the menu while hovered.
    bool submenu(std::optional<char32_t> icon, std::string_view label, FunctionRef<void(Ui&)> add_contents);
    /// Closes the menu this region is in, and every menu it belongs to.
    void close_menu();
    /// A drop-down list: a framed box showing `selected_text` and a caret;
    /// its popup holds what `add_contents` adds (selectables). Returns the
    /// box's response.
    Response combo_box(Id id, const RichText& selected_text, float width,
                       FunctionRef<void(Ui&)> add_contents);

    // ---- containers

    Rect scroll_area(const ScrollArea& area, FunctionRef<void(Ui&)> add_contents);
    /// A table: the header row shows the column labels in strong text; then
    /// `add_row` is called for the rows in view only.
    void table(const Table& table, FunctionRef<void(TableRow&)> add_row);
    /// A grid; inside it, call `end_row` after the last cell of each row.
    Rect grid(const Grid& grid, FunctionRef<void(Ui&)> add_contents);
    void end_row();

    /// The toolkit's own sources reach its inside through this.
    State& state() { return *state_; }

private:
    Context* ctx_;
    std::shared_ptr<State> state_;
};

/// One row of a table in view.
class TableRow {
public:
    struct Impl;
    explicit TableRow(Impl& impl) : impl_(&impl) {}

    size_t index() const;
    /// Draws the row with the selection look.
    void set_selected(bool selected);
    /// The next cell, laid out left to right with items centred vertically.
    void cell(FunctionRef<void(Ui&)> add_contents);
    /// The whole row as one click target (valid after the last cell).
    Response response();

private:
    Impl* impl_;
};

} // namespace orv::ui
