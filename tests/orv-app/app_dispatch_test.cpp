// The dispatcher: what each action does to the App and its session, and the
// exact status text it leaves, with and without an open file.

#include <gtest/gtest.h>

#include "app_support.h"
#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "orv-app/app/frame_logic.h"
#include "orv-ui/texture.h"

namespace orv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sends actions to an App through handle_action and checks what they leave behind: status text,
// settings, preferences, the session's target and playback, and the requests the fake shell
// recorded. Three fixtures set the starting point: no file, a silent counter clip and a clip with
// sound; the last two skip their tests when ffmpeg is not found. In each fixture the shell and the
// output are declared before the App, so they are built first and destroyed last. A status stays
// until it is replaced or reset, so tests clear it before checking that an action sets none.
class AppWithoutMedia : public testing::Test {
protected:
    test::FakeShell shell;
    test::PulledOutput output;
    std::unique_ptr<App> app = test::make_app(shell, output);
};

TEST_F(AppWithoutMedia, ViewActionsStillWorkWhilePlaybackActionsAreIgnored)
{
    // Without a session this is dropped silently, unlike the export and embed commands below,
    // which tell the operator why nothing opened.
    app->handle_action(action::PlayPause{});
    EXPECT_FALSE(app->status);

    for (const Action& action : {Action(action::OpenExport{}), Action(action::OpenEmbed{})}) {
        // Both commands leave the same text, so without this reset the second pass could succeed
        // on the status of the first.
        app->status.reset();
        app->handle_action(action);
        EXPECT_EQ(test::status_text(*app), "Open a file first");
        EXPECT_FALSE(app->export_window.open || app->embed_window.open);
    }

    app->handle_action(action::ToggleCenterCut{});
    EXPECT_TRUE(app->center_cut);
    EXPECT_EQ(test::status_text(*app), "4:3 centre cut on");
    app->handle_action(action::ToggleCenterCut{});
    EXPECT_EQ(test::status_text(*app), "4:3 centre cut off");
    app->handle_action(action::ToggleOutline{});
    EXPECT_TRUE(app->program_outline);
    EXPECT_EQ(test::status_text(*app), "Program outline on");

    // Without media the caption dialog is not even shown.
    const bool inspector = app->inspector_open;
    app->inspector_open = !inspector;
    app->handle_action(action::AddCaptionFiles{});
    EXPECT_TRUE(shell.dialogs.empty());
    EXPECT_EQ(app->inspector_open, !inspector);
}

TEST_F(AppWithoutMedia, EveryActionStampsActivityAndTheNewestStatusWins)
{
    // Moves the fake clock on after the App was built, so a stamp taken during construction cannot
    // pass for the one this action must set.
    shell.advance(5s);
    app->handle_action(action::ShowAbout{});
    EXPECT_TRUE(app->show_about);
    EXPECT_EQ(app->last_activity, shell.clock);

    // The toggles are 10 ms apart, so both the text and the time show that the second status
    // replaced the first instead of waiting behind it.
    app->handle_action(action::ToggleOutline{});
    shell.advance(10ms);
    app->handle_action(action::ToggleOutline{});
    ASSERT_TRUE(app->status);
    EXPECT_EQ(app->status->text, "Program outline off");
    EXPECT_EQ(app->status->set_at, shell.clock);
}

TEST_F(AppWithoutMedia, SafeAreaCyclesThroughTheThreeStylesBackToOff)
{
    const std::pair<uint8_t, std::string_view> expected[] = {
        {1, "Safe area: SMPTE ST 2046-1 (93% / 90%)"},
        {2, "Safe area: Legacy (90% / 80%)"},
        {0, "Safe area: Off"},
    };
    // Each pass goes on from the style the last one left: 0 to 1, 1 to 2, and 2 back to 0.
    for (const auto& [style, text] : expected) {
        app->handle_action(action::CycleSafeArea{});
        EXPECT_EQ(app->safe_area, style);
        EXPECT_EQ(test::status_text(*app), text);
    }
    app->safe_area = 9; // not a style: the cycle starts over
    // The restart lands on 0, which is off, and not on the first visible style.
    app->handle_action(action::CycleSafeArea{});
    EXPECT_EQ(app->safe_area, 0);
}

TEST_F(AppWithoutMedia, EscapeClosesOneThingAtATimeInItsOrder)
{
    app->handle_action(action::ToggleFullscreen{});
    EXPECT_TRUE(app->fullscreen);
    EXPECT_EQ(shell.fullscreen_requests, std::vector<bool>{true});
    app->handle_action(action::ToggleShortcuts{});
    app->export_window.open = true;
    app->embed_window.open = true;

    // Fullscreen was switched on first but is left last, so Escape follows a fixed order and not
    // the order of opening: shortcuts, export, embed, then fullscreen.
    app->handle_action(action::Escape{});
    EXPECT_FALSE(app->show_shortcuts);
    EXPECT_TRUE(app->export_window.open && app->embed_window.open && app->fullscreen);
    app->handle_action(action::Escape{});
    EXPECT_FALSE(app->export_window.open);
    EXPECT_TRUE(app->embed_window.open);
    app->handle_action(action::Escape{});
    EXPECT_FALSE(app->embed_window.open);
    EXPECT_TRUE(app->fullscreen);
    app->handle_action(action::Escape{});
    EXPECT_FALSE(app->fullscreen);
    EXPECT_EQ(shell.fullscreen_requests, (std::vector<bool>{true, false}));
    // With nothing left to close, Escape must not send the shell another fullscreen request.
    app->handle_action(action::Escape{});
    EXPECT_EQ(shell.fullscreen_requests.size(), 2u);
}

TEST_F(AppWithoutMedia, WindowCommandsGoToTheShell)
{
    app->handle_action(action::Minimize{});
    EXPECT_EQ(shell.minimized, 1);
    // Pairs of the state the shell reports and the state expected after the toggle. When the shell
    // cannot tell, the window counts as not maximized and gets maximized.
    for (const auto& [reported, after] :
         {std::pair{std::optional<bool>(false), true}, {true, false}, {std::nullopt, true}}) {
        shell.maximized_state = reported;
        app->handle_action(action::ToggleMaximize{});
        EXPECT_EQ(shell.maximized_state, after);
    }
    app->handle_action(action::SetTheme{1});
    EXPECT_EQ(app->theme, 1);
    EXPECT_EQ(shell.theme, ui::ThemePreference::Light);
    EXPECT_FALSE(app->status);
    app->handle_action(action::Quit{});
    EXPECT_TRUE(shell.closed);
}

TEST_F(AppWithoutMedia, SdiAndControllerSettingsReachThePreferences)
{
    app->handle_action(action::ToggleSdi{});
    EXPECT_EQ(test::status_text(*app), "No Blackmagic or AJA SDI output found");
    EXPECT_FALSE(app->sdi_engine);

    // These toggles work without an SDI engine, because they change settings. Captions and
    // timecode start on, so the first toggle switches them off; both burn-in settings start off.
    app->handle_action(action::ToggleSdiCaptions{});
    EXPECT_FALSE(app->sdi_options.captions);
    EXPECT_FALSE(app->prefs.sdi_captions);
    EXPECT_EQ(test::status_text(*app), "SDI captions off");
    app->handle_action(action::ToggleSdiTimecode{});
    EXPECT_FALSE(app->prefs.sdi_timecode);
    EXPECT_EQ(test::status_text(*app), "SDI timecode off");

    app->handle_action(action::ToggleSdiBurnCaptions{});
    EXPECT_TRUE(app->prefs.sdi_burn_captions);
    EXPECT_EQ(test::status_text(*app), "Captions burned into SDI");
    app->handle_action(action::ToggleSdiBurnCaptions{});
    EXPECT_EQ(test::status_text(*app), "SDI caption burn-in off");
    app->handle_action(action::ToggleSdiBurnGuides{});
    EXPECT_EQ(test::status_text(*app), "Safe areas burned into SDI");
    app->handle_action(action::ToggleSdiBurnGuides{});
    EXPECT_EQ(test::status_text(*app), "SDI safe-area burn-in off");

    // Cleared once here so that the check after both mode changes proves neither of them left a
    // status.
    app->status.reset();
    // The preference holds the code as text, one character per byte from the highest: 0x48 is H,
    // 0x70 is p, 0x32 is 2 and 0x35 is 5.
    app->handle_action(action::SetSdiMode{1, 0x48703235}); // "Hp25"
    EXPECT_EQ(app->prefs.sdi_mode, "Hp25");
    EXPECT_EQ(app->sdi_options.mode_code, 0x48703235u);
    // A first value of 0 selects the automatic mode, and the code passed beside it does not reach
    // the preference.
    app->handle_action(action::SetSdiMode{0, 0x48703235});
    EXPECT_EQ(app->prefs.sdi_mode, "auto");
    EXPECT_FALSE(app->status);

    // The message gives the device number in hexadecimal, so 42 reads 0x2a. A failed selection
    // must leave the SDI preference off.
    app->handle_action(action::SelectSdiDevice{42});
    EXPECT_EQ(test::status_text(*app), "SDI output: no SDI device 0x2a");
    EXPECT_FALSE(app->prefs.sdi_on);

    // The toggles below expect the controller to be on at the start, so this stops the test if the
    // default differs.
    ASSERT_TRUE(app->prefs.controller_enabled);
    app->handle_action(action::ToggleController{});
    EXPECT_FALSE(app->prefs.controller_enabled);
    EXPECT_EQ(test::status_text(*app), "Shuttle controller off");
    app->handle_action(action::ToggleController{});
    EXPECT_EQ(test::status_text(*app), "Shuttle controller on");
}

TEST_F(AppWithoutMedia, OpenShowsTheMediaDialogAndOpensTheChosenFile)
{
    // No answer is queued in the fake shell, so this dialog ends as a cancelled one; the later
    // Open gets the queued path.
    app->handle_action(action::Open{});
    ASSERT_EQ(shell.dialogs.size(), 1u);
    // Refers into the shell's list of dialogs, so it is read before the second Open adds another
    // entry, which may move the first.
    const ui::OpenFileDialog& dialog = shell.dialogs[0];
    EXPECT_FALSE(dialog.multiple);
    ASSERT_EQ(dialog.filters.size(), 2u);
    EXPECT_EQ(dialog.filters[0].name, "Media");
    EXPECT_EQ(dialog.filters[0].extensions,
              (std::vector<std::string>{"mxf", "mov", "mp4", "m4v", "ts", "m2ts", "mts", "mpg", "mpeg", "m2v",
                                        "m3u8"}));
    EXPECT_EQ(dialog.filters[1].name, "All files");
    EXPECT_EQ(dialog.filters[1].extensions, std::vector<std::string>{"*"});
    EXPECT_FALSE(app->media_error); // cancelled: nothing happens

    shell.answers.push_back({"/no/such/dir/clip.mov"});
    app->handle_action(action::Open{});
    ASSERT_TRUE(app->media_error);
    EXPECT_TRUE(app->media_error->starts_with("/no/such/dir/clip.mov: ")) << *app->media_error;
}

/// A 100-frame 25 fps counter clip starting at 01:00:00:00.
class AppWithClip : public testing::Test {
protected:
    // Runs once before the tests of this fixture, so they share one clip and must not change it.
    // Without ffmpeg the path stays empty, which SetUp takes as the sign to skip.
    static void SetUpTestSuite()
    {
        if (!lum::platform::find_program("ffmpeg"))
            return;
        dir_ = orv::test::temp_dir();
        clip_ = test::make_counter_clip(dir_, {.frames = 100, .timecode = "01:00:00:00"});
    }

    void SetUp() override
    {
        // Must come before the App is made, because an empty path would give the tests no session
        // to work on.
        if (clip_.empty())
            GTEST_SKIP() << "ffmpeg is not installed or could not make the clip";
        app = test::make_app(shell, output, nullptr, clip_);
        ASSERT_TRUE(app->session) << app->media_error.value_or("");
        ASSERT_TRUE(test::settle(*app, 0));
        // Clears whatever opening the clip reported, so a status seen in a test comes from an
        // action of that test.
        app->status.reset();
    }

    // Dereferences the session, so it must not be called once CloseMedia has dropped it.
    Session& s() { return *app->session; }

    // Static because GoogleTest builds a new fixture object for each test, while the clip must
    // outlive them all.
    static inline fs::path dir_;
    static inline fs::path clip_;
    test::FakeShell shell;
    test::PulledOutput output;
    std::unique_ptr<App> app;
};

TEST_F(AppWithClip, SkipReportsItsSignAndMovesBySeconds)
{
    // The status shows the requested skip even though the target cannot go below frame 0. Its sign
    // is the true minus character, not a hyphen.
    app->handle_action(action::Skip{-10});
    EXPECT_EQ(test::status_text(*app), "\u221210 s");
    EXPECT_EQ(s().target, 0u);
    app->handle_action(action::Skip{1});
    EXPECT_EQ(test::status_text(*app), "+1 s");
    // One second at 25 fps is 25 frames, counted from frame 0.
    EXPECT_EQ(s().target, 25u);
}

TEST_F(AppWithClip, GoToFrameReportsTheTimecodeAndPrefillsTheTimecodeField)
{
    // Starts playback first, so the check below shows that going to a frame pauses it.
    app->handle_action(action::PlayPause{});
    app->handle_action(action::GoToFrame{30});
    EXPECT_FALSE(s().playing());
    EXPECT_EQ(s().target, 30u);
    // Frame 30 at 25 fps is 1 second and 5 frames, added to the clip's start of 01:00:00:00.
    EXPECT_EQ(test::status_text(*app), "Go to 01:00:01:05");
    app->handle_action(action::GoToTimecode{});
    EXPECT_EQ(shell.timecode_entry, "01:00:01:05");
}

TEST_F(AppWithClip, FirstAndLastPauseAndSeek)
{
    s().last_frame.reset(); // the end is not known yet
    app->handle_action(action::Last{});
    EXPECT_EQ(s().target, 0u);
    // Frames count from 0, so the last of 100 is 99.
    s().last_frame = 99;
    app->handle_action(action::PlayPause{});
    app->handle_action(action::Last{});
    EXPECT_FALSE(s().playing());
    EXPECT_EQ(s().target, 99u);
    app->handle_action(action::First{});
    EXPECT_EQ(s().target, 0u);
}

TEST_F(AppWithClip, ShuttleAndSlowMotionReportOnlyWhatChanged)
{
    // Reverse playback cannot start at frame 0, so the status gives the reason instead of a speed
    // label. Slow motion follows the same rule.
    app->handle_action(action::Shuttle{-1});
    EXPECT_EQ(test::status_text(*app), "At the first frame");
    app->handle_action(action::Slow{-1});
    EXPECT_EQ(test::status_text(*app), "At the first frame");

    app->handle_action(action::Shuttle{3});
    EXPECT_TRUE(s().playing());
    EXPECT_EQ(test::status_text(*app), "\u25b6 1\u00d7");
    app->status.reset();
    app->handle_action(action::Shuttle{3}); // already at that speed
    EXPECT_FALSE(app->status);
    // Speed 0 pauses without a status, so the one cleared above must still be empty.
    app->handle_action(action::Shuttle{0});
    EXPECT_FALSE(s().playing());
    EXPECT_FALSE(app->status);

    // Slow motion starts at half speed, and asking again in the same direction halves it to a
    // quarter.
    app->handle_action(action::Slow{1});
    EXPECT_EQ(test::status_text(*app), "\u25b6 \u00bd\u00d7");
    app->handle_action(action::Slow{1});
    EXPECT_EQ(test::status_text(*app), "\u25b6 \u00bc\u00d7");

    // Stops playback before the target is placed by hand on the last frame, from where forward
    // playback must be refused.
    app->handle_action(action::Shuttle{0});
    s().last_frame = 99;
    s().target = 99;
    app->handle_action(action::Shuttle{2});
    EXPECT_EQ(test::status_text(*app), "At the last frame");
    EXPECT_FALSE(s().playing());
}

TEST_F(AppWithClip, CycleCaptionFromOffPicksTheEntryAfterOff)
{
    s().caption_choice.reset();
    app->handle_action(action::CycleCaption{});
    ASSERT_TRUE(s().caption_choice);
    EXPECT_EQ(*s().caption_choice, (CaptionChoice{CaptionChoice::Cea608, 0, 0}));
    // Records that the operator made this choice and not the program.
    EXPECT_TRUE(s().choice_set_by_user);
    EXPECT_EQ(test::status_text(*app), "Captions: A \u00b7 CC1");
    app->handle_action(action::CycleCaption{});
    EXPECT_EQ(test::status_text(*app), "Captions: A \u00b7 CC2");

    // A choice that is not listed (a track never added) goes to the entry
    // after Off too.
    s().caption_choice = CaptionChoice{CaptionChoice::Text, 0, 7};
    app->handle_action(action::CycleCaption{});
    EXPECT_EQ(*s().caption_choice, (CaptionChoice{CaptionChoice::Cea608, 0, 0}));

    // An empty choice is Off itself, so it can be selected directly as well as reached by cycling.
    app->handle_action(action::SelectCaption{std::nullopt});
    EXPECT_FALSE(s().caption_choice);
    EXPECT_EQ(test::status_text(*app), "Captions: Off");
}

TEST_F(AppWithClip, AScrubDragBegunDuringPlaybackResumesItOnRelease)
{
    app->handle_action(action::ScrubEnd{}); // no drag: nothing
    EXPECT_FALSE(s().playing());

    app->handle_action(action::PlayPause{});
    app->handle_action(action::ScrubStart{40});
    EXPECT_FALSE(s().playing());
    // The second value remembers that playback was running when the drag began. Moves change only
    // the frame and must keep it, or the release would not resume.
    EXPECT_EQ(app->scrub, (ScrubDrag{40, true}));
    app->handle_action(action::ScrubMove{60});
    EXPECT_EQ(app->scrub, (ScrubDrag{60, true}));
    app->handle_action(action::ScrubEnd{});
    EXPECT_FALSE(app->scrub);
    // Stops the test if playback did not resume, because the next line dereferences the play
    // anchor, which must sit at the released frame 60.
    ASSERT_TRUE(s().playing());
    EXPECT_EQ(s().play_anchor->frame, 60u);

    // Pauses the resumed playback, so the next drag begins at rest and its release only leaves the
    // target at frame 10.
    app->handle_action(action::PlayPause{});
    app->handle_action(action::ScrubStart{10});
    EXPECT_EQ(app->scrub, (ScrubDrag{10, false}));
    app->handle_action(action::ScrubEnd{});
    EXPECT_FALSE(s().playing());
    EXPECT_EQ(s().target, 10u);
}

TEST_F(AppWithClip, PictureSettingsCycleWithTheirNames)
{
    const std::string_view deinterlace[] = {"Deinterlace: On (every frame)", "Deinterlace: Off (weave)",
                                            "Deinterlace: Auto (flagged frames)"};
    // Three steps end on Auto, which shows that the cycle has three modes and that a new session
    // starts on Auto.
    for (std::string_view text : deinterlace) {
        app->handle_action(action::CycleDeinterlace{});
        EXPECT_EQ(test::status_text(*app), text);
    }
    const std::string_view views[] = {"Fields (field step)", "Top field only", "Bottom field only", "Frame"};
    for (std::string_view text : views) {
        app->handle_action(action::CycleFieldView{});
        EXPECT_EQ(test::status_text(*app), text);
    }
    // The numbers follow the cycle order: 0 is the whole frame, 1 the field step, 2 the top field
    // and 3 the bottom field.
    app->handle_action(action::SetFieldView{2});
    EXPECT_EQ(s().field_view, FieldView::Top);
    // In field view deinterlacing is only remembered: the cycle goes on from
    // the remembered mode.
    app->handle_action(action::CycleDeinterlace{});
    EXPECT_EQ(test::status_text(*app), "Deinterlace: On (every frame)");
    // The status names the remembered mode, while the player itself stays at Off as long as single
    // fields are shown.
    EXPECT_EQ(s().player.deinterlace_mode(), media::DeinterlaceMode::Off);
}

TEST_F(AppWithClip, NavigationThatFindsNothingSaysSo)
{
    app->handle_action(action::Dropout{1});
    EXPECT_EQ(test::status_text(*app), "No dropouts found");
    // With no caption choice, cue navigation reports that captions are off instead of saying that
    // no cue was found.
    s().caption_choice.reset();
    app->handle_action(action::Cue{1});
    EXPECT_EQ(test::status_text(*app), "Captions are off");
    app->handle_action(action::SelectVariant{1});
    EXPECT_EQ(test::status_text(*app), "not an HLS playlist");
    app->handle_action(action::ToggleScrubAudio{});
    EXPECT_EQ(test::status_text(*app), "Scrub audio off");
}

TEST_F(AppWithClip, CueNavigationOverACaptionFile)
{
    const fs::path srt = dir_ / "cues.srt";
    ASSERT_TRUE(lum::platform::write_file_atomic(
        srt, std::string_view(
                 "1\n00:00:01,000 --> 00:00:02,000\nONE\n\n2\n00:00:03,000 --> 00:00:04,000\nTWO\n")));
    shell.answers.push_back({srt});
    // Closed beforehand, so the check below shows that adding a file opens the inspector.
    app->inspector_open = false;
    app->handle_action(action::AddCaptionFiles{});
    ASSERT_EQ(shell.dialogs.size(), 1u);
    EXPECT_TRUE(shell.dialogs[0].multiple);
    EXPECT_EQ(shell.dialogs[0].filters[0].name, "Caption files");
    EXPECT_EQ(shell.dialogs[0].filters[0].extensions,
              (std::vector<std::string>{"scc",  "mcc",  "stl", "cap",    "asc",   "890", "cip", "pac", "fpc",
                                        "cin",  "srt",  "vtt", "webvtt", "sbv",   "ssa", "ass", "smi", "sami",
                                        "ttml", "dfxp", "xml", "itt",    "imscr", "sub", "txt"}));
    EXPECT_TRUE(app->inspector_open);
    EXPECT_EQ(app->inspector_tab, 1);
    // The added file becomes track 1 and is selected at once; the caption choice below refers to
    // it by the same index.
    EXPECT_EQ(app->selected_track, 1u);

    const CaptionChoice text{CaptionChoice::Text, 0, 1};
    app->handle_action(action::SelectCaption{text});
    // The cues may still be loading, so this polls until the choice no longer reports CuesReading,
    // running align_caption_files on each pass.
    ASSERT_TRUE(test::wait_until([&] {
        s().align_caption_files();
        return !std::holds_alternative<CuesReading>(s().cues_for_choice(text));
    }));
    // Loading can also end in something other than rows, so this is settled before stepping
    // through the cues.
    ASSERT_TRUE(std::holds_alternative<CueRows>(s().cues_for_choice(text)));

    // Cue times are added to the clip's start, so a cue at 1 second reads 01:00:01:00. The third
    // step finds nothing and must not move: the step back after it goes from cue 2 to cue 1.
    const std::pair<int8_t, std::string_view> steps[] = {
        {1, "Caption 1/2 \u00b7 01:00:01:00"}, {1, "Caption 2/2 \u00b7 01:00:03:00"},
        {1, "No more captions after here"},    {-1, "Caption 1/2 \u00b7 01:00:01:00"},
        {-1, "No captions before here"},
    };
    for (const auto& [direction, expected] : steps) {
        app->handle_action(action::Cue{direction});
        EXPECT_EQ(test::status_text(*app), expected);
    }
    // The last step found nothing either, so the target is still cue 1, at 1 second or frame 25.
    EXPECT_EQ(s().target, 25u);
    EXPECT_FALSE(s().playing());

    // Cancelling the dialog still shows the Captions tab with the last track.
    app->inspector_tab = 0;
    app->handle_action(action::AddCaptionFiles{});
    EXPECT_EQ(app->inspector_tab, 1);
    EXPECT_EQ(app->selected_track, 1u);
    // From the tab's own button, a cancelled dialog leaves the selection
    // where the operator had it.
    app->selected_track = 0;
    const size_t dialogs = shell.dialogs.size();
    app->handle_action(action::AddCaptionFiles{.from_captions_tab = true});
    // Confirms that the dialog did appear; otherwise an unchanged selection would prove nothing.
    EXPECT_EQ(shell.dialogs.size(), dialogs + 1);
    EXPECT_EQ(app->selected_track, 0u);
}

TEST_F(AppWithClip, CloseMediaKeepsTheSettingsAndDropsThePicture)
{
    ui::MemoryTextures textures;
    ASSERT_TRUE(app->upload_video_texture(textures));
    ASSERT_TRUE(app->video_texture);
    // Whatever happens below, the texture goes before its allocator.
    struct Release {
        // The order holds because locals are destroyed in reverse, also when an assertion returns
        // early: this one goes before the textures, while the App is a fixture member and outlives
        // both.
        App& app;
        ~Release() { app.video_texture.reset(); }
    } release{*app};
    // Changed from the default before closing, so the preference below must come from the closed
    // session's setting.
    app->handle_action(action::SetFieldView{3});
    app->handle_action(action::CloseMedia{});
    EXPECT_FALSE(app->session);
    EXPECT_FALSE(app->video_texture);
    // Shows that the texture was given back to its allocator and not just forgotten by the App.
    EXPECT_EQ(textures.live_count(), 0u);
    EXPECT_EQ(app->texture_key.display, TextureKey::kNone);
    EXPECT_EQ(app->prefs.field_view, "bottom");
    EXPECT_EQ(app->prefs.deinterlace, "auto");
}

/// A clip with sound: the dispatcher's audio actions.
class AppWithSound : public testing::Test {
protected:
    void SetUp() override
    {
        if (!lum::platform::find_program("ffmpeg"))
            GTEST_SKIP() << "ffmpeg is not installed";
        // A function static, so the clip is made by the first test to get here and reused by the
        // next.
        static const fs::path clip = test::make_counter_clip(
            orv::test::temp_dir(), {.frames = 50, .audio = true, .name = "sound.mov"});
        // With ffmpeg present, a clip that could not be made is a failure here, where the fixture
        // above skips.
        ASSERT_FALSE(clip.empty());
        clip_ = clip;
        app = test::make_app(shell, output, nullptr, clip_);
        // Both are checked because the tests dereference the session and its audio player
        // directly.
        ASSERT_TRUE(app->session && app->session->audio) << app->media_error.value_or("no audio");
    }

    fs::path clip_;
    test::FakeShell shell;
    test::PulledOutput output;
    std::unique_ptr<App> app;
};

TEST_F(AppWithSound, SetVolumeUnmutesOnlyForAnAudibleVolume)
{
    audio::AudioPlayer& player = *app->session->audio;
    app->handle_action(action::ToggleMute{});
    EXPECT_TRUE(player.is_muted());
    EXPECT_EQ(test::status_text(*app), "Muted");

    app->status.reset();
    // Volume 0 is stored but leaves the mute on; only the audible 0.5 after it lifts the mute.
    // Neither change leaves a status.
    app->handle_action(action::SetVolume{0});
    EXPECT_TRUE(player.is_muted());
    EXPECT_EQ(player.volume(), 0.0f);
    app->handle_action(action::SetVolume{0.5f});
    EXPECT_FALSE(player.is_muted());
    EXPECT_EQ(player.volume(), 0.5f);
    EXPECT_FALSE(app->status);

    app->handle_action(action::ToggleMute{});
    app->handle_action(action::ToggleMute{});
    EXPECT_EQ(test::status_text(*app), "Sound on");
}

TEST_F(AppWithSound, SelectAudioNamesTheProgrammeInsideTheList)
{
    const Session& s = *app->session;
    ASSERT_FALSE(s.audio_choices.empty());
    app->handle_action(action::SelectAudio{0});
    EXPECT_EQ(test::status_text(*app), "Programme: " + s.audio_choices[0].label);
    app->status.reset();
    // The size of the list is one past its last index, so the selection is ignored without a
    // status.
    app->handle_action(action::SelectAudio{s.audio_choices.size()});
    EXPECT_FALSE(app->status);
}

} // namespace
} // namespace orv::app
