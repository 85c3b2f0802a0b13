#pragma once
// The inspector panel drawn frame by frame in a window-less context, over
// an App that has opened a short clip with sound: the fixture of the tests
// that measure where the tabs put their rows.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app_support.h"
#include "lum-platform/process.h"
#include "orv-app/ui/inspector/inspector.h"
#include "orv-app/ui/inspector/tabs.h"
#include "orv-ui/headless.h"
#include "orv-ui/ui.h"

namespace orv::app::test {

class InspectorFrames : public ::testing::Test {
public:
    /// The margin inside the inspector panel.
    static constexpr float kMargin = 12;

protected:
    explicit InspectorFrames(ui::Vec2 screen) : headless(screen) {}

    static void SetUpTestSuite()
    {
        if (!clip_.empty() || !lum::platform::find_program("ffmpeg"))
            return;
        const std::filesystem::path dir = orv::test::temp_dir() / "inspector-frames";
        std::filesystem::create_directories(dir);
        clip_ = make_counter_clip(dir, {.frames = 25, .audio = true});
    }

    void SetUp() override
    {
        if (clip_.empty())
            GTEST_SKIP() << "ffmpeg is not installed or could not make the clip";
        app = make_app(shell, output, nullptr, clip_);
        ASSERT_TRUE(app->session) << app->media_error.value_or("");
        ASSERT_TRUE(app->session->audio) << "the clip's sound did not open";
        probe_ = &headless.ctx().memory().insert(inspector::kRectsId, inspector::DrawnRects{});
    }

    /// `frames` frames of `tab` in a right panel `width` points wide (grids
    /// take their column widths from the frames before), the pointer at
    /// `pointer` and the wheel turned by `wheel` from the second frame on
    /// (negative scrolls the content up).
    void draw(inspector::InspectorTab tab, float width, int frames, std::optional<ui::Vec2> pointer = {},
              float wheel = 0)
    {
        for (int i = 0; i < frames; ++i) {
            probe_->rects.clear();
            ui::InputState input;
            input.pointer.pos = pointer;
            if (wheel != 0 && i > 0) {
                input.push(ui::ScrollEvent{{0, wheel}, {}});
                input.scroll_delta = {0, wheel};
            }
            headless.run_frame(std::move(input), [&](ui::Context& ctx) {
                ui::PanelOptions panel;
                panel.id = "inspector";
                panel.exact_size = width;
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

    /// Where the last frame drew the row or control called `name`.
    const ui::Rect* rect(std::string_view name) const
    {
        const auto found = probe_->rects.find(name);
        return found == probe_->rects.end() ? nullptr : &found->second;
    }

    static inline std::filesystem::path clip_;
    FakeShell shell;
    PulledOutput output;
    ui::HeadlessContext headless;
    std::unique_ptr<App> app;
    uint64_t selected_track = 0;
    std::optional<std::string> offset_text;

private:
    inspector::DrawnRects* probe_ = nullptr;
};

} // namespace orv::app::test
