// The Audio tab frame by frame in a window-less context, at the inspector's
// default and smallest widths and a wider one: the Volume row keeps its reading inside the
// panel, and gives the slider its full width where there is room.

#include <gtest/gtest.h>

#include "app_support.h"
#include "lum-platform/process.h"
#include "orv-app/ui/inspector/inspector.h"
#include "orv-app/ui/inspector/tabs.h"
#include "orv-ui/headless.h"
#include "orv-ui/ui.h"

namespace orv::app {
namespace {

namespace fs = std::filesystem;

constexpr ui::Vec2 kScreen{1280, 800};
constexpr float kMargin = 12;
constexpr float kFullSlider = 160;

class AudioTabFrames : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!lum::platform::find_program("ffmpeg"))
            return;
        const fs::path dir = orv::test::temp_dir() / "audio-tab-frames";
        fs::create_directories(dir);
        clip_ = test::make_counter_clip(dir, {.frames = 25, .audio = true});
    }

    void SetUp() override
    {
        if (clip_.empty())
            GTEST_SKIP() << "ffmpeg is not installed or could not make the clip";
        app = test::make_app(shell, output, nullptr, clip_);
        ASSERT_TRUE(app->session) << app->media_error.value_or("");
        ASSERT_TRUE(app->session->audio) << "the clip's sound did not open";
        probe_ = &headless.ctx().memory().insert(inspector::kRectsId, inspector::DrawnRects{});
    }

    /// A few frames of the Audio tab in a right panel `width` points wide
    /// (grids take their column widths from the frames before).
    void draw(float width)
    {
        for (int i = 0; i < 4; ++i) {
            probe_->rects.clear();
            headless.run_frame([&](ui::Context& ctx) {
                ui::PanelOptions panel;
                panel.id = "inspector";
                panel.exact_size = width;
                panel.frame =
                    ui::FrameStyle{ctx.style().visuals.panel_fill, ui::Margin::same(kMargin), {}, 0, {}};
                ctx.right_panel(panel, [&](ui::Ui& area) {
                    uint8_t tab = uint8_t(inspector::InspectorTab::Audio);
                    inspector::show(area, *app->session, tab, selected_track, offset_text);
                });
                ctx.central_panel(std::nullopt, [](ui::Ui&) {});
            });
        }
    }

    const ui::Rect* rect(std::string_view name) const
    {
        const auto found = probe_->rects.find(name);
        return found == probe_->rects.end() ? nullptr : &found->second;
    }

    static inline fs::path clip_;
    test::FakeShell shell;
    test::PulledOutput output;
    ui::HeadlessContext headless{kScreen};
    std::unique_ptr<App> app;
    uint64_t selected_track = 0;
    std::optional<std::string> offset_text;

private:
    inspector::DrawnRects* probe_ = nullptr;
};

TEST_F(AudioTabFrames, TheVolumeReadingStaysInsideThePanelAndTheSliderShrinksOnlyWhenItMust)
{
    const struct {
        float panel;
        bool full_slider;
    } cases[] = {{360, false}, {280, false}, {640, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.panel);
        draw(c.panel);
        const ui::Rect* reading = rect("volume-reading");
        const ui::Rect* slider = rect("volume-slider");
        ASSERT_TRUE(reading && slider);
        EXPECT_LE(reading->max.x, kScreen.x - kMargin + 0.5f);
        EXPECT_GE(reading->min.x, slider->max.x);
        if (c.full_slider)
            EXPECT_NEAR(slider->width(), kFullSlider, 0.5f);
        else
            EXPECT_LT(slider->width(), kFullSlider);
    }
}

} // namespace
} // namespace orv::app
