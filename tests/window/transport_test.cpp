// The transport under real key and pointer events: the frame number read
// back from the picture on screen must be exactly the frame each command
// names.

#include <cmath>

#include "window/fixture.h"

namespace orv::test::window {
namespace {

class WindowTransport : public WindowTest {};

/// The clip's last frame (captioned_clip has 250).
constexpr uint32_t kLastFrame = 249;

TEST_F(WindowTransport, KeysStepPlayPauseAndJumpToTheEnds)
{
    auto player = launch_on_clip();
    ASSERT_TRUE(player);

    struct Step {
        const char* key;
        uint32_t frame;
    };
    const Step steps[] = {{"Right", 1},      {"Right", 2},        {"Left", 1},   {"shift+Right", 11},
                          {"shift+Left", 1}, {"End", kLastFrame}, {"Left", 248}, {"Home", 0}};
    for (const Step& step : steps) {
        player->key(step.key);
        ASSERT_TRUE(player->wait_frame(step.frame)) << "after " << step.key;
    }

    // Space and K both play and pause; a paused picture stays where it stopped.
    uint32_t at = 0;
    for (const char* key : {"space", "k"}) {
        player->key(key);
        ASSERT_TRUE(player->wait_picture("playback past frame " + std::to_string(at + 10),
                                         [at](uint32_t f) { return f > at + 10; }));
        player->key(key);
        const auto stopped = player->wait_still();
        ASSERT_TRUE(stopped) << key;
        EXPECT_GT(stopped->frame, at + 10) << key;
        at = stopped->frame;
    }

    // The title bar's Close button ends the program normally.
    player->click(player->geometry().w - 23, Layout::kTitleBar / 2);
    EXPECT_EQ(player->wait_exit(), 0);
}

TEST_F(WindowTransport, HeldJAndLPlayUntilReleased)
{
    auto player = launch_on_clip();
    ASSERT_TRUE(player);

    // A tap steps one frame and does not start playback.
    player->key("l");
    ASSERT_TRUE(player->wait_frame(1));
    auto still = player->wait_still();
    ASSERT_TRUE(still);
    EXPECT_EQ(still->frame, 1u);

    player->key_down("l");
    const auto forward =
        player->wait_picture("forward play while L is held", [](uint32_t f) { return f >= 20; });
    player->key_up("l");
    ASSERT_TRUE(forward);
    const auto after_l = player->wait_still();
    ASSERT_TRUE(after_l);
    EXPECT_GE(after_l->frame, forward->frame);

    const uint32_t from = after_l->frame;
    player->key_down("j");
    const auto backward =
        player->wait_picture("backward play while J is held", [from](uint32_t f) { return f + 8 <= from; });
    player->key_up("j");
    ASSERT_TRUE(backward);
    const auto after_j = player->wait_still();
    ASSERT_TRUE(after_j);
    EXPECT_LE(after_j->frame, backward->frame);
}

TEST_F(WindowTransport, GoToTimecodeShowsTheTypedFrame)
{
    auto player = launch_on_clip();
    ASSERT_TRUE(player);

    // 25 fps from 00:00:00:00: absolute entries, and relative ones from the
    // frame shown.
    struct Entry {
        const char* text;
        uint32_t frame;
    };
    const Entry entries[] = {{"00:00:04:10", 110}, {"+15", 125}, {"-1:00", 100}, {"0020", 20}};
    for (const Entry& entry : entries) {
        go_to_timecode(*player, entry.text);
        ASSERT_TRUE(player->wait_frame(entry.frame)) << entry.text;
    }

    // A timecode past the end keeps the field open, framed in red, and
    // Escape leaves the picture where it was.
    go_to_timecode(*player, "00:00:40:00");
    ASSERT_TRUE(player->wait_for("the field to refuse the entry", [&](const Screenshot& s) {
        return count_pixels(s, transport_row(*player), warning_like) > 40;
    }));
    player->key("Escape");
    ASSERT_TRUE(player->wait_for("the field to close", [&](const Screenshot& s) {
        const Box row = transport_row(*player);
        return count_pixels(s, row, warning_like) == 0 && count_pixels(s, row, accent_like) == 0;
    }));
    const auto still = player->wait_still();
    ASSERT_TRUE(still);
    EXPECT_EQ(still->frame, 20u);
}

TEST_F(WindowTransport, SeekBarClickAndDragShowTheFrameUnderThePointer)
{
    auto player = launch_on_clip();
    ASSERT_TRUE(player);
    const auto spot = find_picture(player->shot());
    ASSERT_TRUE(spot);
    const Box area = player->video_area(*spot);
    const int y = area.bottom() - Layout::kSeekBarFromBottom;
    const int left = area.x + Layout::kSeekBarInset;
    const int right = area.right() - Layout::kSeekBarInset;
    auto x_at = [&](double fraction) { return left + int(std::lround(fraction * (right - left))); };
    auto frame_at = [](double fraction) { return uint32_t(std::lround(fraction * kLastFrame)); };

    // The bar's track runs the width of the video area at that height.
    const Screenshot shot = player->shot();
    int track = 0;
    for (int x = left + 12; x < right - 4; ++x)
        track += shot.at(x, y).luma() > 40;
    if (track < (right - left - 16) * 9 / 10)
        player->fail_with("no seek bar at y = " + std::to_string(y), shot);

    // A click seeks to the frame under the pointer.
    player->click(x_at(0.25), y);
    auto shown = player->wait_still();
    ASSERT_TRUE(shown);
    EXPECT_NEAR(double(shown->frame), frame_at(0.25), 2.0);

    // A drag shows frames while it moves and ends on the frame where the
    // button was released.
    player->move_to(x_at(0.3), y);
    player->press();
    player->move_to(x_at(0.45), y);
    ASSERT_TRUE(player->wait_picture("the picture to follow the drag",
                                     [&](uint32_t f) { return f > frame_at(0.35); }));
    player->move_to(x_at(0.6), y);
    player->release();
    shown = player->wait_still();
    ASSERT_TRUE(shown);
    EXPECT_NEAR(double(shown->frame), frame_at(0.6), 2.0);
}

} // namespace
} // namespace orv::test::window
