// The Audio tab frame by frame in a window-less context, at the inspector's
// default and smallest widths and a wider one: the Volume row keeps its reading inside the
// panel, and gives the slider its full width where there is room.

#include "inspector_frames.h"

namespace orv::app {
namespace {

constexpr ui::Vec2 kScreen{1280, 800};
constexpr float kMargin = test::InspectorFrames::kMargin;
constexpr float kFullSlider = 160;

class AudioTabFrames : public test::InspectorFrames {
protected:
    AudioTabFrames() : InspectorFrames(kScreen) {}

    /// A few frames of the Audio tab in a right panel `width` points wide.
    void draw(float width) { InspectorFrames::draw(inspector::InspectorTab::Audio, width, 4); }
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
