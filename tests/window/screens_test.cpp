// The window at its default and at its smallest size, in the dark and the
// light theme: the picture is read back exactly and the 608 caption is drawn
// on it in every case. With ORV_WINDOW_SHOTS set to a folder, the
// screenshots are also left there for a person to look at.

#include <cstdlib>

#include <fmt/format.h>

#include "window/fixture.h"

namespace orv::test::window {
namespace {

class WindowScreens : public WindowTest {
protected:
    /// The caption area at frame 60 once the whole window has stood still
    /// between two screenshots (no status message fading, nothing moving)
    /// and `accept` takes it. Only the caption changes with the channel.
    std::optional<CaptionMask> settled_area(const Player& player, const std::string& what,
                                            const std::function<bool(const Screenshot&)>& quiet,
                                            const std::function<bool(const CaptionMask&)>& accept)
    {
        Screenshot previous;
        std::optional<CaptionMask> settled;
        const auto shot = player.wait_for(what, [&](const Screenshot& s) {
            const bool still = s == previous;
            previous = s;
            const auto seen = find_picture(s);
            if (!still || !seen || seen->frame != 60 || !quiet(s))
                return false;
            CaptionMask mask = caption_mask(s, caption_area(seen->picture));
            if (!accept(mask))
                return false;
            settled = std::move(mask);
            last_ = s;
            return true;
        });
        return shot ? settled : std::nullopt;
    }

    Screenshot last_;
};

/// Pixels by which the CC1 and CC3 captions differ, at the smallest size too.
constexpr size_t kOtherText = 150;

TEST_F(WindowScreens, PictureAndCaptionAtEverySizeInBothThemes)
{
    const char* keep = std::getenv("ORV_WINDOW_SHOTS");
    auto player = launch_on_clip();
    ASSERT_TRUE(player);
    go_to_timecode(*player, "00:00:02:10");
    ASSERT_TRUE(player->wait_frame(60));

    const auto& sizes = kDefaultAndSmallest;
    for (const ThemeChoice& theme : kBothThemes) {
        ASSERT_TRUE(player->resize(sizes[0].width, sizes[0].height));
        const auto spot = player->wait_frame(60);
        ASSERT_TRUE(spot);
        const Box area = player->video_area(*spot);
        ASSERT_TRUE(choose_theme(*player, area, theme.row));

        // At each size the caption is drawn: switching CC1 to CC3 (two C
        // presses from CC1, nine from CC3 back round to CC1) changes it.
        bool on_cc1 = true;
        for (const WindowSize& size : sizes) {
            SCOPED_TRACE(fmt::format("{} {}x{}", theme.name, size.width, size.height));
            ASSERT_TRUE(player->resize(size.width, size.height));
            // Nothing hovered, and no status message over the picture.
            player->move_to(size.width + 40, size.height + 40);
            auto quiet = [&](const Screenshot& s) {
                const auto seen = find_picture(s);
                return s.width() == size.width && title_bar_theme(s) == theme.theme && seen &&
                       !status_showing(s, player->video_area(*seen));
            };
            const auto before =
                settled_area(*player, "frame 60, settled", quiet, [](const CaptionMask&) { return true; });
            ASSERT_TRUE(before);
            const Screenshot shown = last_;
            for (int i = 0; i < (on_cc1 ? 2 : 9); ++i)
                player->key("c");
            on_cc1 = !on_cc1;
            const auto after =
                settled_area(*player, "the other caption channel's text", quiet,
                             [&](const CaptionMask& mask) { return mask.differing(*before) > kOtherText; });
            ASSERT_TRUE(after);
            if (keep)
                shown.save_png(std::filesystem::path(keep) /
                               fmt::format("{}-{}x{}.png", theme.name, size.width, size.height));
        }
    }
}

} // namespace
} // namespace orv::test::window
