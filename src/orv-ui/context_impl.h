#pragma once
/// The inside of `Context` and `Ui`, shared by the toolkit's sources: frame
/// bookkeeping, ImGui's per-frame input, interaction state, the window
/// shell's pending commands. Internal to the toolkit.

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "orv-ui/context.h"
#include "orv-ui/repaint.h"
#include "orv-ui/store.h"
#include "orv-ui/text.h"
#include "orv-ui/text_field_fonts.h"
#include "orv-ui/ui.h"

namespace orv::ui {

/// What the window (or its headless stand-in) does for the context.
class Shell {
public:
    virtual ~Shell() = default;
    virtual void set_clipboard(const std::string& text) = 0;
    virtual std::optional<std::string> clipboard() = 0;
};

/// Window commands gathered during a frame, applied after it.
struct ShellCommands {
    bool close = false;
    bool minimize = false;
    std::optional<bool> maximize;
    std::optional<bool> fullscreen;
    bool start_drag = false;
    std::optional<ResizeDirection> start_resize;
};

inline ImVec2 im(Vec2 v)
{
    return {v.x, v.y};
}
inline Vec2 vec(ImVec2 v)
{
    return {v.x, v.y};
}
inline ImRect im(const Rect& r)
{
    return {im(r.min), im(r.max)};
}
inline Rect rect(const ImRect& r)
{
    return {vec(r.Min), vec(r.Max)};
}
inline ImU32 im(Color c)
{
    return c.packed();
}

/// A pointer press on a widget, followed until the button is released.
struct PointerCapture {
    Id id;
    PointerButton button = PointerButton::Primary;
    Vec2 origin;
    bool dragging = false;
};

/// The state of a pointer button or key as ImGui is fed it: one change per
/// frame, so a press and release that arrive together still make a click.
/// ImGui samples key states, not events: key changes wait in one queue in
/// the order they happened, each with the modifiers held at that moment (a
/// fast Ctrl+A has Ctrl up again by the end of its frame), and a frame takes
/// them in order up to a second press, a second change of one key or other
/// modifiers.
struct ImGuiTransitions {
    struct ButtonChange {
        bool down = false;
        uint8_t clicks = 1; ///< Of a release: the clicks it completes.
        Vec2 pos;           ///< Where the pointer was when it happened.
    };
    struct KeyChange {
        Key key{};
        bool down = false;
        Modifiers modifiers;
    };
    std::array<std::deque<ButtonChange>, pointer_button_count> buttons;
    std::deque<KeyChange> keys;
    bool pending() const;
};

struct Context::Impl {
    // ---- services
    Context* context = nullptr;
    std::unique_ptr<TextEngine> text;
    TextFieldFonts field_fonts;
    TextureAllocator* textures = nullptr;
    std::shared_ptr<RepaintSignal> signal;
    Shell* shell = nullptr;
    ImGuiContext* imgui = nullptr;
    Store* store = nullptr;
    bool persist = true;

    // ---- looks
    Style dark = dark_style();
    Style light = light_style();
    ThemePreference preference = ThemePreference::System;
    std::optional<std::optional<bool>> system_dark; ///< Asked once, when first needed.
    std::shared_ptr<const Style> style;
    bool style_changed = true;

    // ---- frame
    InputState input;
    uint64_t frame = 0;
    Memory memory;
    ViewportInfo viewport;
    ShellCommands commands;
    std::optional<CursorShape> cursor;
    CursorShape frame_cursor = CursorShape::Default; ///< The shape for the shell to show.
    Rect available;
    bool central_done = false;
    ImGuiTransitions transitions;
    /// The typing held back while a text field focused by code takes the
    /// keyboard: ImGui activates such a field a frame late and drops the
    /// characters of the frame in which it activates, so they, and the key
    /// changes behind them, wait until the field is active.
    struct FocusHold {
        ImGuiID item = 0;    ///< The field's ImGui item.
        int frames_left = 0; ///< Let go after this many frames in any case.
        std::string text;    ///< Typed since the focus was asked for.
    };
    std::optional<FocusHold> focus_hold;
    std::string frame_text;              ///< What was typed in this frame.
    bool delivered_input = false;        ///< ImGui was handed a button or key change this frame.
    uint64_t settled_signature = 0;      ///< Of the interaction state at the end of the last frame.
    uint8_t primary_release_clicks = 0;  ///< Of the release ImGui sees in this frame.
    std::optional<Vec2> fed_pointer_pos; ///< Where ImGui was last told the pointer is.
    /// Per button: its next press waited a frame for the pointer's widget.
    std::array<bool, pointer_button_count> press_waited{};

    // ---- interaction
    /// Of the interactive widgets under the pointer, the one registered last
    /// is on top; it is hovered in the next frame.
    uint32_t hover_winner = 0;
    uint32_t hover_candidate = 0;
    std::optional<PointerCapture> capture;
    std::optional<PointerCapture> released; ///< The capture that ended in this frame.
    std::unordered_map<uint32_t, bool> popup_open_at_press;
    std::vector<ImGuiWindow*> modal_windows; ///< Brought to the front at the end of the frame.
    std::vector<ImGuiWindow*> back_windows;  ///< Sent to the back (the central panel).
    std::map<std::string, float, std::less<>> panel_sizes;
    bool panel_sizes_changed = false;

    Impl();
    ~Impl();

    /// Starts a frame with `input`: feeds ImGui and begins its frame.
    void begin_frame(InputState frame_input, const ViewportInfo& frame_viewport);
    /// Ends the frame: ImGui's render data is ready afterwards.
    void end_frame();

    /// Whether the frame just ended left nothing that a next frame would
    /// draw differently by itself.
    bool settled();
    const Style& current_style();
    void resolve_style();
    void apply_imgui_style();
    void feed_imgui();
    /// Hands ImGui the next key changes of the queue; the modifiers they
    /// were made with (the frame's own when none is waiting).
    Modifiers feed_key_changes(ImGuiIO& io);
    void load_memory();
    void save_memory();

    /// A root `Ui` over the current ImGui window's `rect`.
    Ui root_ui(Id id, const Rect& rect, const Layout& layout);
};

/// What a `Ui` keeps: its rectangle, layout cursor and look.
struct Ui::State {
    Id id;
    Rect max_rect;
    Rect min_rect; ///< Empty (min > max) until something is added.
    Vec2 cursor;
    Layout layout;
    Vec2 item_spacing;
    std::shared_ptr<const Style> style;
    bool enabled = true;
    float opacity = 1; ///< Multiplies the alpha of everything painted.
    Rect clip;
    bool has_items = false;
    // A grid: each item takes the next cell.
    struct GridState* grid = nullptr;
    // Menus: this region is the content of a popup at this popup level;
    // rows fill `menu_width` and report their natural width.
    int menu_level = -1;
    float menu_width = 0;
    float* menu_natural_width = nullptr;
    // Wrapped rows: the bottom of the row being filled.
    float row_bottom = 0;
    uint32_t next_auto_id = 0;

    /// An identity for the next widget that has no name of its own.
    Id auto_id() { return id.with(uint64_t(++next_auto_id)); }
    /// The region a child of this region may take (the next grid cell in a
    /// grid).
    Rect child_region();

    /// The rectangle the next item of `size` takes (not yet recorded).
    Rect place(Vec2 size);
    /// Records `rect` as taken and moves the cursor past it.
    void advance(const Rect& rect);
    Vec2 available() const;
    /// In a grid, moves to the next cell unless the widget being added has
    /// already done so; from then on `available` is the cell's room, from
    /// its left edge to the grid's right edge. Nothing outside a grid.
    void enter_cell();
};

/// A grid being laid out (an ImGui table without borders).
struct GridState {
    size_t columns = 2;
    size_t column = 0; ///< Cells used in the current row.
    bool row_started = false;
    bool cell_entered = false; ///< The widget being added is in its cell.
    /// The table's right edge: cells end there even where the region goes
    /// on (under a scroll bar).
    float right = 0;
};

/// Detail helpers shared by the widget sources.
namespace detail {

/// Senses the pointer over `rect`: hover, clicks, drags.
Response interact(Context& ctx, Ui::State& state, const Rect& rect, Id id, Sense sense);
/// The look of a widget in the state its response shows.
const WidgetLook& look_for(const Style& style, const Response& response, bool open = false);
/// Lays out runs with the style's defaults.
LayoutJob make_job(const Style& style, const RichRuns& runs, Color default_color, float max_width);
LayoutJob make_job(const Style& style, const RichText& text, Color default_color, float max_width);
/// Cuts the one-line `job` (of one section holding `text`) to the longest
/// start of `text` that fits `width` with "…" after it; returns whether it
/// had to cut.
bool elide_to_width(Context& ctx, LayoutJob& job, std::string_view text, float width);
/// Paints a galley at `pos`, faded when the region is disabled or
/// translucent.
void paint_galley(Context& ctx, ImDrawList& list, Vec2 pos, const Galley& galley, Color fallback,
                  const Ui::State& state, bool enabled = true);
/// A tooltip below `anchor` (above it where there is no room), or beside
/// the pointer; kept inside the window.
void tooltip(Context& ctx, std::optional<Rect> anchor, FunctionRef<void(Ui&)> add_contents);
/// Paints a blurred drop shadow of a rounded box, outside any clip.
void paint_shadow(ImDrawList& list, const Rect& rect, float rounding, const Shadow& shadow);
/// Begins a popup window whose look the toolkit draws, and lays its content
/// out; returns false when the popup is not open.
/// Where a popup goes: under (or, without room, over) an anchor, beside it
/// (submenus: right, or left without room), or where it was opened (context
/// menus at the pointer); always kept inside the window.
enum class PopupPlace : uint8_t { Below, Beside, AtOpening };
bool menu_popup(Context& ctx, Id popup_id, const Rect& anchor, PopupPlace place, float min_width,
                bool child_menu, FunctionRef<void(Ui&)> add_contents, bool close_on_click = false);
/// Draws the shadow, fill and outline of a floating surface (window, popup,
/// tooltip) into the current window, outside its clip.
void paint_surface(ImDrawList& list, const Rect& rect, float rounding, Color fill, const Stroke& stroke,
                   const Shadow& shadow);
/// The ImGui window flags of a window whose look the toolkit draws.
inline constexpr ImGuiWindowFlags kBareWindow =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse;
void log_message(std::string_view text);

} // namespace detail

} // namespace orv::ui
