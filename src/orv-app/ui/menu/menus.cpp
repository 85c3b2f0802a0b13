// What each menu lists, built from plain state. The tables below read top
// to bottom as the menus appear on screen.

#include <utility>

#include "orv-app/actions.h"
#include "orv-app/ui/menu/glyphs.h"
#include "orv-app/ui/menu/menu.h"

namespace orv::app::menu {

namespace {

// Builds the description of each menu from small state records, without drawing anything or
// applying a command. The builders for captions, picture, audio and quality start from an empty
// menu of fixed width and return it as it is when there is no suitable media; otherwise they
// append rows in screen order. Rows made by `command` look up their own key text, while check rows
// compare a state value with the value their action carries. `main_menu` ties the menus together
// by content functions, so a submenu's description is made only when that function is called.
constexpr float kMainMenuWidth = 230;
constexpr float kControllerMenuWidth = 240;
constexpr float kFeatureMenuWidth = 210;
constexpr float kQualityMenuWidth = 250;
constexpr float kCaptionListHeight = 360;

/// Marks a caption choice that holds captions.
constexpr std::string_view kHasCaptionsMark = "  \u2022";

/// "Deinterlace  (D)": a heading that names the key cycling its rows.
Heading heading_with_key(std::string_view text, const Action& cycling)
{
    std::string line(text);
    // A command without a key leaves the heading bare, with no empty brackets after it.
    if (auto key = actions::shortcut_text(cycling))
        line += "  (" + std::string(*key) + ")";
    return Heading{std::move(line)};
}

// Holds the width but no entries, so a popup opened without media still has its usual width.
Menu empty_menu(float min_width)
{
    return Menu{min_width, {}};
}

} // namespace

ActionRow command(char32_t icon, std::string label, Action action, bool enabled)
{
    // Looked up before `action` is moved into the row, since a moved-from action could yield the
    // wrong key. The result is a view, not a copy, so the text behind it must outlive the row.
    auto key = actions::shortcut_text(action);
    return ActionRow{icon, std::move(label), std::move(action), key, enabled};
}

// ---------------------------------------------------------------------------
// Playback

Menu playback_menu(bool playing)
{
    using namespace glyph;
    // Forward before backward within each size of step.
    return Menu{0,
                {
                    command(playing ? pause : play, playing ? "Pause" : "Play", action::PlayPause{}),
                    command(caret_right, "Next frame", action::Step{1}),
                    command(caret_left, "Previous frame", action::Step{-1}),
                    command(caret_right, "Forward 10 frames", action::Step{10}),
                    command(caret_left, "Back 10 frames", action::Step{-10}),
                    command(skip_forward, "Forward 1 second", action::Skip{1}),
                    command(skip_back, "Back 1 second", action::Skip{-1}),
                    command(skip_forward, "Forward 10 seconds", action::Skip{10}),
                    command(skip_back, "Back 10 seconds", action::Skip{-10}),
                    Separator{},
                    command(play, "Slow forward (\u00bd\u00d7, \u00bc\u00d7)", action::Slow{1}),
                    command(play, "Slow backward (\u00bd\u00d7, \u00bc\u00d7)", action::Slow{-1}),
                    Separator{},
                    command(skip_back, "First frame", action::First{}),
                    command(skip_forward, "Last frame", action::Last{}),
                    command(caret_right, "Go to timecode\u2026", action::GoToTimecode{}),
                }};
}

// ---------------------------------------------------------------------------
// Captions

std::vector<Entry> caption_choice_rows(const CaptionsState& state)
{
    // Keeps the order of `state.options` and copies each label, because the mark is added to the
    // copy and the state stays unchanged.
    std::vector<Entry> rows;
    for (const CaptionOption& option : state.options) {
        std::string label = option.label;
        if (option.choice && option.has_captions)
            label += kHasCaptionsMark;
        // Compares two optionals, and two empty ones are equal: with `current` empty, the Off row
        // gets the check. If `current` matches no option, no row is checked. The action carries
        // the same choice that was compared, so choosing Off sends an empty choice.
        rows.push_back(
            CheckRow{option.choice == state.current, std::move(label), action::SelectCaption{option.choice}});
    }
    return rows;
}

Menu captions_menu(const CaptionsState& state)
{
    using namespace glyph;
    Menu menu = empty_menu(kFeatureMenuWidth);
    if (!state.media_open)
        return menu;

    // Only the choices scroll. The commands are added after the list, not in it, so they stay in
    // view however many choices there are.
    menu.entries.push_back(ScrollList{"caption-choices", kCaptionListHeight, caption_choice_rows(state)});
    menu.entries.push_back(Separator{});
    menu.entries.push_back(command(subtitles, "Next channel", action::CycleCaption{}));
    menu.entries.push_back(command(file_plus, "Load captions\u2026", action::AddCaptionFiles{}));
    menu.entries.push_back(command(export_, "Export captions\u2026", action::OpenExport{}));
    menu.entries.push_back(command(file_video, "Embed captions into video\u2026", action::OpenEmbed{}));
    // Tab 1 is "Captions" in `inspector_tab_menu`; the number must follow that order if the tabs
    // are rearranged.
    if (state.panels.inspector)
        menu.entries.push_back(command(subtitles, "Caption tracks\u2026", action::ShowInspectorTab{1}));
    return menu;
}

// ---------------------------------------------------------------------------
// Picture

uint8_t shown_deinterlace(std::optional<media::DeinterlaceMode> remembered, media::DeinterlaceMode decoder)
{
    // The cast passes on the enumerator's own number, so it relies on `DeinterlaceMode` being
    // numbered as `action::SetDeinterlace` is: 0 off, 1 auto, 2 on.
    if (remembered)
        return static_cast<uint8_t>(*remembered);
    // The decoder's mode is mapped case by case, so a mode other than Off and On still ends on the
    // "Auto" row.
    switch (decoder) {
    case media::DeinterlaceMode::Off: return 0;
    case media::DeinterlaceMode::On: return 2;
    default: return 1;
    }
}

Menu picture_menu(const PictureState& s)
{
    Menu menu = empty_menu(kFeatureMenuWidth);
    if (!s.media_open)
        return menu;

    // Takes the mode once and uses it for both the check and the action, so a row cannot show one
    // mode and set another. With `s.deinterlace` at 2, "On (every frame)" is checked, and choosing
    // "Auto (flagged frames)" queues `SetDeinterlace{1}`. The two helpers below work the same way.
    auto deinterlace = [&](uint8_t mode, std::string label) {
        return CheckRow{s.deinterlace == mode, std::move(label), action::SetDeinterlace{mode}};
    };
    auto field_view = [&](uint8_t view, std::string label) {
        return CheckRow{s.field_view == view, std::move(label), action::SetFieldView{view}};
    };
    auto safe_area = [&](uint8_t style, std::string label) {
        return CheckRow{s.safe_area == style, std::move(label), action::SetSafeArea{style}};
    };
    // The first three groups each behave as a set of exclusive choices, since a single number
    // decides which row is checked; a number that no row carries leaves its group without a check.
    // The last two rows are separate toggles with a flag each. The whole list replaces the empty
    // one made above.
    menu.entries = {
        heading_with_key("Deinterlace", action::CycleDeinterlace{}),
        deinterlace(1, "Auto (flagged frames)"),
        deinterlace(2, "On (every frame)"),
        deinterlace(0, "Off (weave)"),
        Separator{},
        heading_with_key("Field view", action::CycleFieldView{}),
        field_view(0, "Frame"),
        field_view(1, "Fields (field step)"),
        field_view(2, "Top field only"),
        field_view(3, "Bottom field only"),
        Separator{},
        Heading{"Overlays"},
        safe_area(0, "Off"),
        safe_area(1, "SMPTE ST 2046-1 (93% / 90%)"),
        safe_area(2, "Legacy (90% / 80%)"),
        CheckRow{s.center_cut, "4:3 centre cut", action::ToggleCenterCut{}},
        CheckRow{s.program_outline, "Program", action::ToggleOutline{}},
    };
    return menu;
}

// ---------------------------------------------------------------------------
// Audio

Menu audio_menu(const AudioState& s)
{
    using namespace glyph;
    Menu menu = empty_menu(kFeatureMenuWidth);
    if (!s.media_open)
        return menu;

    // The row names what choosing it does; without a player there is
    // nothing to mute.
    const bool unmute = s.has_player && s.muted;
    // Without a player the row reads "Mute" and is disabled, even when `s.muted` is set.
    menu.entries.push_back(command(unmute ? speaker_high : speaker_x, unmute ? "Unmute" : "Mute",
                                   action::ToggleMute{}, s.has_player));
    menu.entries.push_back(CheckRow{s.scrub_audio, "Scrub audio", action::ToggleScrubAudio{}});
    menu.entries.push_back(Separator{});
    menu.entries.push_back(Heading{"Programme"});
    // The index is both what is compared with `selected` and what the action carries, so
    // `programmes` must keep the order in which the audio choices are numbered. With two
    // programmes and `selected` at 1, the second row is checked and the first queues
    // `SelectAudio{0}`.
    for (size_t i = 0; i < s.programmes.size(); ++i)
        menu.entries.push_back(CheckRow{i == s.selected, s.programmes[i], action::SelectAudio{i}});
    menu.entries.push_back(Separator{});
    if (s.panels.inspector)
        menu.entries.push_back(command(waveform, "Meters, mute and solo\u2026", action::ShowInspectorTab{2}));
    if (s.panels.timeline)
        menu.entries.push_back(command(waveform, "Audio timeline", action::ToggleTimeline{}));
    // The dropout commands do not depend on a panel, so they are listed even when the rows around
    // them are left out.
    menu.entries.push_back(command(caret_left, "Previous dropout", action::Dropout{-1}));
    menu.entries.push_back(command(caret_right, "Next dropout", action::Dropout{1}));
    if (s.panels.inspector)
        menu.entries.push_back(command(chart_line, "Loudness\u2026", action::ShowInspectorTab{3}));
    return menu;
}

// ---------------------------------------------------------------------------
// Quality

CaptionBadge variant_caption_status(const std::optional<captions::hls::VariantScan>& scan)
{
    using captions::hls::VariantScan;
    using Look = CaptionBadge::Look;
    // Shared by two cases: a variant with no scan state yet, and a scan state that is none of the
    // three results tested below.
    const CaptionBadge checking{"\u2026", Look::Weak, "Checking for captions"};
    if (!scan)
        return checking;
    // `get_if` gives null for any other alternative, so each test falls through to the next. At
    // most one can match, and their order does not affect the badge.
    if (const auto* found = std::get_if<VariantScan::Captions>(&scan->value))
        return {"CC", Look::Accent, "Captions: " + found->carriage};
    if (std::holds_alternative<VariantScan::NoCaptions>(scan->value))
        return {"no CC", Look::Weak, "No 608/708 captions in this variant"};
    // The message becomes the hover text as it stands, while the badge itself stays the short
    // "error".
    if (const auto* failed = std::get_if<VariantScan::Failed>(&scan->value))
        return {"error", Look::Weak, failed->message};
    return checking;
}

Menu quality_menu(const QualityState& s)
{
    Menu menu = empty_menu(kQualityMenuWidth);
    // Media from any source but an HLS master playlist also ends here, not only the case of no
    // media.
    if (!s.hls)
        return menu;

    menu.entries.push_back(Heading{"Quality"});
    for (size_t i = 0; i < s.variants.size(); ++i) {
        const VariantOption& v = s.variants[i];
        // The position in `variants` doubles as the number in the action, so no variant may be
        // skipped here. One that cannot be played is still listed, with its `problem` passed on
        // for drawing. With `played` at 1 of three variants, the second row has the check and
        // choosing the third queues `SelectVariant{2}`.
        menu.entries.push_back(VariantRow{i == s.played, v.label, variant_caption_status(v.scan), v.problem,
                                          action::SelectVariant{i}});
    }
    // The separator belongs to the row after it, so both are left out together and the menu does
    // not end in a line.
    if (s.panels.inspector) {
        menu.entries.push_back(Separator{});
        menu.entries.push_back(
            command(glyph::info, "Variants and captions\u2026", action::ShowInspectorTab{0}));
    }
    return menu;
}

// ---------------------------------------------------------------------------
// Panels and theme

Menu theme_menu(uint8_t theme)
{
    // `action::SetTheme` values: 0 dark, 1 light, 2 follow the system.
    return Menu{0,
                {
                    CheckRow{theme == 2, "Follow system", action::SetTheme{2}},
                    CheckRow{theme == 0, "Dark", action::SetTheme{0}},
                    CheckRow{theme == 1, "Light", action::SetTheme{1}},
                }};
}

Menu controller_menu(const ControllerMenuState& state)
{
    // The check follows `running`, the state of the reader, and the mapping row stays enabled when
    // the reader is stopped.
    return Menu{
        kControllerMenuWidth,
        {
            Heading{state.status},
            CheckRow{state.running, "Use a Contour ShuttlePRO / ShuttleXpress", action::ToggleController{}},
            Separator{},
            command(glyph::keyboard, "Button mapping\u2026", action::ToggleControllerWindow{}),
        }};
}

Menu inspector_tab_menu()
{
    using namespace glyph;
    // The keys are the Alt+digit keys of the tabs, MediaInfo's included
    // (its first key elsewhere is Ctrl+I).
    auto tab = [](uint8_t index, char32_t icon, std::string label, std::string_view key) {
        // Built directly instead of through `command`, so the key text is the one given here and
        // does not follow a change to the command's shortcut. The index is the number that other
        // menus pass to `ShowInspectorTab`: 3 opens "Loudness" from the Audio menu as well.
        return ActionRow{icon, std::move(label), action::ShowInspectorTab{index}, key, true};
    };
    return Menu{0,
                {
                    tab(0, info, "Overview", "Alt+1"),
                    tab(1, closed_captioning, "Captions", "Alt+2"),
                    tab(2, waveform, "Audio", "Alt+3"),
                    tab(3, chart_line, "Loudness", "Alt+4"),
                    tab(4, file_video, "MediaInfo", "Alt+5"),
                }};
}

Submenu panels_entry(bool media_open)
{
    // The lambda captures nothing, so the entry can be copied and opened later without depending
    // on any state.
    return Submenu{glyph::sidebar_simple, "Panels", media_open, [] { return inspector_tab_menu(); }};
}

// ---------------------------------------------------------------------------
// The main menu

std::vector<Submenu> feature_submenus(bool media_open, const MainMenuContents& c)
{
    using namespace glyph;
    // Copies the content functions out of `c`, so the entries stay usable after the contents
    // record is gone. The one flag enables or disables all of them together.
    return {
        Submenu{play, "Playback", media_open, c.playback},
        Submenu{closed_captioning, "Captions", media_open, c.captions},
        Submenu{film_strip, "Quality", media_open, c.quality},
        Submenu{sliders_horizontal, "Picture", media_open, c.picture},
        Submenu{speaker_high, "Audio", media_open, c.audio},
    };
}

Menu main_menu(const MainMenuState& s, const MainMenuContents& contents)
{
    using namespace glyph;
    const bool media = s.media_open;
    Menu menu = empty_menu(kMainMenuWidth);
    // Refers to the entries inside `menu`, so what is pushed through it is part of the menu
    // returned at the end.
    auto& e = menu.entries;

    // Leaves out the last argument and so is enabled without media, unlike the four commands after
    // it.
    e.push_back(command(folder_open, "Open\u2026", action::Open{}));
    e.push_back(command(file_plus, "Load captions\u2026", action::AddCaptionFiles{}, media));
    e.push_back(command(export_, "Export captions\u2026", action::OpenExport{}, media));
    e.push_back(command(file_video, "Embed captions into video\u2026", action::OpenEmbed{}, media));
    e.push_back(command(x, "Close", action::CloseMedia{}, media));
    e.push_back(Separator{});
    // The returned vector lives until the loop ends, and nothing else uses it, so its entries can
    // be moved into the menu instead of copied.
    for (Submenu& submenu : feature_submenus(media, contents))
        e.push_back(std::move(submenu));
    // This submenu and the controller's can be opened without media, so they are added here and
    // not in `feature_submenus`.
    e.push_back(Submenu{monitor_play, "SDI output", true, contents.sdi});
    e.push_back(Submenu{keyboard, "Shuttle controller", true, contents.controller});
    e.push_back(Separator{});
    // The label names what choosing the row does: while the inspector is shown it reads "Hide
    // inspector". The action is the same toggle either way.
    if (s.panels.inspector)
        e.push_back(command(sidebar_simple, s.inspector_shown ? "Hide inspector" : "Show inspector",
                            action::ToggleInspector{}, media));
    if (s.panels.timeline)
        e.push_back(command(waveform, s.timeline_shown ? "Hide audio timeline" : "Show audio timeline",
                            action::ToggleTimeline{}, media));
    // Tests the inspector a second time because the timeline row has its place between the toggle
    // and these two rows.
    if (s.panels.inspector) {
        e.push_back(panels_entry(media));
        // Tab 4 is the one that `inspector_tab_menu` lists as "MediaInfo".
        e.push_back(command(info, "Properties", action::ShowInspectorTab{4}, media));
    }
    // Icon and label both follow `s.fullscreen`, so they change together. The row does not depend
    // on media.
    e.push_back(command(s.fullscreen ? corners_in : corners_out,
                        s.fullscreen ? "Exit full screen" : "Full screen", action::ToggleFullscreen{}));
    e.push_back(Submenu{circle_half, "Theme", true, contents.theme});
    e.push_back(command(keyboard, "Keyboard shortcuts", action::ToggleShortcuts{}));
    e.push_back(Separator{});
    e.push_back(command(info, "About Orvane", action::ShowAbout{}));
    e.push_back(Separator{});
    e.push_back(command(sign_out, "Quit", action::Quit{}));
    return menu;
}

} // namespace orv::app::menu
