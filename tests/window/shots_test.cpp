// Every inspector tab and window of the real program, in the dark and the
// light theme, at the default and the smallest window size, left as PNG
// pictures in the folder that ORV_WINDOW_SHOTS names, for a person to look
// at. Each screen is reached by the operator's own keys and clicks and kept
// once it has stood still; a screen that does not come fails the test. The
// test is skipped when ORV_WINDOW_SHOTS is not set: it checks that the
// screens come, what they show is for the eye.

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "window/fixture.h"

namespace orv::test::window {
namespace {

namespace fs = std::filesystem;

/// Rows of the menus opened here (see dialogs_test.cpp, embed_test.cpp and
/// windows_test.cpp): Captions › Export…, the main menu's Embed row and
/// the rows counted from the main menu's last.
constexpr size_t kExportRow = 13;
constexpr size_t kEmbedRow = 3;
constexpr size_t kAboutFromEnd = 1;
constexpr size_t kShuttleFromEnd = 9;
/// The Captions tab's Details / Cues switch, from the window's right edge.
constexpr int kCuesFromRight = 250, kDetailsFromRight = 325, kSwitchY = 239;
/// The inspector's default width.
constexpr int kPanelWidth = 360;

class WindowShots : public WindowTest {
protected:
    /// Waits until the window differs from `before` and then stands still
    /// between two screenshots, and keeps it as `name`.png.
    bool keep(const Player& player, const Screenshot& before, const std::string& name)
    {
        Screenshot previous;
        const auto shot = player.wait_for(name, [&](const Screenshot& s) {
            const bool still = s == previous && !(s == before);
            previous = s;
            return still;
        });
        if (shot)
            shot->save_png(folder_ / fmt::format("{}-{}.png", prefix_, name));
        return shot.has_value();
    }

    /// Presses `keys` and keeps what they bring up.
    bool keep_after_key(const Player& player, const std::string& keys, const std::string& name)
    {
        const Screenshot before = player.shot();
        player.key(keys);
        return keep(player, before, name);
    }

    /// An SRT of two cues, one of them longer than the panel is wide.
    fs::path caption_file() const
    {
        const fs::path path = dir_ / "shots.srt";
        std::ofstream(path) << "1\n00:00:01,000 --> 00:00:03,000\nA first cue\n\n"
                               "2\n00:00:03,500 --> 00:00:06,000\nA second cue that runs on for longer than "
                               "the inspector is wide, to see it wrap\n";
        return path;
    }

    /// The five tabs and the timeline at the window's present size.
    void tabs(const Player& player);
    /// The windows (and the tabs with a caption file), each opened at the
    /// default size and kept there and at the smallest.
    void windows(Player& player);
    /// Keeps what is shown as `name` at the default size once it differs
    /// from `opened_on`, then at the smallest, and goes back to the default.
    bool at_both_sizes(Player& player, const Screenshot& opened_on, const std::string& name);

    /// The main menu, once the window that was over the picture has gone.
    std::optional<OpenMenu> main_menu(const Player& player)
    {
        if (!player.wait_for("the picture", [](const Screenshot& s) { return find_picture(s).has_value(); }))
            return std::nullopt;
        return open_main_menu(player);
    }

    fs::path folder_;
    std::string theme_;
    std::string prefix_;
};

void WindowShots::tabs(const Player& player)
{
    const int w = player.geometry().w;
    player.key("alt+1");
    EXPECT_TRUE(keep(player, Screenshot{}, "overview"));
    EXPECT_TRUE(keep_after_key(player, "alt+2", "captions-details"));
    Screenshot before = player.shot();
    player.click(w - kCuesFromRight, kSwitchY);
    player.move_to(w / 2, Layout::kTitleBar / 2); // no tooltip
    EXPECT_TRUE(keep(player, before, "captions-cues"));
    player.click(w - kDetailsFromRight, kSwitchY);
    EXPECT_TRUE(keep_after_key(player, "alt+3", "audio"));
    for (int i = 0; i < 10; ++i)
        player.click(w - kPanelWidth / 2, player.geometry().h - 60, 5);
    EXPECT_TRUE(keep(player, Screenshot{}, "audio-scrolled"));
    EXPECT_TRUE(keep_after_key(player, "alt+4", "loudness"));
    EXPECT_TRUE(keep_after_key(player, "alt+5", "mediainfo"));
    EXPECT_TRUE(keep_after_key(player, "w", "timeline"));
    player.key("w");
}

bool WindowShots::at_both_sizes(Player& player, const Screenshot& opened_on, const std::string& name)
{
    const auto& sizes = kDefaultAndSmallest;
    prefix_ = fmt::format("{}-{}x{}", theme_, sizes[0].width, sizes[0].height);
    if (!keep(player, opened_on, name))
        return false;
    const Screenshot before = player.shot();
    if (!player.resize(sizes[1].width, sizes[1].height))
        return false;
    prefix_ = fmt::format("{}-{}x{}", theme_, sizes[1].width, sizes[1].height);
    const bool kept = keep(player, before, name);
    return player.resize(sizes[0].width, sizes[0].height) && kept;
}

void WindowShots::windows(Player& player)
{
    Screenshot before = player.shot();
    player.key("F1");
    EXPECT_TRUE(at_both_sizes(player, before, "shortcuts"));
    player.key("Escape");
    if (const auto menu = main_menu(player)) {
        before = player.shot();
        player.click(menu->row_x(), menu->lines[menu->lines.size() - 1 - kAboutFromEnd]);
        EXPECT_TRUE(at_both_sizes(player, before, "about"));
        player.key("Escape");
    }
    // Main menu › Captions › Export…
    if (const auto menu = main_menu(player)) {
        if (const auto captions = open_submenu(player, *menu, MainMenu::kCaptions, kCaptionsMenuRows)) {
            before = player.shot();
            player.click(captions->row_x(), captions->lines[kExportRow]);
            EXPECT_TRUE(at_both_sizes(player, before, "export-form"));
            player.key("Escape");
        }
    }
    // A caption file loaded: the Captions tab shows it, then the Overview
    // and the Embed window.
    before = player.shot();
    player.key("ctrl+shift+o");
    EXPECT_TRUE(at_both_sizes(player, before, "captions-file"));
    before = player.shot();
    player.key("alt+1");
    EXPECT_TRUE(at_both_sizes(player, before, "overview-file"));
    if (const auto menu = main_menu(player)) {
        before = player.shot();
        player.click(menu->row_x(), menu->lines[kEmbedRow]);
        EXPECT_TRUE(at_both_sizes(player, before, "embed-form"));
        player.key("Escape");
    }
    // The controller's window floats over the rest; it comes last.
    if (const auto menu = main_menu(player)) {
        if (const auto sub = open_submenu(player, *menu, menu->lines.size() - 1 - kShuttleFromEnd, 3)) {
            before = player.shot();
            player.click(sub->row_x(), sub->lines[2]);
            player.move_to(player.geometry().w / 2, Layout::kTitleBar / 2);
            EXPECT_TRUE(at_both_sizes(player, before, "controller"));
        }
    }
}

TEST_F(WindowShots, EveryTabAndWindowInBothThemesAtBothSizes)
{
    const char* folder = std::getenv("ORV_WINDOW_SHOTS");
    if (!folder)
        GTEST_SKIP() << "ORV_WINDOW_SHOTS names no folder for the pictures";
    folder_ = folder;
    fs::create_directories(folder_);
    home_->answer_dialog(caption_file());
    for (const ThemeChoice& theme : kBothThemes) {
        SCOPED_TRACE(theme.name);
        theme_ = theme.name;
        auto player = launch_on_clip();
        ASSERT_TRUE(player);
        const auto area = shown_video_area(*player);
        ASSERT_TRUE(area);
        ASSERT_TRUE(choose_theme(*player, *area, theme.row));
        ASSERT_TRUE(player->wait_for(theme.name,
                                     [&](const Screenshot& s) { return title_bar_theme(s) == theme.theme; }));
        go_to_timecode(*player, "00:00:02:10");
        ASSERT_TRUE(player->wait_frame(60));
        for (const WindowSize& size : kDefaultAndSmallest) {
            prefix_ = fmt::format("{}-{}x{}", theme.name, size.width, size.height);
            SCOPED_TRACE(prefix_);
            ASSERT_TRUE(player->resize(size.width, size.height));
            tabs(*player);
        }
        ASSERT_TRUE(player->resize(kDefaultAndSmallest[0].width, kDefaultAndSmallest[0].height));
        windows(*player);
    }
}

} // namespace
} // namespace orv::test::window
