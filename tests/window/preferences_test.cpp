// A nested menu and the preferences across a restart: the theme chosen in
// the main menu's Theme submenu and the caption channel chosen by key are
// stored when the program quits through the menu, and the next run starts
// with both.

#include "lum-platform/files.h"
#include "window/fixture.h"

namespace orv::test::window {
namespace {

class WindowPreferences : public WindowTest {};

TEST_F(WindowPreferences, ThemeAndCaptionChannelSurviveARestart)
{
    std::optional<CaptionMask> cc1, cc3;
    {
        auto player = launch_on_clip();
        ASSERT_TRUE(player);
        const auto spot = find_picture(player->shot());
        ASSERT_TRUE(spot);
        const Box area = player->video_area(*spot);

        // Main menu › Theme › Light, and the title bar turns light.
        ASSERT_TRUE(choose_theme(*player, area, kLightRow));
        ASSERT_TRUE(player->wait_for("the light theme",
                                     [](const Screenshot& s) { return title_bar_theme(s) == Theme::Light; }));

        // C twice: CC1 → CC2 → CC3, which has a caption of its own at frame 60.
        go_to_timecode(*player, "00:00:02:10");
        cc1 = settled_caption(*player, 60);
        ASSERT_TRUE(cc1);
        ASSERT_TRUE(cc1->has_caption());
        player->key("c");
        player->key("c");
        const Box region = caption_region(*player, *spot);
        ASSERT_TRUE(player->wait_for("the CC3 caption", [&](const Screenshot& s) {
            const CaptionMask mask = caption_mask(s, region);
            return mask.has_caption() && mask.difference(*cc1) > 0.1;
        }));
        cc3 = settled_caption(*player, 60);
        ASSERT_TRUE(cc3);

        // Quit from the main menu: a normal exit that stores the preferences.
        ASSERT_TRUE(quit_from_menu(*player, area));
        EXPECT_EQ(player->wait_exit(), 0);
    }
    const auto store = lum::platform::read_text_file(home_->store());
    ASSERT_TRUE(store) << "no store at " << home_->store();
    EXPECT_NE(store->find("orv-prefs"), std::string::npos) << *store;

    auto player = launch_on_clip();
    ASSERT_TRUE(player);
    EXPECT_EQ(title_bar_theme(player->shot()), Theme::Light);
    go_to_timecode(*player, "00:00:02:10");
    const auto restored = settled_caption(*player, 60);
    ASSERT_TRUE(restored);
    EXPECT_LT(restored->difference(*cc3), 0.01) << "the caption channel was not kept";
}

} // namespace
} // namespace orv::test::window
