// The volume slider's arithmetic and the dB texts.

#include <cmath>

#include <gtest/gtest.h>

#include "orv-app/ui/volume.h"

namespace orv::app {
namespace {

using widgets::volume_after;
using widgets::VolumeInput;

TEST(VolumeSlider, PointerSetsTheValueAlongTheTrackWithinZeroToOne)
{
    // Track from x 6 to x 78 (an 84-point slider at x 0).
    struct Case {
        float x;
        float volume;
    };
    const Case cases[] = {{6, 0}, {78, 1}, {42, 0.5f}, {-20, 0}, {300, 1}, {24, 0.25f}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(volume_after(0.6f, VolumeInput{c.x, false, 0}, 6, 78), c.volume) << c.x;
    // No pointer, no wheel: unchanged.
    EXPECT_FLOAT_EQ(volume_after(0.6f, VolumeInput{}, 6, 78), 0.6f);
    // A track squeezed to nothing ignores the pointer instead of dividing by zero.
    EXPECT_FLOAT_EQ(volume_after(0.6f, VolumeInput{10, false, 0}, 6, 6), 0.6f);
}

TEST(VolumeSlider, DoubleClickGivesExactlyFullVolume)
{
    const float v = volume_after(0.3f, VolumeInput{20, true, 0}, 6, 78);
    EXPECT_EQ(v, 1.0f);
    EXPECT_EQ(widgets::gain_db_text(v), "+0.0 dB");
}

TEST(VolumeSlider, WheelAddsAStepAndRoundsToTheNearestStep)
{
    // round((volume ± 0.05) / 0.05) × 0.05, within 0 to 1: one step per
    // wheel event whatever its size, rounded to the grid of 5 %, so a value
    // between two steps may move by more or less than 5 %.
    struct Case {
        float from;
        float wheel;
        float to;
    };
    const Case cases[] = {
        {0.72f, 1, 0.75f},     {0.72f, -1, 0.65f},
        {0.73f, 1, 0.80f},     {0.73f, -1, 0.70f},
        {0.70f, 1, 0.75f},     {0.70f, -1, 0.65f},
        {0.74f, 1, 0.80f},     {0.0f, -3, 0.0f},
        {1.0f, 12, 1.0f},      {0.98f, 1, 1.0f},
        {0.03f, -1, 0.0f},     {0.35f, 0.2f, 0.40f},
        {0.15f, -0.1f, 0.10f}, {0.5f, std::nanf(""), 0.5f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(volume_after(c.from, VolumeInput{std::nullopt, false, c.wheel}, 6, 78), c.to, 1e-6)
            << c.from << " by " << c.wheel;
    // A pointer beyond the track's end is limited before the wheel step.
    EXPECT_NEAR(volume_after(0.5f, VolumeInput{300, false, -1}, 6, 78), 0.95f, 1e-6);
    // Twenty steps up from silence land exactly on full volume.
    float v = 0;
    for (int i = 0; i < 20; ++i)
        v = volume_after(v, VolumeInput{std::nullopt, false, 1}, 6, 78);
    EXPECT_EQ(v, 1.0f);
}

TEST(GainDbText, SignedWithTrueMinusAndInfinityForSilence)
{
    struct Case {
        float gain;
        std::string text;
    };
    const Case cases[] = {
        {1.0f, "+0.0 dB"},
        {0.5f, "\u22126.0 dB"},
        {0.1f, "\u221220.0 dB"},
        {2.0f, "+6.0 dB"},
        {0.0f, "\u2212\u221e dB"},
        {-0.5f, "\u2212\u221e dB"},
        {std::nanf(""), "\u2212\u221e dB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(widgets::gain_db_text(c.gain), c.text) << c.gain;
}

TEST(VolumeSlider, HoverTextGivesPerCentAndDb)
{
    EXPECT_EQ(widgets::volume_hover_text(0.5f),
              "Volume 50% (\u22126.0 dB) \u00b7 scroll to adjust \u00b7 double-click for 100%");
    EXPECT_EQ(widgets::volume_hover_text(0.0f),
              "Volume 0% (\u2212\u221e dB) \u00b7 scroll to adjust \u00b7 double-click for 100%");
}

} // namespace
} // namespace orv::app
