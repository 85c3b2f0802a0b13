// The inspector in the smallest window, drawn frame by frame in a
// window-less context: values longer than the panel is wide (a long output
// device name) wrap inside it, and the Audio tab scrolls down to its last
// line where its two sections are taller than the panel.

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

/// The smallest main window, and the inspector's narrowest width and margin.
constexpr ui::Vec2 kScreen{720, 440};
constexpr float kPanelWidth = 280;
constexpr float kMargin = 12;
constexpr ui::Vec2 kInPanel{kScreen.x - kPanelWidth / 2, kScreen.y / 2};

constexpr const char* kLongDevice =
    "Built-in Audio Analog Stereo + HDMI / DisplayPort 3 Output (High Definition Audio Controller)";

class InspectorFit : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!lum::platform::find_program("ffmpeg"))
            return;
        const fs::path dir = orv::test::temp_dir() / "inspector-fit";
        fs::create_directories(dir);
        clip_ = test::make_counter_clip(dir, {.frames = 25, .audio = true});
    }

    void SetUp() override
    {
        if (clip_.empty())
            GTEST_SKIP() << "ffmpeg is not installed or could not make the clip";
        output.device_name = kLongDevice;
        app = test::make_app(shell, output, nullptr, clip_);
        ASSERT_TRUE(app->session) << app->media_error.value_or("");
        ASSERT_TRUE(app->session->audio) << "the clip's sound did not open";
        probe_ = &headless.ctx().memory().insert(inspector::kRectsId, inspector::DrawnRects{});
    }

    /// A few frames of `tab` in the narrowest right panel, the wheel turned
    /// by `wheel` over the panel in each (negative scrolls the content up).
    void draw(inspector::InspectorTab tab, float wheel = 0)
    {
        for (int i = 0; i < 6; ++i) {
            probe_->rects.clear();
            ui::InputState input;
            input.pointer.pos = kInPanel;
            if (wheel != 0 && i > 0) {
                input.push(ui::ScrollEvent{{0, wheel}, {}});
                input.scroll_delta = {0, wheel};
            }
            headless.run_frame(std::move(input), [&](ui::Context& ctx) {
                ui::PanelOptions panel;
                panel.id = "inspector";
                panel.exact_size = kPanelWidth;
                panel.frame =
                    ui::FrameStyle{ctx.style().visuals.panel_fill, ui::Margin::same(kMargin), {}, 0, {}};
                ctx.right_panel(panel, [&](ui::Ui& area) {
                    uint8_t shown = uint8_t(tab);
                    inspector::show(area, *app->session, shown, selected_track, offset_text);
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

TEST_F(InspectorFit, ALongOutputDeviceNameWrapsInsideThePanel)
{
    const struct {
        inspector::InspectorTab tab;
        std::string_view rect;
    } cases[] = {{inspector::InspectorTab::Overview, "ov-audio:Output"},
                 {inspector::InspectorTab::Audio, "output"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rect);
        draw(c.tab);
        const ui::Rect* value = rect(c.rect);
        ASSERT_TRUE(value);
        EXPECT_LE(value->max.x, kScreen.x - kMargin + 0.5f);
        EXPECT_GE(value->min.x, kScreen.x - kPanelWidth);
        // More than one line: the name is all there, not cut.
        EXPECT_GT(value->height(), 30.0f);
    }
}

TEST_F(InspectorFit, TheAudioTabScrollsToItsLastLine)
{
    draw(inspector::InspectorTab::Audio);
    const ui::Rect* hint = rect("meters-hint");
    ASSERT_TRUE(hint);
    ASSERT_GT(hint->max.y, kScreen.y) << "the tab fits; this test needs a shorter window";
    draw(inspector::InspectorTab::Audio, -400);
    hint = rect("meters-hint");
    ASSERT_TRUE(hint);
    EXPECT_LE(hint->max.y, kScreen.y - kMargin + 0.5f);
    EXPECT_GE(hint->min.y, 0.0f);
}

} // namespace
} // namespace orv::app
