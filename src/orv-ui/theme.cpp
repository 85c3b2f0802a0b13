/*
 * Builds the dark and the light style from two constant palettes and finds out which of them the
 * desktop prefers. Both styles come from one builder, so they differ only in the palette's values
 * and the dark flag; spacing and fonts keep their defaults. The desktop's answer is optional and
 * is passed in by the caller when a style is chosen, so choosing one never queries the system
 * itself.
 */
#include "orv-ui/theme.h"

#include <cstdlib>
#include <string_view>

#include "lum-platform/process.h"

#ifdef _WIN32
#include "orv-ui/windows/shell.h"
#endif

namespace orv::ui {

namespace {

constexpr Color kAccent = Color::rgb(76, 161, 255);
constexpr Stroke kNoStroke{0, Color::transparent()};

/// The colours in which the two looks differ.
struct Palette {
    Color text;
    Color weak_text;
    Color panel_fill;
    Color window_fill;
    Color window_stroke;
    Color faint_bg;
    Color extreme_bg;
    Color code_bg;
    Color inactive_fill;
    Color hovered_fill;
    Color pressed_fill;
    uint8_t selection_alpha; ///< The accent's opacity in the selection fill.
    uint8_t window_shadow_alpha;
    uint8_t popup_shadow_alpha;
};

// Interactive fills move away from the panel as the widget responds: panel 22, idle 40, hovered
// 52, pressed 62 in the red channel. Windows are lighter than the panel and the extreme background
// is darker.
constexpr Palette kDark{
    .text = Color::rgb(232, 232, 236),
    .weak_text = Color::rgb(150, 150, 160),
    .panel_fill = Color::rgb(22, 22, 25),
    .window_fill = Color::rgb(30, 30, 34),
    .window_stroke = Color::rgb(44, 44, 50),
    .faint_bg = Color::rgb(40, 40, 46),
    .extreme_bg = Color::rgb(14, 14, 16),
    .code_bg = Color::rgb(40, 40, 46),
    .inactive_fill = Color::rgb(40, 40, 46),
    .hovered_fill = Color::rgb(52, 52, 59),
    .pressed_fill = Color::rgb(62, 62, 70),
    .selection_alpha = 115, // 45 %
    .window_shadow_alpha = 110,
    .popup_shadow_alpha = 100,
};

// The steps run the other way here, from panel 250 through 236 and 224 to 212, so a pressed widget
// is the darkest. The shadows need far less opacity than on dark ground.
constexpr Palette kLight{
    .text = Color::rgb(28, 28, 32),
    .weak_text = Color::rgb(110, 110, 120),
    .panel_fill = Color::rgb(250, 250, 251),
    .window_fill = Color::rgb(255, 255, 255),
    .window_stroke = Color::rgb(222, 222, 228),
    .faint_bg = Color::rgb(236, 236, 240),
    .extreme_bg = Color::rgb(243, 243, 245),
    .code_bg = Color::rgb(236, 236, 240),
    .inactive_fill = Color::rgb(236, 236, 240),
    .hovered_fill = Color::rgb(224, 224, 230),
    .pressed_fill = Color::rgb(212, 212, 220),
    .selection_alpha = 77, // 30 %
    .window_shadow_alpha = 40,
    .popup_shadow_alpha = 35,
};

WidgetLook look(Color fill, Stroke outline, Color text)
{
    // Framed and unframed widgets get the same fill, and an expansion of 0 keeps a widget's size
    // the same in every state.
    return WidgetLook{
        .bg_fill = fill,
        .weak_bg_fill = fill,
        .bg_stroke = outline,
        .fg_stroke = Stroke{1.0f, text},
        .corner_radius = 6,
        .expansion = 0,
    };
}

Style make_style(const Palette& p, bool dark)
{
    Style style;
    Visuals& v = style.visuals;
    v.dark = dark;
    v.override_text_color = p.text;
    v.weak_text_color = p.weak_text;
    v.hyperlink_color = kAccent;
    v.accent = kAccent;
    v.panel_fill = p.panel_fill;
    v.window_fill = p.window_fill;
    v.window_stroke = Stroke{1.0f, p.window_stroke};
    v.faint_bg_color = p.faint_bg;
    v.extreme_bg_color = p.extreme_bg;
    v.code_bg_color = p.code_bg;
    const Stroke outline{1.0f, p.window_stroke};
    // Only the resting and the hovered look carry an outline. An open menu button shares the
    // hovered fill but has no outline, which tells the two apart.
    v.widgets.noninteractive = look(p.window_fill, outline, p.text);
    v.widgets.inactive = look(p.inactive_fill, kNoStroke, p.text);
    v.widgets.hovered = look(p.hovered_fill, outline, p.text);
    v.widgets.active = look(p.pressed_fill, kNoStroke, p.text);
    v.widgets.open = look(p.hovered_fill, kNoStroke, p.text);
    // The alpha is out of 255: 0.45 × 255 is about 115 for the dark look, and 0.30 × 255 about 77
    // for the light one.
    v.selection.bg_fill = kAccent.with_alpha(p.selection_alpha);
    v.selection.stroke = Stroke{1.0f, kAccent};
    v.window_shadow = Shadow{{0, 6}, 24, 0, Color::black_alpha(p.window_shadow_alpha)};
    v.popup_shadow = Shadow{{0, 4}, 16, 0, Color::black_alpha(p.popup_shadow_alpha)};
    v.window_rounding = 10;
    v.menu_rounding = 8;
    v.striped = true;
    return style;
}

#ifndef _WIN32
// The Linux desktop's settings: a named theme, or gsettings' answer.
bool names_dark_theme(std::string_view theme)
{
    // Matches anywhere in the name, so both "Adwaita-dark" and "Adwaita:dark" count; an
    // all-capitals "DARK" does not.
    return theme.find("dark") != std::string_view::npos || theme.find("Dark") != std::string_view::npos;
}

std::optional<std::string> gsettings_interface_key(const char* key)
{
    auto out = lum::platform::run_process("gsettings", {"get", "org.gnome.desktop.interface", key});
    // A tool that cannot be run and a key it does not know both end as no answer, so the caller
    // can try the next source.
    if (!out || out->exit_code != 0)
        return std::nullopt;
    // The output is returned as printed, with quotes and line end, which is why callers search in
    // it instead of comparing it.
    return out->out;
}
#endif

} // namespace

const FontId& Style::font(TextStyle style) const
{
    switch (style) {
    case TextStyle::Small: return small;
    case TextStyle::Body: return body;
    case TextStyle::Button: return button;
    case TextStyle::Monospace: return monospace;
    case TextStyle::Heading: return heading;
    }
    // Reached only for a value outside the enumeration. The result refers into this style and must
    // not outlive it.
    return body;
}

Style dark_style()
{
    return make_style(kDark, true);
}
Style light_style()
{
    return make_style(kLight, false);
}

std::optional<bool> system_prefers_dark()
{
#ifdef _WIN32
    return windows::apps_use_dark_theme();
#else
    // The variable outranks the desktop's settings, and any non-empty name decides: one without
    // "dark" gives false, not "unknown".
    if (const char* theme = std::getenv("GTK_THEME"); theme && *theme)
        return names_dark_theme(theme);
    // Only a desktop session has settings worth asking for; elsewhere (a
    // bare X server) gsettings would answer with its built-in defaults.
    if (const char* desktop = std::getenv("XDG_CURRENT_DESKTOP"); !desktop || !*desktop)
        return std::nullopt;
    // Once this key can be read, the theme name further down is not consulted, even when the key
    // states no preference.
    if (auto scheme = gsettings_interface_key("color-scheme")) {
        if (scheme->find("prefer-dark") != std::string::npos)
            return true;
        if (scheme->find("prefer-light") != std::string::npos)
            return false;
        return std::nullopt; // "default": the user has not chosen.
    }
    // Desktops before the colour-scheme setting name a dark theme instead.
    if (auto theme = gsettings_interface_key("gtk-theme"))
        return names_dark_theme(*theme);
    return std::nullopt;
#endif
}

Style style_for(ThemePreference preference, std::optional<bool> system_dark)
{
    switch (preference) {
    case ThemePreference::Dark: return dark_style();
    case ThemePreference::Light: return light_style();
    case ThemePreference::System: break;
    }
    // The desktop's answer matters only here; an explicit dark or light preference has already
    // returned.
    return system_dark.value_or(true) ? dark_style() : light_style();
}

} // namespace orv::ui
