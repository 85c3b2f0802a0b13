// The captions on screen: the clip's CC1 pop-on captions must appear and
// change on exactly the frames whose End Of Caption they arrive with, look
// the same however the frame was reached, and follow the caption channel
// chosen by key or through the main menu.

#include "window/fixture.h"

namespace orv::test::window {
namespace {

class WindowCaptions : public WindowTest {};

/// Two renderings of one caption agree to the pixel class; two different
/// texts differ by far more than this.
constexpr double kSameCaption = 0.01;
constexpr double kOtherCaption = 0.1;

TEST_F(WindowCaptions, AppearAndChangeOnTheirFrames)
{
    auto player = launch_on_clip();
    ASSERT_TRUE(player);

    go_to_timecode(*player, "00:00:01:24");
    const auto before_first = settled_caption(*player, 49);
    ASSERT_TRUE(before_first);
    EXPECT_FALSE(before_first->has_caption()) << "a caption before its End Of Caption";

    player->key("Right");
    const auto first = settled_caption(*player, 50);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->has_caption()) << "no caption on the frame of its End Of Caption";

    go_to_timecode(*player, "00:00:03:24");
    const auto first_later = settled_caption(*player, 99);
    ASSERT_TRUE(first_later);
    EXPECT_LT(first_later->difference(*first), kSameCaption);

    player->key("Right");
    const auto second = settled_caption(*player, 100);
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->has_caption());
    EXPECT_GT(second->difference(*first), kOtherCaption) << "the caption did not change at frame 100";

    // Stepping back across the change shows the first caption again.
    player->key("Left");
    const auto back = settled_caption(*player, 99);
    ASSERT_TRUE(back);
    EXPECT_LT(back->difference(*first), kSameCaption);

    go_to_timecode(*player, "00:00:05:24");
    const auto second_later = settled_caption(*player, 149);
    ASSERT_TRUE(second_later);
    EXPECT_LT(second_later->difference(*second), kSameCaption);

    player->key("Right");
    const auto erased = settled_caption(*player, 150);
    ASSERT_TRUE(erased);
    EXPECT_FALSE(erased->has_caption()) << "the caption outlived its erase";

    // A seek back from beyond the captions rebuilds the first one.
    go_to_timecode(*player, "00:00:02:00");
    const auto again = settled_caption(*player, 50);
    ASSERT_TRUE(again);
    EXPECT_LT(again->difference(*first), kSameCaption);
}

TEST_F(WindowCaptions, ChannelFollowsTheKeyAndTheCaptionsMenu)
{
    auto player = launch_on_clip();
    ASSERT_TRUE(player);
    go_to_timecode(*player, "00:00:02:10");
    const auto cc1 = settled_caption(*player, 60);
    ASSERT_TRUE(cc1);
    ASSERT_TRUE(cc1->has_caption());
    const auto spot = find_picture(player->shot());
    ASSERT_TRUE(spot);
    const Box region = caption_region(*player, *spot);
    const Box area = player->video_area(*spot);

    // C: CC1 → CC2, which carries nothing, with a status message.
    player->key("c");
    ASSERT_TRUE(player->wait_for("CC2: no caption and a status message", [&](const Screenshot& s) {
        return !caption_mask(s, region).has_caption() && status_showing(s, area);
    }));
    // C again: CC3 and its own text.
    player->key("c");
    ASSERT_TRUE(player->wait_for("the CC3 caption", [&](const Screenshot& s) {
        const CaptionMask mask = caption_mask(s, region);
        return mask.has_caption() && mask.difference(*cc1) > kOtherCaption;
    }));

    // Main menu › Captions › CC1 (the second choice, after Off).
    const auto menu = open_main_menu(*player, area.x + 200, area.y + 12);
    ASSERT_TRUE(menu);
    const auto captions = open_submenu(*player, *menu, MainMenu::kCaptions, kCaptionsMenuRows);
    ASSERT_TRUE(captions);
    player->click(captions->row_x(), captions->lines[1]);
    ASSERT_TRUE(player->wait_for("the CC1 caption again, the menu closed", [&](const Screenshot& s) {
        return caption_mask(s, region).difference(*cc1) < kSameCaption;
    }));
}

} // namespace
} // namespace orv::test::window
