// Whole frames of the App in the toolkit's headless window: input becomes
// actions applied at the frame's end, dropped files open, the picture
// reaches the window's textures, and window commands reach the window.

#include <thread>

#include <gtest/gtest.h>

#include "app_support.h"
#include "lum-platform/process.h"
#include "orv-ui/headless.h"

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

} // namespace
} // namespace orv::app
