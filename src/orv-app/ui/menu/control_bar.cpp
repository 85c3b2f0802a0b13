// The control bar: its items from the grants and the state of the frame,
// then drawn right to left.

#include "orv-app/ui/menu/control_bar.h"

#include <algorithm>

#include <fmt/format.h>

#include "orv-app/app.h"
#include "orv-app/ui/menu/menu.h"
#include "orv-app/ui/menu/sdi_menu.h"
#include "orv-app/ui/volume.h"
#include "orv-app/ui/widgets.h"
#include "orv-captions/hls/variants.h"
#include "orv-ui/ui.h"

namespace orv::app::control_bar {

namespace {

constexpr float kMoreIconSize = 20;
constexpr float kCaptionsIconSize = 20;
constexpr float kIconSize = 19;
constexpr float kQualityTextSize = 12;
constexpr float kReadoutTextSize = 11;

// The SDI button's status dot: its place from the button's top-right corner.
constexpr float kSdiDotRadius = 3;
// Applied to both axes: with a radius of 3 the dot covers 6 to 12 points in from the top and right
// edges.
constexpr float kSdiDotInset = 9;
constexpr ui::Color kSdiDotTrouble = ui::Color::rgb(235, 80, 70);
constexpr ui::Color kSdiDotRunning = ui::Color::rgb(76, 161, 255);

} // namespace

char32_t speaker_glyph(float volume, bool muted)
{
    using namespace widgets::icon;
    // A volume of exactly 0 shows the crossed speaker even when not muted. At exactly kLowVolume
    // the high speaker appears.
    if (muted || volume == 0)
        return speaker_x;
    return volume < kLowVolume ? speaker_low : speaker_high;
}

std::string volume_readout(float volume, bool muted)
{
    // Muting hides the number but does not change the volume behind it.
    if (muted)
        return "muted";
    return fmt::format("{:.0f}%", std::clamp(volume, 0.0f, 1.0f) * 100);
}

std::string sdi_tooltip(const std::optional<BarState::Sdi>& sdi)
{
    // The key is spelled out in both texts here, not added by widgets::with_key, so a change of
    // the shortcut must be made in both.
    if (!sdi)
        return "SDI output: off  (Ctrl+Shift+S)";
    return fmt::format("SDI output: {}  {}  (Ctrl+Shift+S)", sdi->device_label, sdi->mode_name);
}

namespace {

Button sdi_button(const std::optional<BarState::Sdi>& sdi)
{
    Button button{
        widgets::icon::monitor_play, kIconSize, sdi.has_value(), sdi_tooltip(sdi), std::nullopt, Popup::Sdi};
    // The initialiser above leaves the dot unset, so a button without running output has none.
    if (sdi)
        button.dot = sdi->in_trouble ? kSdiDotTrouble : kSdiDotRunning;
    return button;
}

} // namespace

std::vector<Item> bar_items(const BarState& s, const osd::ControlBarGrants& grants)
{
    using namespace widgets::icon;
    std::vector<Item> items;
    // This item needs no grant, so the list is never empty and its first entry, the rightmost
    // button, is the main menu.
    items.push_back(Button{dots_three, kMoreIconSize, false, "More", std::nullopt, Popup::MainMenu});
    if (grants.fullscreen) {
        // One object serves as both the command and the source of the tooltip's key, so the two
        // cannot drift apart.
        const action::ToggleFullscreen toggle;
        items.push_back(Button{s.fullscreen ? corners_in : corners_out, kIconSize, false,
                               widgets::with_key(s.fullscreen ? "Exit full screen" : "Full screen", toggle),
                               toggle, std::nullopt});
    }
    // Both conditions count: the grant says there is room, the panel flag says the window can show
    // what the button toggles.
    if (grants.inspector && s.panels.inspector)
        items.push_back(Button{sidebar_simple, kIconSize, s.inspector_shown,
                               widgets::with_key("Inspector", action::ToggleInspector{}),
                               action::ToggleInspector{}, std::nullopt});
    if (grants.timeline && s.panels.timeline)
        items.push_back(Button{waveform, kIconSize, s.timeline_shown,
                               widgets::with_key("Audio timeline", action::ToggleTimeline{}),
                               action::ToggleTimeline{}, std::nullopt});
    if (grants.picture)
        items.push_back(Button{sliders_horizontal, kIconSize, s.picture_changed,
                               "Picture: deinterlace, fields, overlays", std::nullopt, Popup::Picture});
    if (grants.quality && s.quality_label)
        items.push_back(QualityButton{*s.quality_label, s.quality_width, "Quality: " + s.variant_label});
    // Present while output is off as well, since its menu is reached through this button.
    if (grants.sdi)
        items.push_back(sdi_button(s.sdi));
    if (grants.captions)
        items.push_back(Button{closed_captioning, kCaptionsIconSize, s.captions_on,
                               "Captions: " + s.caption_label + "  (C)", std::nullopt, Popup::Captions});
    // The mute grant governs the whole group. The volume grant only adds the readout and slider to
    // it, and has no effect when mute is not granted.
    if (grants.mute && s.audio) {
        const bool muted = s.audio->muted;
        const std::string label =
            std::string(muted ? "Unmute" : "Mute") + "  (right-click: programme, meters)";
        // The group's own drawing code reads only the glyph, size and tooltip of this Button and
        // appends ToggleMute itself, because it must also handle the right-click menu. A dot or
        // popup set here would not appear.
        Button mute{speaker_glyph(s.audio->volume, muted),
                    kIconSize,
                    false,
                    widgets::with_key(label, action::ToggleMute{}),
                    action::ToggleMute{},
                    std::nullopt};
        items.push_back(
            AudioGroup{s.audio->volume, grants.volume, volume_readout(s.audio->volume, muted), mute});
    }
    return items;
}

// Copies what the bar needs into plain values, so that bar_items can work without App or Session.
BarState bar_state(const App& app, const Session& session, const std::optional<std::string>& quality_label,
                   float quality_width)
{
    BarState s;
    s.fullscreen = app.fullscreen;
    s.inspector_shown = app.inspector_open;
    s.timeline_shown = app.timeline_open;
    s.panels = menu::kWindowPanels;
    s.picture_changed =
        session.field_view != FieldView::Frame || app.safe_area != 0 || app.center_cut || app.program_outline;
    s.captions_on = session.caption_choice.has_value();
    s.caption_label = session.caption_label(session.caption_choice);
    s.quality_label = quality_label;
    s.quality_width = quality_width;
    // The index of the played variant is checked against the list before use; when it is out of
    // range the label stays empty.
    if (session.hls && session.hls->played < session.hls->master.variants.size())
        s.variant_label = captions::hls::variant_label(session.hls->master.variants[session.hls->played]);
    // The engine's existence decides whether the button shows as running, while the details come
    // from the session's copy of the status. A single late or dropped frame is enough to count as
    // trouble.
    if (app.sdi_engine) {
        const sdi::SdiStatus& status = session.sdi_status;
        s.sdi = BarState::Sdi{status.device_label, status.mode ? status.mode->name : std::string(),
                              status.late_frames + status.dropped_frames != 0 || status.error.has_value()};
    }
    if (session.audio)
        s.audio = BarState::Audio{session.audio->volume(), session.audio->is_muted()};
    return s;
}

namespace {

/// Whether the Audio menu was open in the last frame, and whether a press
/// on the mute button closed it.
struct AudioMenuPress {
    // Written at the end of drawing the audio group and read in the next frame, before it is
    // written again.
    bool open = false;
    // Set by the press and kept until the release, which may come many frames later.
    bool armed = false;
};

// A visitor with one call operator for each alternative of Item; a new alternative does not
// compile until it has one. It holds references alone, so it must not outlive the draw_items call
// that makes it, and its const methods can still append to the lists.
struct DrawItem {
    ui::Ui& area;
    const App& app;
    std::vector<Action>& actions;
    std::vector<ui::Rect>& drawn;

    float popup_width(Popup popup) const
    {
        switch (popup) {
        case Popup::MainMenu: return 230;
        case Popup::Quality: return 250;
        default: return 210;
        }
    }

    // Has no default, unlike popup_width: a new Popup value needs a case here or its menu opens
    // empty.
    void popup_content(ui::Ui& menu_area, Popup popup) const
    {
        switch (popup) {
        case Popup::MainMenu: menu::menu_bar(menu_area, app, actions); break;
        case Popup::Picture: menu::picture_items(menu_area, app, actions); break;
        case Popup::Quality: menu::quality_items(menu_area, app, actions); break;
        case Popup::Sdi: menu::sdi_output_items(menu_area, app, actions); break;
        case Popup::Captions: menu::captions_items(menu_area, app, actions); break;
        }
    }

    /// A menu popup attached to `anchor`, opened and closed by its clicks.
    void attach_popup(const ui::Response& anchor, Popup popup) const
    {
        // The id is made from the enumerator's number, so it is the same in each frame and differs
        // between popups. Two buttons opening the same Popup in one area would share it.
        const ui::Id id = area.make_id(fmt::format("control-bar-popup-{}", static_cast<int>(popup)));
        if (anchor.clicked)
            area.toggle_popup(id);
        // Called in every frame and not just on the click, because an open popup has to be drawn
        // again each time.
        area.popup_below(id, anchor, popup_width(popup),
                         [&](ui::Ui& menu_area) { popup_content(menu_area, popup); });
    }

    /// A press on the mute button while the Audio menu is open first closes
    /// the menu, and the button does not see it; its release over the
    /// button still counts as the click that mutes.
    bool pressed_through_audio_menu(ui::Id audio_menu, const ui::Rect& button) const
    {
        ui::Context& ctx = area.ctx();
        AudioMenuPress& press = ctx.memory().get_or_insert<AudioMenuPress>(audio_menu);
        const ui::InputState& input = ctx.input();
        const bool over = input.pointer.pos && button.contains(*input.pointer.pos);
        // The menu's state from the last frame is used because this very press may already have
        // closed it. A press elsewhere clears the flag, so a later release over the button does
        // not mute.
        if (press.open && input.button_pressed(ui::PointerButton::Primary))
            press.armed = over;
        // A press and release arriving in the same frame pass both tests and still count.
        if (!press.armed || !input.button_released(ui::PointerButton::Primary))
            return false;
        // Cleared wherever the release lands, so one press mutes at most once; releasing away from
        // the button cancels it, as with an ordinary click.
        press.armed = false;
        return over;
    }

    void operator()(const Button& button) const
    {
        const ui::Response response =
            widgets::icon_toggle(area, button.glyph, button.size, button.accented, button.tooltip);
        drawn.push_back(response.rect);
        if (button.dot)
            area.painter().circle_filled(
                {response.rect.max.x - kSdiDotInset, response.rect.min.y + kSdiDotInset}, kSdiDotRadius,
                *button.dot);
        // The action and the popup are tested separately, so a button could carry both; those from
        // bar_items carry one or the other.
        if (button.action && response.clicked)
            actions.push_back(*button.action);
        if (button.popup)
            attach_popup(response, *button.popup);
    }

    void operator()(const QualityButton& quality) const
    {
        ui::Button button;
        button.label = {ui::RichText(quality.label).with_font(ui::FontId::proportional(kQualityTextSize))};
        // The width comes from the caller and is not measured here, so the button takes the room
        // that was planned for it. The height matches the icon buttons beside it.
        button.min_size = {quality.width, widgets::kIconToggleMinSize.y};
        const ui::Response response = area.button(button);
        drawn.push_back(response.rect);
        response.on_hover_text(quality.tooltip);
        attach_popup(response, Popup::Quality);
    }

    void operator()(const AudioGroup& group) const
    {
        // The region fills from the right, so this space falls between the group and the button to
        // its right.
        area.add_space(kAudioGroupSpace);
        if (group.with_volume) {
            // A box of fixed size keeps the slider and the mute button in place while the text
            // changes between "5%", "100%" and "muted".
            const ui::Response readout = area.allocate_exact_size(kReadoutSize, ui::Sense::Hover);
            area.painter().text(readout.rect.center(), ui::Align2::center_center(), group.readout,
                                ui::FontId::monospace(kReadoutTextSize), kReadoutColour);
            drawn.push_back(readout.rect);
            // The slider moves a local copy. The player is changed later by the queued SetVolume,
            // and the bar shows the result once its state is read again.
            float volume = group.volume;
            const ui::Response slider =
                widgets::volume_slider(area, volume, kVolumeSliderWidth, kVolumeTrack);
            drawn.push_back(slider.rect);
            if (slider.changed)
                actions.push_back(action::SetVolume{volume});
        }
        const Button& mute = group.mute;
        const ui::Response response = widgets::icon_toggle(area, mute.glyph, mute.size, false, mute.tooltip);
        drawn.push_back(response.rect);
        const ui::Id audio_menu = area.make_id("control-bar-audio-menu");
        // Evaluated in its own statement on purpose: inside the condition below, a normal click
        // would skip the call and leave the press armed.
        const bool through_menu = pressed_through_audio_menu(audio_menu, response.rect);
        // Both signs of a click share one condition, so if they occur together a single ToggleMute
        // is queued; two would cancel each other.
        if (response.clicked || through_menu)
            actions.push_back(action::ToggleMute{});
        // The Audio menu opens by a right-click beside the button and stays
        // until a row is chosen or a click lands elsewhere; a primary click
        // on the button closes it as it mutes (the menu never covers the
        // button).
        if (response.secondary_clicked && !area.is_popup_open(audio_menu))
            area.toggle_popup(audio_menu);
        area.popup_below(audio_menu, response, 210,
                         [&](ui::Ui& menu_area) { menu::audio_items(menu_area, app, actions); });
        // Recorded after the popup has been handled, so that an opening or closing in this frame
        // is included for the next one.
        area.ctx().memory().get_or_insert<AudioMenuPress>(audio_menu).open = area.is_popup_open(audio_menu);
    }
};

} // namespace

void show(ui::Ui& area, const App& app, std::vector<Action>& actions, const Session& session,
          const osd::ControlBarGrants& grants, const std::optional<std::string>& quality_label,
          float quality_width)
{
    draw_items(area, app, actions, bar_items(bar_state(app, session, quality_label, quality_width), grants));
}

std::vector<ui::Rect> draw_items(ui::Ui& area, const App& app, std::vector<Action>& actions,
                                 const std::vector<Item>& items)
{
    // Only the horizontal gap is replaced, and it stays in force for whatever is added to this
    // area afterwards.
    area.set_item_spacing({kGap, area.item_spacing().y});
    std::vector<ui::Rect> drawn;
    // The visitor appends to `drawn` by reference, so the rectangles end up in the order of the
    // items, from the right edge leftwards.
    const DrawItem draw{area, app, actions, drawn};
    for (const Item& item : items)
        std::visit(draw, item);
    return drawn;
}

} // namespace orv::app::control_bar
