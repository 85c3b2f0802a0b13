#pragma once
/// The toolkit's context: what the application sees of the window in each
/// frame. Input, per-widget memory, painting layers, the look, text, the
/// window shell (viewport) and its commands, the cursor, the clipboard,
/// repaint requests, and the top-level containers (panels, windows, modals).
///
/// One `Context` exists per window; it lives as long as the application
/// object (keep a reference for repaint requests). It is used on the main
/// thread only, except through a `Waker`, which any thread may use.
///
/// A frame is laid out by calling, in this order: the side panels (each
/// takes its strip from what the ones before it left), then the central
/// panel (the rest), then windows and modals, which float above.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orv-ui/function_ref.h"
#include "orv-ui/geometry.h"
#include "orv-ui/input.h"
#include "orv-ui/memory.h"
#include "orv-ui/painter.h"
#include "orv-ui/texture.h"
#include "orv-ui/theme.h"

namespace orv::ui {

class Ui;
class TextEngine;
struct FontDefinitions;
class RepaintSignal;

/// Wakes the event loop from any thread so that a frame is drawn: at once,
/// or after a delay. Cheap to copy; outlives the window harmlessly (a wake
/// after the window closed does nothing).
class Waker {
public:
    Waker() = default;
    explicit Waker(std::shared_ptr<RepaintSignal> signal) : signal_(std::move(signal)) {}

    void request_repaint() const;
    void request_repaint_after(std::chrono::nanoseconds delay) const;

private:
    std::shared_ptr<RepaintSignal> signal_;
};

/// The window as the window shell reports it in this frame.
struct ViewportInfo {
    Rect inner_rect;               ///< The drawing area, points (origin 0, 0).
    std::optional<Vec2> outer_pos; ///< The window's position on the desktop, points.
    bool fullscreen = false;       ///< Really full screen now (X11 switches late).
    std::optional<bool> maximized; ///< None when the shell cannot tell.
    bool minimized = false;
    bool focused = true;
    float pixels_per_point = 1;
};

/// The edge or corner a window resize starts from.
enum class ResizeDirection : uint8_t { North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest };

/// The pointer's shape for this frame.
enum class CursorShape : uint8_t {
    Default,
    None, ///< Hidden.
    PointingHand,
    Text,
    Grab,
    Grabbing,
    Move,
    NotAllowed,
    ResizeHorizontal, ///< West–east.
    ResizeVertical,   ///< North–south.
    ResizeNwSe,
    ResizeNeSw,
};

/// The look of a panel's or window's frame.
struct FrameStyle {
    std::optional<Color> fill; ///< None: transparent.
    Margin margin;
    Stroke stroke;
    float rounding = 0;
    std::optional<Shadow> shadow;
};

/// A side panel: its identity, its size along the axis it takes from the
/// window (height for top and bottom, width for left and right) and frame.
struct PanelOptions {
    std::string_view id;
    /// A fixed size: not resizable, and `default_size`, limits ignored.
    std::optional<float> exact_size;
    float default_size = 200;
    float min_size = 0;
    float max_size = 1e9f;
    /// The user may drag the inner edge; the size is then remembered under
    /// the panel's identity (and kept between runs with the toolkit memory).
    bool resizable = false;
    /// None: the look's panel fill with the window margin.
    std::optional<FrameStyle> frame;
};

/// What a panel took.
struct PanelResponse {
    Rect rect; ///< Outer rectangle, frame included.
    bool resizing = false;
};

/// A floating window with its own title row and a close control.
struct FloatingWindow {
    std::string_view id;
    std::string_view title;      ///< Shown in the window's own title row.
    Vec2 default_size{340, 420}; ///< Until the user resizes it.
    /// Cleared when the user closes the window; null: no close control.
    bool* open = nullptr;
    bool resizable = true;
    bool scroll = true; ///< Scroll the content when it does not fit.
    /// The smallest size the user can drag it to.
    Vec2 min_size{160, 100};
    /// A toggle in the title row (and a double click on it) folds the window
    /// to its title row and opens it again.
    bool collapsible = false;
};

/// A modal window: centred over a black backdrop that takes every click.
struct Modal {
    std::string_view id;
    uint8_t backdrop_alpha = 100;
    /// A title row with a close control when set.
    std::string_view title;
    bool* open = nullptr;       ///< Cleared by the close control.
    std::optional<float> width; ///< Content width; none: fit the content.
};

struct ModalResponse {
    Rect rect;
    bool backdrop_clicked = false; ///< A primary click landed outside the window.
};

class Context {
public:
    struct Impl;
    explicit Context(std::unique_ptr<Impl> impl);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // ---- input, time, memory

    const InputState& input() const;
    /// Seconds since the toolkit started (the frame's time).
    double time() const { return input().time; }
    uint64_t frame_number() const;
    Memory& memory();
    /// Whether a widget holds the keyboard (a text field being edited):
    /// shortcuts must not act on keys then.
    bool wants_keyboard_input() const;
    /// Whether the pointer is over a panel, window or popup that uses it
    /// (as opposed to empty background).
    bool is_pointer_over_area() const;
    /// Whether any popup (menu, combo box list, context menu) is open.
    bool is_popup_open() const;

    // ---- look and text

    const Style& style() const;
    /// Replaces the dark and light looks (the defaults are `dark_style()`
    /// and `light_style()`).
    void set_styles(Style dark, Style light);
    ThemePreference theme_preference() const;
    void set_theme_preference(ThemePreference preference);
    /// Whether the look in force is the dark one.
    bool dark_mode() const;
    TextEngine& text();
    /// Installs the application's fonts.
    void set_fonts(FontDefinitions fonts);
    /// The width of `text` on one row in `font`, points.
    float text_width(std::string_view text, const FontId& font);

    // ---- painting and textures

    /// A painter over the whole window in `layer`.
    Painter layer_painter(Layer layer);
    TextureAllocator& textures();

    // ---- containers: see the header comment for the order.

    PanelResponse top_panel(const PanelOptions& options, FunctionRef<void(Ui&)> add_contents);
    PanelResponse bottom_panel(const PanelOptions& options, FunctionRef<void(Ui&)> add_contents);
    PanelResponse left_panel(const PanelOptions& options, FunctionRef<void(Ui&)> add_contents);
    PanelResponse right_panel(const PanelOptions& options, FunctionRef<void(Ui&)> add_contents);
    /// What the side panels left. `frame` none: the panel fill with the
    /// window margin.
    PanelResponse central_panel(const std::optional<FrameStyle>& frame, FunctionRef<void(Ui&)> add_contents);
    /// The area not yet taken by panels in this frame.
    Rect available_rect() const;

    /// A floating window; returns its rectangle while it is shown.
    std::optional<Rect> window(const FloatingWindow& window, FunctionRef<void(Ui&)> add_contents);
    ModalResponse modal(const Modal& modal, FunctionRef<void(Ui&)> add_contents);

    // ---- repaint

    /// Draw another frame as soon as this one is done.
    void request_repaint();
    /// Draw a frame after `delay` at the latest (the earliest request wins).
    void request_repaint_after(std::chrono::nanoseconds delay);
    /// For other threads.
    Waker waker() const;

    // ---- the window shell

    const ViewportInfo& viewport() const;
    /// Commands take effect after the frame.
    void close_window();
    void minimize_window();
    void set_maximized(bool maximized);
    void set_fullscreen(bool fullscreen);
    /// Moves the window with the pointer until the primary button is
    /// released (call when a drag starts on the application's title bar).
    void start_window_drag();
    /// Resizes the window from `direction` with the pointer until the
    /// primary button is released.
    void start_window_resize(ResizeDirection direction);
    /// The pointer's shape for this frame (Default unless set).
    void set_cursor(CursorShape shape);

    // ---- clipboard

    void copy_text(std::string text);
    std::optional<std::string> clipboard_text() const;

    /// The toolkit's own sources reach its inside through this.
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace orv::ui
