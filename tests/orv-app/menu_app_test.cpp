// The menus over a real application and session: what they read of opened
// files, checked against MediaInfo where it can tell.

#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "lum-platform/process.h"
#include "menu_support.h"
#include "orv-app/app.h"
#include "orv-app/ui/menu/control_bar.h"
#include "orv-captions/hls/variants.h"
#include "session_support.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace orv::app {
namespace {

using Lines = std::vector<std::string>;

/// The window's stand-in: a clock that does not move, and nothing to show.
class StillShell final : public Shell {
public:
    Instant now() const override { return now_; }
    void close_window() override {}
    void minimize_window() override {}
    std::optional<bool> maximized() const override { return false; }
    void set_maximized(bool) override {}
    void set_fullscreen(bool) override {}
    void set_theme(ui::ThemePreference) override {}
    void request_repaint() override {}
    void request_repaint_after(std::chrono::nanoseconds) override {}
    std::vector<std::filesystem::path> pick_files(const ui::OpenFileDialog&) override { return {}; }
    void open_timecode_entry(std::string) override {}

private:
    // Read once, when the shell is built, so every now() in a test returns the same instant and no
    // time seems to pass for code that asks this shell.
    Instant now_ = Clock::now();
};

/// The caption channels MediaInfo finds in `media`: "CC1" … for 608, "1" …
/// for 708 services.
std::set<std::string> mediainfo_channels(const std::filesystem::path& media)
{
    // The backslash is doubled so that MediaInfo receives a backslash and an n and breaks the
    // lines itself. Each text stream then gives one line with its format and its ID. A run that
    // prints nothing gives an empty set, so a caller that expects captions has to check for that.
    const auto out = ::orv::test::run_tool("mediainfo", {"--Inform=Text;%Format% %ID%\\n", media.string()});
    std::set<std::string> channels;
    std::istringstream lines(out.out);
    std::string format, id;
    // The channel is what follows the first hyphen of the ID: an ID such as "256-CC1" is stored as
    // "CC1". Without a hyphen, find() returns npos, npos + 1 wraps to 0 and the whole ID is kept.
    // The set folds a channel listed twice into one.
    while (lines >> format >> id)
        channels.insert(id.substr(id.find('-') + 1));
    return channels;
}

// The member order matters: the app is given the shell and the address of the output, so both are
// declared before it. They are then built first and destroyed after it.
struct AppWithMedia {
    StillShell shell;
    test::PulledOutput output;
    std::unique_ptr<App> app;

    explicit AppWithMedia(const std::filesystem::path& media)
    {
        app = std::make_unique<App>(shell, nullptr, media, std::vector<std::filesystem::path>{}, &output);
    }
};

TEST(MenusOverAnApp, CaptionMarksAgreeWithMediaInfo)
{
    ORV_REQUIRE_SAMPLE(media, "ts/h264-608-708.ts");
    ORV_REQUIRE_PROGRAM("mediainfo");
    AppWithMedia fixture(media);
    // When the media does not open there is no session, and everything below dereferences it, so
    // the test stops here and prints the app's own error text.
    ASSERT_TRUE(fixture.app->session) << fixture.app->media_error.value_or("");
    Session& session = *fixture.app->session;
    // The marks are compared with a tool that reads the file by itself, so the timeline has to
    // finish first; a state taken earlier could lack a channel that turns up later in the file.
    ASSERT_TRUE(test::wait_until([&] { return session.timeline.status().finished(); }));

    const std::set<std::string> listed = mediainfo_channels(media);
    // With an empty set, a menu without a single mark would agree with MediaInfo and the loop
    // below would prove nothing.
    ASSERT_FALSE(listed.empty());
    const menu::CaptionsState state = menu::captions_state(&session);
    ASSERT_EQ(state.options.size(), 11u); // Off, CC1 to CC4, services 1 to 6
    EXPECT_FALSE(state.options[0].choice);
    for (const menu::CaptionOption& option : state.options) {
        if (!option.choice)
            continue;
        // The two kinds count differently: a 608 index starts at 0, so index 0 becomes "CC1",
        // while a 708 index is already the service number, so index 1 becomes "1".
        const std::string channel = option.choice->kind == CaptionChoice::Cea608
                                        ? "CC" + std::to_string(option.choice->index + 1)
                                        : std::to_string(option.choice->index);
        // Equality checks both directions: a channel that MediaInfo lists must be marked, and one
        // that it does not list must be unmarked.
        EXPECT_EQ(option.has_captions, listed.count(channel) == 1) << option.label;
    }

    const Lines lines = test::describe(menu::captions_menu(state));
    EXPECT_EQ(lines[2].substr(6), "A \u00b7 CC1  \u2022");
    EXPECT_EQ(lines[3].substr(6), "A \u00b7 CC2");
    EXPECT_EQ(lines[6].substr(6), "A \u00b7 708 service 1  \u2022");
    // Exactly the current choice is checked.
    size_t checked = 0;
    // Both sides are optionals, and two empty ones compare equal, so the Off row counts as the
    // current choice when the session has none.
    for (const menu::CaptionOption& option : state.options)
        checked += option.choice == session.caption_choice;
    EXPECT_EQ(checked, 1u);
}

/// Writes a master playlist of three variants: one whose pictures carry the
/// sample's captions, one re-encoded without them, and one whose playlist
/// is missing.
std::filesystem::path make_master_playlist(const std::filesystem::path& dir,
                                           const std::filesystem::path& source)
{
    for (const auto& [name, scale, a53] :
         {std::tuple{"with", "320:180", "1"}, std::tuple{"without", "160:90", "0"}}) {
        std::filesystem::create_directories(dir / name);
        // The first two seconds are cut into segments of about one second beside the playlist,
        // named after it, which is why the test can later hand index0.ts to MediaInfo. The a53cc
        // switch alone decides whether libx264 writes the captions into the pictures. If either
        // encode fails, the empty path tells the caller to stop.
        if (!test::run_ffmpeg({"-i", source.string(), "-t", "2", "-vf", std::string("scale=") + scale, "-c:v",
                               "libx264", "-a53cc", a53, "-an", "-f", "hls", "-hls_time", "1",
                               "-hls_playlist_type", "vod", (dir / name / "index.m3u8").string()}))
            return {};
    }
    const std::filesystem::path master = dir / "master.m3u8";
    // The stream is a temporary, closed at the end of this statement, so the playlist is complete
    // on disk before its path is returned.
    std::ofstream(master) << "#EXTM3U\n"
                             "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=320x180\nwith/index.m3u8\n"
                             "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=160x90\nwithout/index.m3u8\n"
                             "#EXT-X-STREAM-INF:BANDWIDTH=400000\nmissing/index.m3u8\n";
    return master;
}

TEST(MenusOverAnApp, QualityBadgesFollowTheScanAndAgreeWithMediaInfo)
{
    ORV_REQUIRE_SAMPLE(source, "ts/h264-608-708.ts");
    ORV_REQUIRE_PROGRAM("mediainfo");
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const std::filesystem::path dir = ::orv::test::temp_dir();
    const std::filesystem::path master = make_master_playlist(dir, source);
    ASSERT_FALSE(master.empty());

    AppWithMedia fixture(master);
    ASSERT_TRUE(fixture.app->session) << fixture.app->media_error.value_or("");
    Session& session = *fixture.app->session;
    ASSERT_TRUE(session.hls);
    // The problems and caption badges checked below come from this background scan, so the state
    // is taken only after it ends.
    ASSERT_TRUE(test::wait_until([&] { return session.hls->scan.is_finished(); }));

    const menu::QualityState state = menu::quality_state(&session);
    ASSERT_TRUE(state.hls);
    ASSERT_EQ(state.variants.size(), 3u);
    // The second variant has the higher bandwidth, so index 0 shows that the first one listed is
    // played, not the fastest.
    EXPECT_EQ(state.played, 0u);
    EXPECT_FALSE(state.variants[0].problem);
    EXPECT_FALSE(state.variants[1].problem);
    // An assertion that stops the test, because the problem text is dereferenced further down.
    ASSERT_TRUE(state.variants[2].problem);

    // The scan and MediaInfo agree on which variant carries captions.
    const bool with_cc = !mediainfo_channels(dir / "with" / "index0.ts").empty();
    const bool without_cc = !mediainfo_channels(dir / "without" / "index0.ts").empty();
    // These two check the fixture itself: one encode must have kept the captions and the other
    // must have lost them, or the badges would have nothing to tell apart.
    ASSERT_TRUE(with_cc);
    ASSERT_FALSE(without_cc);
    const menu::Menu m = menu::quality_menu(state);
    // This variant declares no RESOLUTION, so its label is taken from the function that makes it,
    // and only the bandwidth at its end is fixed here: 400000 gives "400 kb/s".
    const std::string missing_label = captions::hls::variant_label(session.hls->master.variants[2]);
    EXPECT_TRUE(missing_label.ends_with(" \u00b7 400 kb/s")) << missing_label;
    EXPECT_EQ(test::describe(m), (Lines{
                                     "# Quality",
                                     "(o) 320\u00d7180 \u00b7 900 kb/s  \u00b7  CC",
                                     "( ) 160\u00d790 \u00b7 2.5 Mb/s  \u00b7  no CC",
                                     "~( ) " + missing_label + "  \u00b7  error",
                                     "---",
                                     "Variants and captions\u2026  [Alt+1]",
                                 }));
    const auto* missing = test::find_entry<menu::VariantRow>(m, missing_label);
    ASSERT_NE(missing, nullptr);
    // The row has room only for "error"; the full reason is carried as the badge's hover text.
    EXPECT_EQ(missing->badge.hover, *state.variants[2].problem);

    // The control bar's tooltip names the variant being played.
    const control_bar::BarState bar = control_bar::bar_state(*fixture.app, session, "180p", 40);
    EXPECT_EQ(bar.variant_label, "320\u00d7180 \u00b7 900 kb/s");
    const auto items = control_bar::bar_items(bar, {true, true, true, true, true, true, true, true, true});
    bool found = false;
    for (const control_bar::Item& item : items)
        if (const auto* quality = std::get_if<control_bar::QualityButton>(&item)) {
            EXPECT_EQ(quality->tooltip, "Quality: 320\u00d7180 \u00b7 900 kb/s");
            EXPECT_EQ(quality->label, "180p");
            found = true;
        }
    // Without this, a bar that lacks the quality button would pass, since the expectations in the
    // loop would not run.
    EXPECT_TRUE(found);
}

TEST(MenusOverAnApp, StateFollowsTheAppAndTheSession)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    // The clip needs a sound track because the audio player is asserted and then used below. It is
    // marked as interlaced, top field first, to suit the deinterlace and field checks.
    const std::filesystem::path clip =
        test::make_counter_clip(::orv::test::temp_dir(), {.frames = 10, .audio = true, .field_order = "tt"});
    ASSERT_FALSE(clip.empty());
    AppWithMedia fixture(clip);
    App& app = *fixture.app;
    ASSERT_TRUE(app.session) << app.media_error.value_or("");
    Session& session = *app.session;

    // A plain file has no variants to choose.
    EXPECT_FALSE(menu::quality_state(&session).hls);
    EXPECT_TRUE(menu::quality_menu(menu::quality_state(&session)).entries.empty());

    const menu::MainMenuState main = menu::main_menu_state(app);
    EXPECT_TRUE(main.media_open);
    EXPECT_EQ(main.inspector_shown, app.inspector_open);
    EXPECT_EQ(main.timeline_shown, app.timeline_open);
    // What the window draws decides which panel rows and toggles there are.
    EXPECT_EQ(main.panels, menu::kWindowPanels);
    EXPECT_EQ(menu::captions_state(&session).panels, menu::kWindowPanels);
    EXPECT_EQ(menu::quality_state(&session).panels, menu::kWindowPanels);
    EXPECT_EQ(control_bar::bar_state(app, session, std::nullopt, 0).panels, menu::kWindowPanels);

    const menu::AudioState audio = menu::audio_state(&session);
    EXPECT_EQ(audio.panels, menu::kWindowPanels);
    ASSERT_TRUE(audio.has_player);
    ASSERT_EQ(audio.programmes.size(), session.audio_choices.size());
    ASSERT_FALSE(audio.programmes.empty());
    EXPECT_EQ(audio.programmes[0], session.audio_choices[0].label);
    EXPECT_EQ(audio.scrub_audio, session.scrub_audio);

    // The bar state is a snapshot, so it is built again at each call; a stored copy would not show
    // the changes made to the session and app below.
    auto bar = [&] { return control_bar::bar_state(app, session, std::nullopt, 0); };
    EXPECT_FALSE(bar().picture_changed);
    ASSERT_TRUE(bar().audio);
    session.audio->set_volume(0.4f);
    session.audio->set_muted(true);
    EXPECT_FLOAT_EQ(bar().audio->volume, 0.4f);
    EXPECT_TRUE(bar().audio->muted);

    // The deinterlace mode does not accent the Picture button; a field view
    // or a guide does.
    session.set_deinterlace(media::DeinterlaceMode::On);
    EXPECT_FALSE(bar().picture_changed);
    EXPECT_EQ(menu::picture_state(app).deinterlace, 2);
    session.set_field_view(FieldView::Top);
    EXPECT_TRUE(bar().picture_changed);
    // In field view the decoder is forced off; the menu shows the mode that
    // comes back with the whole frame.
    const menu::PictureState picture = menu::picture_state(app);
    EXPECT_EQ(picture.field_view, 2);
    EXPECT_EQ(picture.deinterlace, 2);
    // Each cause of the accent is undone before the next one is set, so that a true result can
    // come only from the setting just changed.
    session.set_field_view(FieldView::Frame);
    EXPECT_FALSE(bar().picture_changed);
    app.safe_area = 1;
    EXPECT_TRUE(bar().picture_changed);
    app.safe_area = 0;
    app.center_cut = true;
    EXPECT_TRUE(bar().picture_changed);
    app.center_cut = false;
    app.program_outline = true;
    EXPECT_TRUE(bar().picture_changed);

    // Captions: the tooltip's label is the session's own.
    session.caption_choice.reset();
    EXPECT_FALSE(bar().captions_on);
    EXPECT_EQ(bar().caption_label, "Off");
}

} // namespace
} // namespace orv::app
