// The inspector in the smallest window, drawn frame by frame in a
// window-less context: values longer than the panel is wide (a long output
// device name) wrap inside it, and the Audio tab scrolls down to its last
// line where its two sections are taller than the panel.

#include "inspector_frames.h"

namespace orv::app {
namespace {

/// The smallest main window, and the inspector's narrowest width and margin.
constexpr ui::Vec2 kScreen{720, 440};
constexpr float kPanelWidth = 280;
constexpr float kMargin = test::InspectorFrames::kMargin;
constexpr ui::Vec2 kInPanel{kScreen.x - kPanelWidth / 2, kScreen.y / 2};

constexpr const char* kLongDevice =
    "Built-in Audio Analog Stereo + HDMI / DisplayPort 3 Output (High Definition Audio Controller)";

class InspectorFit : public test::InspectorFrames {
protected:
    InspectorFit() : InspectorFrames(kScreen) {}

    void SetUp() override
    {
        output.device_name = kLongDevice;
        InspectorFrames::SetUp();
    }

    /// A few frames of `tab` in the narrowest right panel, the wheel turned
    /// by `wheel` over the panel in each but the first.
    void draw(inspector::InspectorTab tab, float wheel = 0)
    {
        InspectorFrames::draw(tab, kPanelWidth, 6, kInPanel, wheel);
    }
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
