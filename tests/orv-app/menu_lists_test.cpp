// What each menu lists for a given state, and the action each row appends.

#include <gtest/gtest.h>

#include "menu_support.h"
#include "orv-app/ui/menu/glyphs.h"

namespace orv::app {
namespace {

using test::action_of;
using test::describe;
using test::find_entry;
using Lines = std::vector<std::string>;

/// Submenu contents that name themselves, so that a test sees which
/// content each entry opens.
menu::MainMenuContents named_contents()
{
    // Builds a content callback whose menu holds a single heading. The inner lambda copies `name`,
    // so the callback stays usable after `named` has returned and its argument is gone.
    auto named = [](std::string name) { return [name] { return menu::Menu{0, {menu::Heading{name}}}; }; };
    // The callbacks are matched to the entries by position, so this order must follow the members
    // of MainMenuContents. "sDI output" is spelled that way because the submenu test lowers only
    // the first letter of a label: "SDI output" becomes "sDI output".
    return {
        named("playback"), named("captions"),           named("quality"),   named("picture"), named("audio"),
        named("theme"),    named("shuttle controller"), named("sDI output")};
}

// A default state stands for no media, with both panels available but hidden. The rows that need
// media stay listed and are disabled instead of being dropped, so the menu keeps its shape when a
// file is opened or closed.
TEST(MainMenu, WithoutMediaOnlyTheFileAndWindowCommandsAreEnabled)
{
    const menu::Menu m = menu::main_menu({}, named_contents());
    EXPECT_EQ(m.min_width, 230);
    // In the described lines "~" marks a disabled row, ">" a submenu, "---" a separator, and the
    // brackets hold the shortcut. Comparing the whole list also fixes the order, which the tests
    // below rely on when they pick lines by index.
    EXPECT_EQ(describe(m), (Lines{
                               "Open\u2026  [Ctrl+O]",
                               "~Load captions\u2026  [Ctrl+Shift+O]",
                               "~Export captions\u2026",
                               "~Embed captions into video\u2026",
                               "~Close",
                               "---",
                               "~> Playback",
                               "~> Captions",
                               "~> Quality",
                               "~> Picture",
                               "~> Audio",
                               "> SDI output",
                               "> Shuttle controller",
                               "---",
                               "~Show inspector  [Tab]",
                               "~Show audio timeline  [W]",
                               "~> Panels",
                               "~Properties  [Ctrl+I]",
                               "Full screen  [F]",
                               "> Theme",
                               "Keyboard shortcuts  [?]",
                               "---",
                               "About Orvane",
                               "---",
                               "Quit",
                           }));
}

// The rows that switch something are worded after the result of choosing them, so a panel that is
// shown offers "Hide" and a full-screen window offers "Exit full screen".
TEST(MainMenu, LabelsNameWhatChoosingDoes)
{
    // All four flags are set: media is open, both panels are shown and the window is full screen.
    // The panel availability is left at its default, so no row drops out and the indices match the
    // full list of the test above.
    menu::MainMenuState state{true, true, true, true};
    const menu::Menu m = menu::main_menu(state, named_contents());
    const Lines lines = describe(m);
    // Index 1 is the second row of the menu. The "~" it had without media is gone, as it is from
    // the Playback and Panels entries at 6 and 16.
    EXPECT_EQ(lines[1], "Load captions\u2026  [Ctrl+Shift+O]");
    EXPECT_EQ(lines[6], "> Playback");
    EXPECT_EQ(lines[14], "Hide inspector  [Tab]");
    EXPECT_EQ(lines[15], "Hide audio timeline  [W]");
    EXPECT_EQ(lines[16], "> Panels");
    EXPECT_EQ(lines[18], "Exit full screen  [F]");
    // The icon changes along with the label: corners pointing in while full screen, corners
    // pointing out for a windowed start.
    EXPECT_EQ(find_entry<menu::ActionRow>(m, "Exit full screen")->icon, widgets::icon::corners_in);
    const menu::Menu windowed = menu::main_menu({}, named_contents());
    EXPECT_EQ(find_entry<menu::ActionRow>(windowed, "Full screen")->icon, widgets::icon::corners_out);
}

TEST(MainMenu, EachRowAppendsItsCommand)
{
    // Media is open here, so that the rows that depend on it are enabled; the panels are hidden,
    // hence the "Show" labels in the table.
    const menu::Menu m = menu::main_menu({true, false, false, false}, named_contents());
    // These twelve are the rows of the full menu that are neither separators nor submenus. The
    // labels are given without their shortcuts. "Properties" goes to inspector tab 4, counted from
    // zero, which is the tab that the tab menu calls "MediaInfo" and binds to Alt+5.
    const std::vector<std::pair<std::string, Action>> expected = {
        {"Open\u2026", action::Open{}},
        {"Load captions\u2026", action::AddCaptionFiles{}},
        {"Export captions\u2026", action::OpenExport{}},
        {"Embed captions into video\u2026", action::OpenEmbed{}},
        {"Close", action::CloseMedia{}},
        {"Show inspector", action::ToggleInspector{}},
        {"Show audio timeline", action::ToggleTimeline{}},
        {"Properties", action::ShowInspectorTab{4}},
        {"Full screen", action::ToggleFullscreen{}},
        {"Keyboard shortcuts", action::ToggleShortcuts{}},
        {"About Orvane", action::ShowAbout{}},
        {"Quit", action::Quit{}},
    };
    for (const auto& [label, action] : expected)
        EXPECT_EQ(action_of(m, label), action) << label;
}

// Each entry's callback is run and its heading compared with the entry's own label, so two
// contents swapped between entries would show up here even though the menu itself looked right.
TEST(MainMenu, SubmenusOpenTheirOwnContents)
{
    const menu::Menu m = menu::main_menu({true, false, false, false}, named_contents());
    // The eight entries filled from MainMenuContents. "Panels" is handled apart below, because it
    // has no callback among the named contents.
    const std::vector<std::pair<std::string, char32_t>> submenus = {
        {"Playback", widgets::icon::play},
        {"Captions", widgets::icon::closed_captioning},
        {"Quality", menu::glyph::film_strip},
        {"Picture", widgets::icon::sliders_horizontal},
        {"Audio", widgets::icon::speaker_high},
        {"Theme", menu::glyph::circle_half},
        {"Shuttle controller", menu::glyph::keyboard},
        {"SDI output", widgets::icon::monitor_play},
    };
    for (const auto& [label, icon] : submenus) {
        const auto* entry = find_entry<menu::Submenu>(m, label);
        // An assertion that ends the test, since the pointer is dereferenced in the lines that
        // follow.
        ASSERT_NE(entry, nullptr) << label;
        EXPECT_EQ(entry->icon, icon) << label;
        std::string lower = label;
        // Plain ASCII arithmetic, which holds because every label in the table starts with a
        // capital: 'P' - 'A' + 'a' gives 'p', so "Playback" turns into the "playback" used by
        // named_contents().
        lower[0] = char(lower[0] - 'A' + 'a');
        // The content is built when the callback is called, and a lone heading is described as "#
        // " and its text.
        EXPECT_EQ(describe(entry->content()), Lines{"# " + lower}) << label;
    }
    const auto* panels = find_entry<menu::Submenu>(m, "Panels");
    ASSERT_NE(panels, nullptr);
    // The menu supplies this content itself. Five lines is one for each inspector tab, as in the
    // tab menu tested at the end.
    EXPECT_EQ(describe(panels->content()).size(), 5u);
}

TEST(MenusWithoutPanels, LeaveOutEveryRowThatOnlyShowsAMissingPanel)
{
    // Without the inspector and the audio timeline, nothing offered would
    // only show one of them: the toggles, the Panels submenu, "Properties"
    // and the ways into the inspector's tabs go; everything else stays.
    const menu::Panels none{.inspector = false, .timeline = false};
    // The fifth member says which panels exist at all, as opposed to the flags before it, which
    // say whether they are shown. A panel that is hidden keeps its rows; one that does not exist
    // loses them.
    menu::MainMenuState main{true, false, false, false, none};
    // Four rows fewer than the full menu: 25 lines become 21. The separator before "Full screen"
    // stays because rows still follow it.
    EXPECT_EQ(describe(menu::main_menu(main, named_contents())), (Lines{
                                                                     "Open\u2026  [Ctrl+O]",
                                                                     "Load captions\u2026  [Ctrl+Shift+O]",
                                                                     "Export captions\u2026",
                                                                     "Embed captions into video\u2026",
                                                                     "Close",
                                                                     "---",
                                                                     "> Playback",
                                                                     "> Captions",
                                                                     "> Quality",
                                                                     "> Picture",
                                                                     "> Audio",
                                                                     "> SDI output",
                                                                     "> Shuttle controller",
                                                                     "---",
                                                                     "Full screen  [F]",
                                                                     "> Theme",
                                                                     "Keyboard shortcuts  [?]",
                                                                     "---",
                                                                     "About Orvane",
                                                                     "---",
                                                                     "Quit",
                                                                 }));
    // The timeline alone: its toggle comes back, the inspector's rows stay out.
    main.panels.timeline = true;
    // The menu has to be built again, as the change to `main` does not reach one built earlier.
    // `none` is a separate constant and still has both panels off for the menus checked further
    // down.
    const menu::Menu with_timeline = menu::main_menu(main, named_contents());
    // The timeline toggle is at 14 here, not at 15 as in the full menu, because the inspector
    // toggle that came before it is left out.
    EXPECT_EQ(describe(with_timeline)[14], "Show audio timeline  [W]");
    // The Panels submenu leads to the inspector's tabs, so the timeline being available does not
    // bring it back.
    EXPECT_EQ(find_entry<menu::Submenu>(with_timeline, "Panels"), nullptr);
    // The 21 lines without panels and the one timeline toggle.
    EXPECT_EQ(describe(with_timeline).size(), 22u);

    menu::CaptionsState captions{true, {{std::nullopt, "Off", false}}, std::nullopt, none};
    EXPECT_EQ(describe(menu::captions_menu(captions)).back(), "Embed captions into video\u2026");

    menu::AudioState audio;
    audio.media_open = true;
    audio.has_player = true;
    audio.panels = none;
    const Lines audio_lines = describe(menu::audio_menu(audio));
    EXPECT_EQ(Lines(audio_lines.end() - 3, audio_lines.end()),
              (Lines{"---", "Previous dropout", "Next dropout"}));

    // The Quality menu ends with its last variant: no separator is left hanging.
    menu::QualityState quality;
    quality.hls = true;
    quality.variants = {{"1280\u00d7720", std::nullopt, std::nullopt}};
    quality.panels = none;
    // `played` is left at its default and the first variant is marked with "(o)". It has no scan
    // result yet, so its badge is the ellipsis.
    EXPECT_EQ(describe(menu::quality_menu(quality)),
              (Lines{"# Quality", "(o) 1280\u00d7720  \u00b7  \u2026"}));
}

TEST(PlaybackMenu, PlayOrPauseThenStepsForwardFirst)
{
    // The argument tells whether the media is playing. In each pair the forward row comes before
    // the backward one, and the steps grow from one frame to ten seconds.
    EXPECT_EQ(describe(menu::playback_menu(false)),
              (Lines{
                  "Play  [Space]",
                  "Next frame  [\u2192]",
                  "Previous frame  [\u2190]",
                  "Forward 10 frames  [Shift+\u2192]",
                  "Back 10 frames  [Shift+\u2190]",
                  "Forward 1 second  [Ctrl+\u2192]",
                  "Back 1 second  [Ctrl+\u2190]",
                  "Forward 10 seconds  [Ctrl+Shift+\u2192]",
                  "Back 10 seconds  [Ctrl+Shift+\u2190]",
                  "---",
                  "Slow forward (\u00bd\u00d7, \u00bc\u00d7)  [Shift+L]",
                  "Slow backward (\u00bd\u00d7, \u00bc\u00d7)  [Shift+J]",
                  "---",
                  "First frame  [Home]",
                  "Last frame  [End]",
                  "Go to timecode\u2026  [Ctrl+G]",
              }));
    const menu::Menu playing = menu::playback_menu(true);
    const auto* pause = find_entry<menu::ActionRow>(playing, "Pause");
    ASSERT_NE(pause, nullptr);
    EXPECT_EQ(pause->icon, widgets::icon::pause);
    // Play and pause share one toggling command; the playing state changes just the label and the
    // icon.
    EXPECT_EQ(pause->action, Action{action::PlayPause{}});
    const menu::Menu paused = menu::playback_menu(false);
    EXPECT_EQ(find_entry<menu::ActionRow>(paused, "Play")->icon, widgets::icon::play);
    // Skip counts seconds and Step counts frames, and the sign gives the direction: -10 is ten
    // seconds back, while Step{10} is ten frames forward.
    EXPECT_EQ(action_of(playing, "Back 10 seconds"), Action{action::Skip{-10}});
    EXPECT_EQ(action_of(playing, "Forward 10 frames"), Action{action::Step{10}});
    EXPECT_EQ(action_of(playing, "Slow backward (\u00bd\u00d7, \u00bc\u00d7)"), Action{action::Slow{-1}});
}

TEST(CaptionsMenu, ChoicesInAScrollListWithTheirMarksAndTheCurrentChecked)
{
    // The 608 channel is counted from zero, so CC1 is 0 and CC2 is 1. The last number tells the
    // caption sources apart: 0 for the rows labelled A, 1 for those labelled B.
    const CaptionChoice cc1{CaptionChoice::Cea608, 0, 0};
    const CaptionChoice cc2{CaptionChoice::Cea608, 1, 0};
    const CaptionChoice file_cc1{CaptionChoice::Cea608, 0, 1};
    menu::CaptionsState state{true,
                              {
                                  {std::nullopt, "Off", false},
                                  {cc1, "A \u00b7 CC1", true},
                                  {cc2, "A \u00b7 CC2", false},
                                  {file_cc1, "B \u00b7 CC1", true},
                              },
                              file_cc1};
    const menu::Menu m = menu::captions_menu(state);
    EXPECT_EQ(m.min_width, 210);
    // A scroll list is described between braces with its rows indented. The bullet marks the
    // channels in which captions were found, whether or not they are the selected ones. The
    // commands stand outside the braces and so do not scroll with the choices.
    EXPECT_EQ(describe(m), (Lines{
                               "{",
                               "  [ ] Off",
                               "  [ ] A \u00b7 CC1  \u2022",
                               "  [ ] A \u00b7 CC2",
                               "  [x] B \u00b7 CC1  \u2022",
                               "}",
                               "---",
                               "Next channel  [C]",
                               "Load captions\u2026  [Ctrl+Shift+O]",
                               "Export captions\u2026",
                               "Embed captions into video\u2026",
                               "Caption tracks\u2026  [Alt+2]",
                           }));
    // Checked first, because std::get throws when the variant holds another type of entry.
    ASSERT_TRUE(std::holds_alternative<menu::ScrollList>(m.entries.front()));
    EXPECT_EQ(std::get<menu::ScrollList>(m.entries.front()).max_height, 360);
    EXPECT_EQ(action_of(m, "Off"), Action{action::SelectCaption{std::nullopt}});
    EXPECT_EQ(action_of(m, "A \u00b7 CC2"), Action{action::SelectCaption{cc2}});
    // The bullet is part of the row's label, unlike a shortcut, so it has to be included in the
    // lookup.
    EXPECT_EQ(action_of(m, "B \u00b7 CC1  \u2022"), Action{action::SelectCaption{file_cc1}});
    EXPECT_EQ(action_of(m, "Caption tracks\u2026"), Action{action::ShowInspectorTab{1}});

    // Off never carries the mark; it is checked only while captions are off,
    // and a current choice that is not offered checks nothing.
    state.options[0].has_captions = true;
    state.current = std::nullopt;
    EXPECT_EQ(describe(menu::captions_menu(state))[1], "  [x] Off");
    // A 708 service that is not among the four options. "Off" must not be checked in its place,
    // since captions are still on.
    state.current = CaptionChoice{CaptionChoice::Cea708, 3, 0};
    for (const std::string& line : describe(menu::captions_menu(state)))
        EXPECT_EQ(line.find("[x]"), std::string::npos) << line;
}

// An empty menu still carries its minimum width, so each feature menu is checked for both. Three
// of them depend on `media_open`; the quality menu is filled when `hls` is set, which the default
// state leaves false.
TEST(FeatureMenus, AreEmptyButForTheirWidthWithoutMedia)
{
    EXPECT_TRUE(menu::captions_menu({}).entries.empty());
    EXPECT_TRUE(menu::picture_menu({}).entries.empty());
    EXPECT_TRUE(menu::audio_menu({}).entries.empty());
    EXPECT_TRUE(menu::quality_menu({}).entries.empty());
    EXPECT_EQ(menu::captions_menu({}).min_width, 210);
    EXPECT_EQ(menu::picture_menu({}).min_width, 210);
    EXPECT_EQ(menu::audio_menu({}).min_width, 210);
    EXPECT_EQ(menu::quality_menu({}).min_width, 250);
}

TEST(PictureMenu, ChecksFollowTheShownModeViewAndGuides)
{
    menu::PictureState state;
    state.media_open = true;
    // The shown modes are numbered 0 for off, 1 for auto and 2 for on, while the rows run auto,
    // on, off. The value is therefore not the position of the row: 2 checks the second one.
    state.deinterlace = 2;
    state.field_view = 1;
    // 0 is no safe area, 1 the SMPTE one and 2 the legacy one, and one of the three is checked.
    // The centre cut and the program outline are switches of their own, which is why two rows
    // under "Overlays" can be checked at once.
    state.safe_area = 2;
    state.program_outline = true;
    const menu::Menu m = menu::picture_menu(state);
    EXPECT_EQ(describe(m), (Lines{
                               "# Deinterlace  (D)",
                               "[ ] Auto (flagged frames)",
                               "[x] On (every frame)",
                               "[ ] Off (weave)",
                               "---",
                               "# Field view  (I)",
                               "[ ] Frame",
                               "[x] Fields (field step)",
                               "[ ] Top field only",
                               "[ ] Bottom field only",
                               "---",
                               "# Overlays",
                               "[ ] Off",
                               "[ ] SMPTE ST 2046-1 (93% / 90%)",
                               "[x] Legacy (90% / 80%)",
                               "[ ] 4:3 centre cut",
                               "[x] Program",
                           }));
    // The setting rows carry the value to set, so choosing one twice gives the same result; the
    // centre cut and outline rows below carry no value and toggle.
    EXPECT_EQ(action_of(m, "Auto (flagged frames)"), Action{action::SetDeinterlace{1}});
    EXPECT_EQ(action_of(m, "Off (weave)"), Action{action::SetDeinterlace{0}});
    EXPECT_EQ(action_of(m, "Bottom field only"), Action{action::SetFieldView{3}});
    // "Off" has to find the overlay row, not "Off (weave)", which comes earlier in the menu.
    EXPECT_EQ(action_of(m, "Off"), Action{action::SetSafeArea{0}});
    EXPECT_EQ(action_of(m, "SMPTE ST 2046-1 (93% / 90%)"), Action{action::SetSafeArea{1}});
    EXPECT_EQ(action_of(m, "4:3 centre cut"), Action{action::ToggleCenterCut{}});
    EXPECT_EQ(action_of(m, "Program"), Action{action::ToggleOutline{}});
}

TEST(PictureMenu, ShowsTheRememberedModeInFieldViewElseTheDecodersAsOffOnOrAuto)
{
    using media::DeinterlaceMode;
    // `remembered` is the mode kept while field view is on, and is empty otherwise. When it has a
    // value it wins over what the decoder reports.
    struct Case {
        std::optional<DeinterlaceMode> remembered;
        DeinterlaceMode decoder;
        uint8_t shown;
    };
    // The results use the numbering of the picture menu: 0 off, 1 auto, 2 on. The last case feeds
    // a value outside the named modes, which is shown as auto.
    const Case cases[] = {
        {DeinterlaceMode::On, DeinterlaceMode::Off, 2}, // field view on: the decoder is forced off
        {DeinterlaceMode::Off, DeinterlaceMode::Off, 0},
        {std::nullopt, DeinterlaceMode::Off, 0},
        {std::nullopt, DeinterlaceMode::On, 2},
        {std::nullopt, DeinterlaceMode::Auto, 1},
        {std::nullopt, static_cast<DeinterlaceMode>(7), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(menu::shown_deinterlace(c.remembered, c.decoder), c.shown) << int(c.decoder);
}

TEST(AudioMenu, MuteRowFollowsThePlayerAndProgrammesAreRadioChoices)
{
    menu::AudioState state;
    state.media_open = true;
    state.has_player = true;
    state.scrub_audio = true;
    state.programmes = {"Track 1 (stereo)", "Track 2 (5.1)"};
    // Programmes are counted from zero, so 1 checks "Track 2 (5.1)", and choosing the first row
    // appends SelectAudio{0}.
    state.selected = 1;
    const menu::Menu m = menu::audio_menu(state);
    EXPECT_EQ(describe(m), (Lines{
                               "Mute  [M]",
                               "[x] Scrub audio",
                               "---",
                               "# Programme",
                               "[ ] Track 1 (stereo)",
                               "[x] Track 2 (5.1)",
                               "---",
                               "Meters, mute and solo\u2026  [Alt+3]",
                               "Audio timeline  [W]",
                               "Previous dropout",
                               "Next dropout",
                               "Loudness\u2026  [Alt+4]",
                           }));
    // The icon shows what choosing the row leads to, not the present state: a crossed speaker on
    // "Mute", a sounding one on "Unmute".
    EXPECT_EQ(find_entry<menu::ActionRow>(m, "Mute")->icon, widgets::icon::speaker_x);
    EXPECT_EQ(action_of(m, "Mute"), Action{action::ToggleMute{}});
    EXPECT_EQ(action_of(m, "Scrub audio"), Action{action::ToggleScrubAudio{}});
    EXPECT_EQ(action_of(m, "Track 1 (stereo)"), Action{action::SelectAudio{0}});
    EXPECT_EQ(action_of(m, "Meters, mute and solo\u2026"), Action{action::ShowInspectorTab{2}});
    // The sign is the direction of the search: -1 goes to the previous dropout, 1 to the next.
    EXPECT_EQ(action_of(m, "Previous dropout"), Action{action::Dropout{-1}});
    EXPECT_EQ(action_of(m, "Next dropout"), Action{action::Dropout{1}});
    EXPECT_EQ(action_of(m, "Loudness\u2026"), Action{action::ShowInspectorTab{3}});

    state.muted = true;
    const menu::Menu muted = menu::audio_menu(state);
    const auto* unmute = find_entry<menu::ActionRow>(muted, "Unmute");
    ASSERT_NE(unmute, nullptr);
    EXPECT_EQ(unmute->icon, widgets::icon::speaker_high);

    // No player: "Mute" disabled, the rest usable; a selection outside the
    // list checks nothing, and no programmes leave the heading alone.
    state = {true, false, false, false, {"Track 1"}, 4};
    // The assignment above replaced the whole state, so the mute and scrub flags set earlier no
    // longer apply. Selection 4 lies beyond the single programme.
    const Lines lines = describe(menu::audio_menu(state));
    EXPECT_EQ(lines[0], "~Mute  [M]");
    EXPECT_EQ(lines[1], "[ ] Scrub audio");
    EXPECT_EQ(lines[4], "[ ] Track 1");
    state.programmes.clear();
    const Lines empty = describe(menu::audio_menu(state));
    // The heading is still at 3, after the mute row, the scrub row and a separator. With no
    // programmes the next separator follows it directly at 4.
    EXPECT_EQ(empty[3], "# Programme");
    EXPECT_EQ(empty[4], "---");
}

TEST(QualityMenu, VariantsWithTheirBadgesAndTheOnePlayedChecked)
{
    using captions::hls::VariantScan;
    menu::QualityState state;
    state.hls = true;
    state.played = 1;
    state.variants = {
        {"1280\u00d7720 \u00b7 2.5 Mb/s", std::nullopt,
         VariantScan{VariantScan::Captions{"H.264 SEI (A/53)"}}},
        {"640\u00d7360 \u00b7 800 kb/s", std::nullopt, VariantScan{VariantScan::NoCaptions{}}},
        {"low", std::string("a URL, not played"), VariantScan{VariantScan::Failed{"not a local file"}}},
        {"audio", std::nullopt, std::nullopt},
    };
    const menu::Menu m = menu::quality_menu(state);
    // "low" has both a problem, for which its row is disabled, and a failed scan, which gives the
    // "error" badge. "audio" has no scan result at all and can still be chosen.
    EXPECT_EQ(describe(m), (Lines{
                               "# Quality",
                               "( ) 1280\u00d7720 \u00b7 2.5 Mb/s  \u00b7  CC",
                               "(o) 640\u00d7360 \u00b7 800 kb/s  \u00b7  no CC",
                               "~( ) low  \u00b7  error",
                               "( ) audio  \u00b7  \u2026",
                               "---",
                               "Variants and captions\u2026  [Alt+1]",
                           }));
    // A variant is looked up by its label alone; the badge after the second dot is kept in a field
    // of its own.
    const auto* first = find_entry<menu::VariantRow>(m, "1280\u00d7720 \u00b7 2.5 Mb/s");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->badge.hover, "Captions: H.264 SEI (A/53)");
    EXPECT_EQ(first->badge.look, menu::CaptionBadge::Look::Accent);
    // The reason a variant cannot be played is kept apart from the scan's failure text, "not a
    // local file", which belongs to the badge.
    EXPECT_EQ(find_entry<menu::VariantRow>(m, "low")->problem, "a URL, not played");
    EXPECT_EQ(action_of(m, "640\u00d7360 \u00b7 800 kb/s"), Action{action::SelectVariant{1}});
    // The index is the place in the full list, with the disabled "low" counted, so the fourth
    // variant gives 3.
    EXPECT_EQ(action_of(m, "audio"), Action{action::SelectVariant{3}});
    EXPECT_EQ(action_of(m, "Variants and captions\u2026"), Action{action::ShowInspectorTab{0}});
}

TEST(QualityMenu, BadgeOfEachScanState)
{
    using captions::hls::VariantScan;
    using Look = menu::CaptionBadge::Look;
    // Each badge is its text, its look and its hover text. Found captions alone get the accent. A
    // failed scan passes its own message on as the hover text, and waiting, scanning and no result
    // yet all look the same.
    const std::vector<std::pair<std::optional<VariantScan>, menu::CaptionBadge>> cases = {
        {VariantScan{VariantScan::Captions{"MPEG-2 user data"}},
         {"CC", Look::Accent, "Captions: MPEG-2 user data"}},
        {VariantScan{VariantScan::NoCaptions{}},
         {"no CC", Look::Weak, "No 608/708 captions in this variant"}},
        {VariantScan{VariantScan::Failed{"segment 3 is missing"}},
         {"error", Look::Weak, "segment 3 is missing"}},
        {VariantScan{VariantScan::Waiting{}}, {"\u2026", Look::Weak, "Checking for captions"}},
        {VariantScan{VariantScan::Scanning{}}, {"\u2026", Look::Weak, "Checking for captions"}},
        {std::nullopt, {"\u2026", Look::Weak, "Checking for captions"}},
    };
    for (const auto& [scan, badge] : cases)
        EXPECT_EQ(menu::variant_caption_status(scan), badge) << badge.text;
}

TEST(PanelsAndTheme, TabRowsCarryTheirAltKeysAndThemeRowsCheckOne)
{
    const menu::Menu tabs = menu::inspector_tab_menu();
    EXPECT_EQ(describe(tabs), (Lines{
                                  "Overview  [Alt+1]",
                                  "Captions  [Alt+2]",
                                  "Audio  [Alt+3]",
                                  "Loudness  [Alt+4]",
                                  "MediaInfo  [Alt+5]",
                              }));
    // Tabs are numbered from zero and their keys from one, so tab 0 is Alt+1 and tab 4 is Alt+5.
    // The other menus use the same numbers for their ways into the inspector.
    for (uint8_t tab = 0; tab < 5; ++tab)
        EXPECT_EQ(std::get<menu::ActionRow>(tabs.entries[tab]).action, Action{action::ShowInspectorTab{tab}});
    // The argument decides whether the entry is enabled; the main menu passes a disabled one when
    // no media is open.
    EXPECT_FALSE(menu::panels_entry(false).enabled);
    EXPECT_TRUE(menu::panels_entry(true).enabled);
    EXPECT_EQ(menu::panels_entry(true).icon, widgets::icon::sidebar_simple);

    // The theme numbers do not follow the rows: "Follow system" is listed first but is 2, while
    // "Dark" is 0 and "Light" is 1. All three are tried, so a check placed by row position would
    // be caught.
    EXPECT_EQ(describe(menu::theme_menu(2)), (Lines{"[x] Follow system", "[ ] Dark", "[ ] Light"}));
    EXPECT_EQ(describe(menu::theme_menu(0)), (Lines{"[ ] Follow system", "[x] Dark", "[ ] Light"}));
    EXPECT_EQ(describe(menu::theme_menu(1)), (Lines{"[ ] Follow system", "[ ] Dark", "[x] Light"}));
    const menu::Menu themes = menu::theme_menu(0);
    EXPECT_EQ(action_of(themes, "Follow system"), Action{action::SetTheme{2}});
    EXPECT_EQ(action_of(themes, "Dark"), Action{action::SetTheme{0}});
    EXPECT_EQ(action_of(themes, "Light"), Action{action::SetTheme{1}});
}

} // namespace
} // namespace orv::app
