// The two looks against the look table they are made from.

#include <gtest/gtest.h>

#include <cstdlib>

#include "orv-ui/theme.h"

namespace orv::ui {
namespace {

/// The premultiplied form the look table writes: factor × channel + 0.5,
/// truncated.
std::array<uint8_t, 4> table_premultiplied(Color c, double factor)
{
    // The 0.5 turns truncation into rounding to nearest: at 0.45, channel 76 gives 34.2 + 0.5 =
    // 34.7, stored as 34, and 255 gives 114.75 + 0.5 = 115.25, stored as 115.
    auto pm = [&](uint8_t v) { return uint8_t(factor * v + 0.5); };
    // Alpha is the factor applied to a full channel, so it comes out equal to any colour channel
    // that is 255, as the accent's blue is.
    return {pm(c.r), pm(c.g), pm(c.b), pm(255)};
}

// Each row pairs a pointer to a member of Visuals with its colour in both looks, so one loop
// checks dark and light alike. A new colour needs only a row.
TEST(Theme, ColoursFollowTheLookTable)
{
    const Style dark = dark_style();
    const Style light = light_style();
    const struct {
        const char* role;
        Color Visuals::*field;
        Color dark;
        Color light;
    } colours[] = {
        {"weak text", &Visuals::weak_text_color, Color::rgb(150, 150, 160), Color::rgb(110, 110, 120)},
        {"panel fill", &Visuals::panel_fill, Color::rgb(22, 22, 25), Color::rgb(250, 250, 251)},
        {"window fill", &Visuals::window_fill, Color::rgb(30, 30, 34), Color::rgb(255, 255, 255)},
        {"faint background", &Visuals::faint_bg_color, Color::rgb(40, 40, 46), Color::rgb(236, 236, 240)},
        {"extreme background", &Visuals::extreme_bg_color, Color::rgb(14, 14, 16), Color::rgb(243, 243, 245)},
        {"code background", &Visuals::code_bg_color, Color::rgb(40, 40, 46), Color::rgb(236, 236, 240)},
        {"hyperlink", &Visuals::hyperlink_color, Color::rgb(76, 161, 255), Color::rgb(76, 161, 255)},
        {"accent", &Visuals::accent, Color::rgb(76, 161, 255), Color::rgb(76, 161, 255)},
    };
    for (const auto& c : colours) {
        // The member access in c.field binds tighter than .*, so this reads the field the row
        // points at. The role is printed on failure because the line number is the same for every
        // row.
        EXPECT_EQ(dark.visuals.*c.field, c.dark) << c.role;
        EXPECT_EQ(light.visuals.*c.field, c.light) << c.role;
    }
    EXPECT_EQ(dark.visuals.override_text_color, Color::rgb(232, 232, 236));
    EXPECT_EQ(light.visuals.override_text_color, Color::rgb(28, 28, 32));
    EXPECT_EQ(dark.visuals.window_stroke, (Stroke{1.0f, Color::rgb(44, 44, 50)}));
    EXPECT_EQ(light.visuals.window_stroke, (Stroke{1.0f, Color::rgb(222, 222, 228)}));
}

// Two looks times five states, each put through the same six checks. The expected colours are
// written out rather than read from the style, so a wrong colour there cannot confirm itself.
TEST(Theme, WidgetStatesFollowTheLookTable)
{
    const struct {
        const char* theme;
        Style style;
        // In both looks, nonint has the same numbers as the window fill, outline as the window
        // stroke and inactive as the faint background in the test above.
        Color text, nonint, outline, inactive, hovered, pressed;
    } looks[] = {
        {"dark", dark_style(), Color::rgb(232, 232, 236), Color::rgb(30, 30, 34), Color::rgb(44, 44, 50),
         Color::rgb(40, 40, 46), Color::rgb(52, 52, 59), Color::rgb(62, 62, 70)},
        {"light", light_style(), Color::rgb(28, 28, 32), Color::rgb(255, 255, 255), Color::rgb(222, 222, 228),
         Color::rgb(236, 236, 240), Color::rgb(224, 224, 230), Color::rgb(212, 212, 220)},
    };
    for (const auto& l : looks) {
        const WidgetLooks& w = l.style.visuals.widgets;
        const Stroke outline{1.0f, l.outline};
        const Stroke none{0.0f, Color::transparent()};
        const struct {
            const char* state;
            // A reference into l.style, which lives in the looks array and so outlasts this table.
            const WidgetLook& look;
            Color fill;
            Stroke stroke;
        } states[] = {
            {"non-interactive", w.noninteractive, l.nonint, outline},
            {"inactive", w.inactive, l.inactive, none},
            {"hovered", w.hovered, l.hovered, outline},
            {"pressed", w.active, l.pressed, none},
            {"open", w.open, l.hovered, none},
        };
        for (const auto& s : states) {
            // Names the look and the state in a failure, for example "dark hovered", since all ten
            // combinations fail on the same lines.
            SCOPED_TRACE(std::string(l.theme) + " " + s.state);
            EXPECT_EQ(s.look.bg_fill, s.fill);
            EXPECT_EQ(s.look.weak_bg_fill, s.fill);
            EXPECT_EQ(s.look.bg_stroke, s.stroke);
            // The foreground stroke has the look's text colour in every state; only the fill and
            // the outline tell states apart.
            EXPECT_EQ(s.look.fg_stroke, (Stroke{1.0f, l.text}));
            EXPECT_EQ(s.look.corner_radius, 6);
            // With the same radius and no expansion in each state, a widget keeps its shape when
            // hovered or pressed.
            EXPECT_EQ(s.look.expansion, 0);
        }
    }
}

TEST(Theme, SelectionShadowsAndShapes)
{
    const Style dark = dark_style();
    const Style light = light_style();
    // The selection fill: the accent at 45 % (dark) and 30 % (light), which
    // the table writes premultiplied as (34, 72, 115, 115) and (23, 48, 77, 77).
    EXPECT_EQ(table_premultiplied(dark.visuals.accent, 0.45), (std::array<uint8_t, 4>{34, 72, 115, 115}));
    // At 0.30 the accent's 161 gives 48.3 + 0.5 = 48.8, stored as 48, and 255 gives 76.5 + 0.5 =
    // 77.
    EXPECT_EQ(table_premultiplied(light.visuals.accent, 0.30), (std::array<uint8_t, 4>{23, 48, 77, 77}));
    // The style holds the accent's own channels with the alpha beside them, not the premultiplied
    // numbers. Only the alpha, 115 here and 77 in the light look, is shared with the table's form.
    EXPECT_EQ(dark.visuals.selection.bg_fill, Color::rgba(76, 161, 255, 115));
    EXPECT_EQ(light.visuals.selection.bg_fill, Color::rgba(76, 161, 255, 77));
    EXPECT_EQ(dark.visuals.selection.stroke, (Stroke{1.0f, Color::rgb(76, 161, 255)}));

    EXPECT_EQ(dark.visuals.window_shadow, (Shadow{{0, 6}, 24, 0, Color::black_alpha(110)}));
    // Between the looks a shadow differs only in the alpha of its black: 110 against 40 for
    // windows, 100 against 35 for popups.
    EXPECT_EQ(light.visuals.window_shadow, (Shadow{{0, 6}, 24, 0, Color::black_alpha(40)}));
    EXPECT_EQ(dark.visuals.popup_shadow, (Shadow{{0, 4}, 16, 0, Color::black_alpha(100)}));
    EXPECT_EQ(light.visuals.popup_shadow, (Shadow{{0, 4}, 16, 0, Color::black_alpha(35)}));
    for (const Style* s : {&dark, &light}) {
        EXPECT_EQ(s->visuals.window_rounding, 10);
        EXPECT_EQ(s->visuals.menu_rounding, 8);
        EXPECT_TRUE(s->visuals.striped);
    }
}

// The values are read from the dark look alone.
TEST(Theme, SpacingAndTextStyles)
{
    const Style s = dark_style();
    EXPECT_EQ(s.spacing.item_spacing, (Vec2{8, 6}));
    EXPECT_EQ(s.spacing.button_padding, (Vec2{10, 5}));
    EXPECT_EQ(s.spacing.window_margin, Margin::same(10));
    EXPECT_EQ(s.spacing.menu_margin, Margin::same(6));
    EXPECT_EQ(s.spacing.interact_size_y, 26);
    EXPECT_EQ(s.spacing.slider_rail_height, 4);
    // Sizes ending in .5 are exact in a float, so comparing them for equality is sound.
    EXPECT_EQ(s.font(TextStyle::Small), FontId::proportional(11.5f));
    EXPECT_EQ(s.font(TextStyle::Body), FontId::proportional(13.5f));
    EXPECT_EQ(s.font(TextStyle::Button), FontId::proportional(13.5f));
    EXPECT_EQ(s.font(TextStyle::Monospace), FontId::monospace(12.5f));
    // The heading takes its weight from a family of its own, looked up by the name "semibold",
    // while the other styles use the proportional or monospace family.
    EXPECT_EQ(s.font(TextStyle::Heading), FontId::named(16, "semibold"));
}

TEST(Theme, PreferenceChoosesTheLook)
{
    // The second argument is what the desktop prefers. It contradicts the explicit choice in this
    // check and the next, which shows that Dark and Light ignore it and only System follows it.
    EXPECT_TRUE(style_for(ThemePreference::Dark, false).visuals.dark);
    EXPECT_FALSE(style_for(ThemePreference::Light, true).visuals.dark);
    EXPECT_TRUE(style_for(ThemePreference::System, true).visuals.dark);
    EXPECT_FALSE(style_for(ThemePreference::System, false).visuals.dark);
    // A desktop that does not tell gets the dark look.
    EXPECT_TRUE(style_for(ThemePreference::System, std::nullopt).visuals.dark);
}

} // namespace
} // namespace orv::ui
