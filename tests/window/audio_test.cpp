// The audio timeline on the real program: W opens it under the picture,
// the clip's tone is drawn as a waveform across the whole lane, and a click
// on the lane seeks to the frame under the pointer. With ORV_WINDOW_SHOTS
// set to a folder, the screenshots are left there for a person to look at.

#include <cstdlib>

#include <fmt/format.h>

#include "window/fixture.h"

namespace orv::test::window {
namespace {

class WindowAudio : public WindowTest {};

/// The waveform's RMS body: the accent colour at full opacity.
constexpr Rgb kWaveform{76, 161, 255};
/// A steady tone fills the lane from edge to edge with its body.
constexpr int kMinWaveformPixels = 2000;

/// The columns the waveform covers in the bottom band of the window.
struct WaveSpan {
    int left = 0;
    int right = 0;
    size_t pixels = 0;
};

WaveSpan waveform_span(const Screenshot& shot)
{
    WaveSpan span{shot.width(), 0, 0};
    for (int y = shot.height() * 2 / 3; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.at(x, y) == kWaveform) {
                span.left = std::min(span.left, x);
                span.right = std::max(span.right, x);
                ++span.pixels;
            }
    return span;
}

TEST_F(WindowAudio, TimelineDrawsTheToneAndSeeksOnAClick)
{
    auto player = launch_on_clip();
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->wait_frame(0));
    player->key("w");
    WaveSpan span;
    const auto shot = player->wait_for("the tone's waveform in the timeline", [&](const Screenshot& s) {
        span = waveform_span(s);
        return span.pixels >= size_t(kMinWaveformPixels);
    });
    ASSERT_TRUE(shot);
    if (const char* keep = std::getenv("ORV_WINDOW_SHOTS"))
        shot->save_png(std::filesystem::path(keep) / "timeline.png");
    // The clip is 250 frames fitted to the lane: the middle is frame 125.
    ASSERT_GT(span.right - span.left, 200);
    const int y = [&] {
        for (int row = shot->height() - 1; row > 0; --row)
            if (shot->at((span.left + span.right) / 2, row) == kWaveform)
                return row;
        return 0;
    }();
    player->click((span.left + span.right) / 2, y);
    const auto seen = player->wait_picture("the frame under the click",
                                           [](uint32_t frame) { return frame >= 122 && frame <= 128; });
    EXPECT_TRUE(seen);
}

} // namespace
} // namespace orv::test::window
