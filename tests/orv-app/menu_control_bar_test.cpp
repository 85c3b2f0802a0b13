// Which buttons the control bar shows for its grants, with which glyphs,
// accents, tooltips and commands.

#include <gtest/gtest.h>

#include "orv-app/ui/menu/control_bar.h"
#include "orv-app/ui/widgets.h"

namespace orv::app {
namespace {

using namespace control_bar;
namespace icon = widgets::icon;

// The flags are given by position, so one added to the struct later would keep its default here
// until this list grows too.
osd::ControlBarGrants all_grants()
{
    return {true, true, true, true, true, true, true, true, true};
}

// The SDI output is left unset, which the bar shows as "off". Tests copy this state and change
// only the fields they are about.
BarState playing_state()
{
    BarState s;
    s.caption_label = "A \u00b7 CC1";
    s.captions_on = true;
    s.quality_label = "720p";
    s.variant_label = "1280\u00d7720 \u00b7 2.5 Mb/s";
    s.quality_width = 44;
    s.audio = BarState::Audio{0.8f, false};
    return s;
}

/// The items as short names, right to left.
std::vector<std::string> names(const std::vector<Item>& items)
{
    std::vector<std::string> out;
    for (const Item& item : items) {
        if (const auto* button = std::get_if<Button>(&item)) {
            const std::string tip = button->tooltip;
            // Cutting at the first colon or bracket drops the state and the key: "Picture:
            // deinterlace, fields, overlays" becomes "Picture". A tooltip with neither is kept
            // whole, since npos takes everything.
            out.push_back(tip.substr(0, tip.find_first_of(":(")));
        } else if (std::holds_alternative<QualityButton>(item)) {
            out.push_back("quality");
        } else {
            // The only alternative left is the audio group; std::get would throw if the variant
            // held something else.
            out.push_back(std::get<AudioGroup>(item).with_volume ? "audio+volume" : "audio");
        }
    }
    // A tooltip such as "Inspector  (Tab)" still ends in two spaces after the cut, so they are
    // trimmed here.
    for (std::string& name : out)
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
    return out;
}

TEST(ControlBar, ShowsOnlyGrantedButtonsInOrderFromTheRight)
{
    using Names = std::vector<std::string>;
    EXPECT_EQ(names(bar_items(playing_state(), all_grants())),
              (Names{"More", "Full screen", "Inspector", "Audio timeline", "Picture", "quality", "SDI output",
                     "Captions", "audio+volume"}));
    // The narrowest bar: only "More".
    EXPECT_EQ(names(bar_items(playing_state(), {})), (Names{"More"}));

    osd::ControlBarGrants some{};
    // Mute without volume gives the audio group in its short form, "audio" instead of
    // "audio+volume".
    some.fullscreen = some.captions = some.mute = true;
    EXPECT_EQ(names(bar_items(playing_state(), some)), (Names{"More", "Full screen", "Captions", "audio"}));

    // No HLS variant list: no quality button, whatever the grant; no player:
    // no audio group at all.
    BarState plain = playing_state();
    // Clearing these optionals takes the items away although all grants are still given: a button
    // needs both its grant and something to act on. The remaining items close up and keep their
    // order.
    plain.quality_label.reset();
    plain.audio.reset();
    EXPECT_EQ(
        names(bar_items(plain, all_grants())),
        (Names{"More", "Full screen", "Inspector", "Audio timeline", "Picture", "SDI output", "Captions"}));

    // The toggle of a panel that the window does not draw is left out,
    // whatever its grant.
    BarState bare = playing_state();
    bare.panels = {.inspector = false, .timeline = true};
    EXPECT_EQ(names(bar_items(bare, all_grants())),
              (Names{"More", "Full screen", "Audio timeline", "Picture", "quality", "SDI output", "Captions",
                     "audio+volume"}));
    bare.panels.timeline = false;
    EXPECT_EQ(names(bar_items(bare, all_grants())),
              (Names{"More", "Full screen", "Picture", "quality", "SDI output", "Captions", "audio+volume"}));
}

TEST(ControlBar, ButtonsShowTheirStateAndNameTheirKey)
{
    BarState s = playing_state();
    s.fullscreen = true;
    s.inspector_shown = true;
    // The indices below follow the order for all grants, from "More" at 0 to the audio group at 8.
    // If an item moved, std::get would throw on the wrong kind or the tooltips would not match.
    // The list is kept in a variable because the references point into it.
    const std::vector<Item> items = bar_items(s, all_grants());
    const auto& more = std::get<Button>(items[0]);
    EXPECT_EQ(more.glyph, icon::dots_three);
    EXPECT_EQ(more.size, 20);
    EXPECT_EQ(more.popup, Popup::MainMenu);

    const auto& full = std::get<Button>(items[1]);
    EXPECT_EQ(full.glyph, icon::corners_in);
    EXPECT_EQ(full.tooltip, "Exit full screen  (F)");
    EXPECT_EQ(full.action, Action{action::ToggleFullscreen{}});
    EXPECT_EQ(full.size, 19);

    const auto& inspector = std::get<Button>(items[2]);
    EXPECT_TRUE(inspector.accented);
    EXPECT_EQ(inspector.tooltip, "Inspector  (Tab)");
    EXPECT_EQ(inspector.action, Action{action::ToggleInspector{}});
    const auto& timeline = std::get<Button>(items[3]);
    EXPECT_FALSE(timeline.accented);
    EXPECT_EQ(timeline.tooltip, "Audio timeline  (W)");
    EXPECT_EQ(timeline.action, Action{action::ToggleTimeline{}});

    const auto& picture = std::get<Button>(items[4]);
    EXPECT_EQ(picture.tooltip, "Picture: deinterlace, fields, overlays");
    EXPECT_EQ(picture.popup, Popup::Picture);
    // This button opens a popup, so its optional action stays empty.
    EXPECT_FALSE(picture.action);

    const auto& quality = std::get<QualityButton>(items[5]);
    EXPECT_EQ(quality.label, "720p");
    EXPECT_EQ(quality.width, 44);
    EXPECT_EQ(quality.tooltip, "Quality: 1280\u00d7720 \u00b7 2.5 Mb/s");

    const auto& sdi = std::get<Button>(items[6]);
    EXPECT_EQ(sdi.glyph, icon::monitor_play);
    EXPECT_EQ(sdi.size, 19);
    EXPECT_EQ(sdi.popup, Popup::Sdi);
    EXPECT_FALSE(sdi.accented);
    // The dot is an optional of its own: with no output running there is none, not one in a
    // neutral colour.
    EXPECT_FALSE(sdi.dot);
    EXPECT_EQ(sdi.tooltip, "SDI output: off  (Ctrl+Shift+S)");

    const auto& captions = std::get<Button>(items[7]);
    EXPECT_TRUE(captions.accented);
    EXPECT_EQ(captions.size, 20);
    EXPECT_EQ(captions.tooltip, "Captions: A \u00b7 CC1  (C)");

    // The same positions are read again with the flags reversed; the glyph and both tooltips must
    // follow the state, while the order stays as it was.
    s.fullscreen = false;
    s.captions_on = false;
    s.caption_label = "Off";
    const std::vector<Item> windowed = bar_items(s, all_grants());
    EXPECT_EQ(std::get<Button>(windowed[1]).glyph, icon::corners_out);
    EXPECT_EQ(std::get<Button>(windowed[1]).tooltip, "Full screen  (F)");
    EXPECT_FALSE(std::get<Button>(windowed[7]).accented);
    EXPECT_EQ(std::get<Button>(windowed[7]).tooltip, "Captions: Off  (C)");
}

TEST(ControlBar, TheSdiButtonShowsTheOutputAndItsTroubleAsADot)
{
    const ui::Color accent = ui::Color::rgb(76, 161, 255);
    const ui::Color red = ui::Color::rgb(235, 80, 70);
    struct Case {
        BarState::Sdi sdi;
        std::string tooltip;
        ui::Color dot;
    };
    // The tooltip joins device and format with two spaces and puts two more before the key, so an
    // empty format leaves four in a row. With both texts empty the output still counts as running,
    // because the optional is set: the button is accented and has a dot. The last flag turns the
    // dot red.
    const Case cases[] = {
        {{"AJA Io 4K", "1080i59.94", false}, "SDI output: AJA Io 4K  1080i59.94  (Ctrl+Shift+S)", accent},
        {{"Blackmagic DeckLink", "", true}, "SDI output: Blackmagic DeckLink    (Ctrl+Shift+S)", red},
        {{"", "", false}, "SDI output:     (Ctrl+Shift+S)", accent},
    };
    for (const Case& c : cases) {
        BarState s = playing_state();
        s.sdi = c.sdi;
        const std::vector<Item> items = bar_items(s, all_grants());
        const auto& sdi = std::get<Button>(items[6]);
        EXPECT_TRUE(sdi.accented) << c.tooltip;
        EXPECT_EQ(sdi.tooltip, c.tooltip);
        // Stops the test before an empty optional is dereferenced on the next line.
        ASSERT_TRUE(sdi.dot) << c.tooltip;
        EXPECT_EQ(*sdi.dot, c.dot) << c.tooltip;
    }
    // No SDI grant: no button, even while output runs.
    BarState s = playing_state();
    s.sdi = BarState::Sdi{"AJA Io 4K", "1080i59.94", true};
    osd::ControlBarGrants grants = all_grants();
    grants.sdi = false;
    // The search goes by glyph, not by position, because without the SDI button the items after it
    // move up and index 6 is "Captions".
    for (const Item& item : bar_items(s, grants)) {
        if (const auto* button = std::get_if<Button>(&item)) {
            EXPECT_NE(button->glyph, icon::monitor_play);
        }
    }
}

TEST(ControlBar, AudioGroupGlyphReadoutAndTooltip)
{
    struct Case {
        float volume;
        bool muted;
        char32_t glyph;
        std::string readout;
        std::string tooltip;
    };
    // The crossed-out speaker appears at zero volume and whenever muted, even at 0.8. Otherwise
    // 0.5 is the first value with the high glyph, and 0.49 still gets the low one. The tooltip
    // follows the mute flag alone, so at zero volume it still offers "Mute".
    const Case cases[] = {
        {0.0f, false, icon::speaker_x, "0%", "Mute  (right-click: programme, meters)  (M)"},
        {0.49f, false, icon::speaker_low, "49%", "Mute  (right-click: programme, meters)  (M)"},
        {0.5f, false, icon::speaker_high, "50%", "Mute  (right-click: programme, meters)  (M)"},
        {0.8f, true, icon::speaker_x, "muted", "Unmute  (right-click: programme, meters)  (M)"},
        {1.0f, false, icon::speaker_high, "100%", "Mute  (right-click: programme, meters)  (M)"},
    };
    for (const Case& c : cases) {
        BarState s = playing_state();
        s.audio = BarState::Audio{c.volume, c.muted};
        const std::vector<Item> items = bar_items(s, all_grants());
        // The list runs from right to left, so the last item is the leftmost one on the bar.
        const auto& group = std::get<AudioGroup>(items.back());
        EXPECT_EQ(group.mute.glyph, c.glyph) << c.volume;
        EXPECT_EQ(group.readout, c.readout) << c.volume;
        EXPECT_EQ(group.mute.tooltip, c.tooltip) << c.volume;
        EXPECT_EQ(group.mute.action, Action{action::ToggleMute{}});
        EXPECT_FALSE(group.mute.accented);
        // Muting does not touch the volume: the muted case still reports 0.8, although its readout
        // says "muted".
        EXPECT_EQ(group.volume, c.volume);
    }
    // Values outside 0 to 1 are clamped before they become a percentage.
    EXPECT_EQ(volume_readout(1.7f, false), "100%");
    EXPECT_EQ(volume_readout(-0.2f, false), "0%");
}

TEST(ControlBar, TheVolumeGrantAddsReadoutAndSliderToTheMuteButton)
{
    osd::ControlBarGrants grants = all_grants();
    grants.volume = false;
    // Mute is still granted, so the group remains and only its volume part goes. The flag is read
    // within the statement, while the temporary list it belongs to still exists.
    EXPECT_FALSE(std::get<AudioGroup>(bar_items(playing_state(), grants).back()).with_volume);
    EXPECT_TRUE(std::get<AudioGroup>(bar_items(playing_state(), all_grants()).back()).with_volume);
}

} // namespace
} // namespace orv::app
