#pragma once
/// The look of the toolkit: colours, strokes, corner radii, spacing and text
/// styles, in a dark and a light variant, and the theme preference.
///
/// Every widget of the toolkit draws itself from the `Style` in force, so the
/// whole application follows one table; a panel that needs a different look
/// (the controls drawn over the picture) installs a modified copy for its
/// scope (`Ui::scope_style`). Colours are straight alpha (`Color`); the ones
/// that the look gives premultiplied are converted where they are set.

#include <cstdint>
#include <optional>
#include <string>

#include "orv-ui/geometry.h"

namespace orv::ui {

/// A font at a size: `family` is "" for the proportional family,
/// "monospace" for the monospace family, otherwise a family registered by
/// name ("semibold", "icons", "icons-fill", ...). Sizes are in points.
struct FontId {
    float size = 13.5f;
    std::string family;

    static FontId proportional(float size) { return {size, ""}; }
    static FontId monospace(float size) { return {size, "monospace"}; }
    static FontId named(float size, std::string family) { return {size, std::move(family)}; }
    friend bool operator==(const FontId&, const FontId&) = default;
};

/// The five text styles of the look.
enum class TextStyle : uint8_t { Small, Body, Button, Monospace, Heading };

/// A stroke: a line width in points and its colour.
struct Stroke {
    float width = 0;
    Color color = Color::transparent();
    friend bool operator==(const Stroke&, const Stroke&) = default;
};

/// A drop shadow under windows and popups.
struct Shadow {
    Vec2 offset;
    float blur = 0;
    float spread = 0;
    Color color = Color::transparent();
    friend bool operator==(const Shadow&, const Shadow&) = default;
};

/// How a widget looks in one interaction state.
struct WidgetLook {
    Color bg_fill;      ///< Background of framed widgets (buttons, boxes).
    Color weak_bg_fill; ///< Background of unframed ones when highlighted.
    Stroke bg_stroke;   ///< Outline of the background.
    Stroke fg_stroke;   ///< Icons, check marks, text when no override is set.
    float corner_radius = 6;
    float expansion = 0; ///< Growth on hover or press (0: none).
    friend bool operator==(const WidgetLook&, const WidgetLook&) = default;
};

/// The interaction states a widget is drawn in.
struct WidgetLooks {
    WidgetLook noninteractive; ///< Labels, separators, frames.
    WidgetLook inactive;       ///< An idle interactive widget.
    WidgetLook hovered;
    WidgetLook active; ///< Pressed or dragged.
    WidgetLook open;   ///< A menu button whose menu is open.
    friend bool operator==(const WidgetLooks&, const WidgetLooks&) = default;
};

struct Selection {
    Color bg_fill; ///< Selected rows and text.
    Stroke stroke; ///< Outline of selected and focused items.
    friend bool operator==(const Selection&, const Selection&) = default;
};

/// The colours of one theme.
struct Visuals {
    bool dark = true;
    /// When set, replaces the per-state text colours of every widget.
    std::optional<Color> override_text_color;
    Color weak_text_color;
    Color hyperlink_color;
    Color accent;
    Color panel_fill;
    Color window_fill;
    Stroke window_stroke;
    Color faint_bg_color;   ///< Alternate rows of tables and grids.
    Color extreme_bg_color; ///< Behind text fields; the title bar's fill.
    Color code_bg_color;
    float disabled_alpha = 0.45f; ///< Opacity of disabled widgets.
    WidgetLooks widgets;
    Selection selection;
    Shadow window_shadow;
    Shadow popup_shadow;
    float window_rounding = 10;
    float menu_rounding = 8;
    bool striped = true;

    /// The text colour of a widget in `look`: the override when set, else
    /// the look's foreground stroke colour.
    Color text_color(const WidgetLook& look) const
    {
        return override_text_color ? *override_text_color : look.fg_stroke.color;
    }
    /// The strong text colour (non-interactive widgets).
    Color strong_text_color() const { return text_color(widgets.noninteractive); }
};

struct Spacing {
    Vec2 item_spacing{8, 6};
    Vec2 button_padding{10, 5};
    Margin window_margin = Margin::same(10);
    Margin menu_margin = Margin::same(6);
    float interact_size_y = 26; ///< Minimum height of interactive widgets.
    float slider_rail_height = 4;
    float icon_width = 14;  ///< Check boxes and radio buttons.
    float icon_spacing = 6; ///< Between a check box and its label.
    float indent = 18;
    float scroll_bar_width = 8;
    float tooltip_width = 360; ///< Wrap width of hover texts.
    float menu_width = 180;    ///< Minimum width of popups and menus.
};

/// The complete look in force.
struct Style {
    Visuals visuals;
    Spacing spacing;
    FontId small = FontId::proportional(11.5f);
    FontId body = FontId::proportional(13.5f);
    FontId button = FontId::proportional(13.5f);
    FontId monospace = FontId::monospace(12.5f);
    FontId heading = FontId::named(16, "semibold");

    const FontId& font(TextStyle style) const;
};

/// The application's two looks.
Style dark_style();
Style light_style();

/// Which look the application asks for.
enum class ThemePreference : uint8_t { Dark = 0, Light = 1, System = 2 };

/// Whether the desktop prefers a dark look, when it says: GTK_THEME ending
/// in ":dark" or naming a dark theme, else GNOME's colour-scheme setting
/// (read once through `gsettings`). None when nothing tells.
std::optional<bool> system_prefers_dark();

/// The look for `preference`; "follow the system" gives the dark look when
/// the desktop does not tell.
Style style_for(ThemePreference preference, std::optional<bool> system_dark);

} // namespace orv::ui
