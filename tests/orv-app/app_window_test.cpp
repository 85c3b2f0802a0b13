// Whole frames of the App in the toolkit's headless window: input becomes
// actions applied at the frame's end, dropped files open, the picture
// reaches the window's textures, and window commands reach the window.

#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app_support.h"
#include "lum-platform/process.h"
#include "orv-app/ui/tc_entry.h"
#include "orv-ui/headless.h"
#include "orv-ui/store.h"

namespace orv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AppInWindow : public testing::Test {
protected:
    void SetUp() override
    {
        if (!lum::platform::find_program("ffmpeg"))
            GTEST_SKIP() << "ffmpeg is not installed";
        static const fs::path clip =
            test::make_counter_clip(orv::test::temp_dir(), {.frames = 40, .name = "window.mov"});
        ASSERT_FALSE(clip.empty());
        clip_ = clip;
        ui::CreationContext creation{window.ctx(), nullptr};
        app = std::make_unique<App>(creation, std::nullopt, std::vector<fs::path>{});
    }

    void frame(ui::InputState input = {})
    {
        window.run_frame(std::move(input), [&](ui::Context& ctx) { app->update(ctx); });
    }

    /// Frames until `done` holds, letting the decoder work in between.
    bool frames_until(const std::function<bool()>& done)
    {
        return test::wait_until([&] {
            frame();
            return done();
        });
    }

    fs::path clip_;
    ui::HeadlessContext window;
    std::unique_ptr<App> app;
};

TEST_F(AppInWindow, ADroppedFileOpensAndItsPictureIsUploadedOnce)
{
    frame();
    EXPECT_FALSE(app->session);
    ui::InputState drop;
    drop.dropped_files = {clip_};
    frame(std::move(drop));
    ASSERT_TRUE(app->session) << app->media_error.value_or("");
    ASSERT_TRUE(frames_until([&] { return app->video_texture.has_value(); }));
    const ui::MemoryTextures::Image* image = window.textures().find(app->video_texture->id());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 32u);
    const uint32_t uploads = image->uploads;
    for (int i = 0; i < 5; ++i)
        frame();
    EXPECT_EQ(window.textures().find(app->video_texture->id())->uploads, uploads);
}

TEST_F(AppInWindow, KeysOfAFrameAreAppliedAtItsEndUnlessAFieldHasTheKeyboard)
{
    app->open_media(clip_);
    ASSERT_TRUE(app->session);
    ui::InputState space;
    space.events.push_back(ui::KeyEvent{ui::Key::Space, true, false, {}});
    frame(std::move(space));
    EXPECT_TRUE(app->session->playing());

    ui::InputState f_key;
    f_key.events.push_back(ui::KeyEvent{ui::Key::F, true, false, {}});
    frame(std::move(f_key));
    EXPECT_TRUE(app->fullscreen);
    window.run_frame([&](ui::Context& ctx) {
        app->update(ctx);
        app->handle_action(action::Quit{});
    });
    EXPECT_TRUE(window.close_requested());
}

TEST_F(AppInWindow, ATimelineFirstShownInAShortWindowTakesItsHeightWhenItGrows)
{
    // Drawn first in a window too short for it, the timeline is cut down to
    // 0.6 of the window (160 points at least); grown, the window gives it
    // the stored height again, and that is what is stored.
    app->open_media(clip_);
    ASSERT_TRUE(app->session) << app->media_error.value_or("");
    ASSERT_EQ(app->prefs.timeline_height, 230.0f);
    app->timeline_open = true;
    auto sized = [&](float width, float height) {
        ui::InputState input;
        input.screen_rect = ui::Rect::from_min_size({0, 0}, {width, height});
        frame(std::move(input));
    };
    for (int i = 0; i < 3; ++i)
        sized(600, 250);
    EXPECT_EQ(app->prefs.timeline_height, 160.0f) << "the short window's limit";
    for (int i = 0; i < 3; ++i)
        sized(1280, 800);
    EXPECT_EQ(app->prefs.timeline_height, 230.0f);
}

/// The decoder of `path` opening on another thread, as the program's start
/// opens it while the window is made.
EarlyDecoder early_decoder(const fs::path& path)
{
    return EarlyDecoder{path, std::async(std::launch::async, media::worker::spawn_decoder, path)};
}

TEST_F(AppInWindow, TheDecoderOpenedWhileTheWindowIsMadeServesOnlyItsOwnFile)
{
    const fs::path other =
        test::make_counter_clip(orv::test::temp_dir(), {.frames = 50, .name = "other.mov"});
    ASSERT_FALSE(other.empty());
    const fs::path missing = orv::test::temp_dir() / "missing.mov";
    ui::CreationContext creation{window.ctx(), nullptr};
    const auto start = [&](std::optional<fs::path> media, std::optional<EarlyDecoder> early) {
        app.reset();
        app = std::make_unique<App>(creation, std::move(media), std::vector<fs::path>{}, std::move(early));
    };

    // Its own file: the session plays it.
    start(clip_, early_decoder(clip_));
    ASSERT_TRUE(app->session) << app->media_error.value_or("");
    EXPECT_EQ(app->session->last_frame, 39u);
    ASSERT_TRUE(frames_until([&] { return app->session->shown && app->session->shown->index == 0; }));

    // Another file named: it is opened on its own and the early one is let go.
    start(other, early_decoder(clip_));
    ASSERT_TRUE(app->session) << app->media_error.value_or("");
    EXPECT_EQ(app->session->media_path, other);
    EXPECT_EQ(app->session->last_frame, 49u);
    // ... and not kept for a later open of its file.
    app->open_media(clip_);
    ASSERT_TRUE(app->session);
    EXPECT_EQ(app->session->last_frame, 39u);

    // A file that cannot be opened fails with the same text either way, and
    // leaves a working window without a session.
    start(missing, std::nullopt);
    const std::optional<std::string> plain_error = app->media_error;
    ASSERT_TRUE(plain_error);
    start(missing, early_decoder(missing));
    EXPECT_FALSE(app->session);
    EXPECT_EQ(app->media_error, plain_error);
    frame();
    app->open_media(clip_);
    EXPECT_TRUE(app->session) << app->media_error.value_or("");
}

TEST_F(AppInWindow, WhatIsTypedRightAfterCtrlGGoesToTheTimecodeFieldAndIsNoShortcut)
{
    const fs::path clip = test::make_counter_clip(
        orv::test::temp_dir(), {.frames = 50, .timecode = "01:00:00:00", .name = "timecode.mov"});
    ASSERT_FALSE(clip.empty());
    app->open_media(clip);
    ASSERT_TRUE(app->session) << app->media_error.value_or("");
    ASSERT_TRUE(frames_until([&] { return app->session->shown && app->session->shown->index == 0; }));

    const ui::Modifiers ctrl{.ctrl = true, .command = true};
    ui::InputState open;
    open.events = {ui::KeyEvent{ui::Key::G, true, false, ctrl}, ui::KeyEvent{ui::Key::G, false, false, ctrl}};
    frame(std::move(open));
    ASSERT_TRUE(tc_entry::is_open(window.ctx()));

    // Typed at once, in the frame the field first shows and before it has
    // the keyboard: the digits over the prefilled text, and a D by mistake
    // (as a shortcut, the next deinterlacing mode), which the field drops.
    const media::DeinterlaceMode deinterlace = app->session->player.deinterlace_mode();
    ui::InputState typed;
    typed.events = {ui::TextEvent{"01:00:01:05"}, ui::KeyEvent{ui::Key::D, true}, ui::TextEvent{"d"},
                    ui::KeyEvent{ui::Key::D, false}};
    frame(std::move(typed));
    ui::InputState enter;
    enter.events = {ui::KeyEvent{ui::Key::Enter, true}, ui::KeyEvent{ui::Key::Enter, false}};
    frame(std::move(enter));
    ASSERT_TRUE(frames_until([&] { return !tc_entry::is_open(window.ctx()); }));

    EXPECT_EQ(app->session->player.deinterlace_mode(), deinterlace);
    EXPECT_FALSE(app->session->playing());
    EXPECT_EQ(app->session->target, 30u); // 01:00:01:05 at 25 frames a second
    EXPECT_EQ(test::status_text(*app), "Go to 01:00:01:05");
    EXPECT_TRUE(frames_until([&] { return app->session->shown && app->session->shown->index == 30; }));
}

// Stored numbers that are not finite fall back to their defaults: a
// timeline height of NaN once reached the toolkit's layout and stopped every
// start. Finite heights are held to the panel's range (140 to 60 % of the
// 800-point window).
TEST_F(AppInWindow, StoredTimelineHeightsThatAreNotFiniteOpenAtTheDefault)
{
    struct Case {
        const char* stored;
        float height;
    };
    for (const Case& c : {Case{"NaN", 230}, Case{"-NaN", 230}, Case{"inf", 230}, Case{"-inf", 230},
                          Case{"50.0", 140}, Case{"1e30", 480}, Case{"300.0", 300}}) {
        SCOPED_TRACE(c.stored);
        ui::HeadlessContext screen;
        ui::Store store;
        store.set(kPrefsKey, fmt::format("(timeline_open:true,timeline_height:{})", c.stored));
        ui::CreationContext creation{screen.ctx(), &store};
        App started(creation, std::nullopt, std::vector<fs::path>{});
        started.open_media(clip_);
        ASSERT_TRUE(started.session) << started.media_error.value_or("");
        for (int i = 0; i < 3; ++i)
            screen.run_frame([&](ui::Context& ctx) { started.update(ctx); });
        EXPECT_FLOAT_EQ(started.prefs.timeline_height, c.height);
    }
}

} // namespace
} // namespace orv::app
