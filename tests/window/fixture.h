#pragma once
// The fixture of the window tests: a private X display, the player's home
// folders and the clips, made once per test; and the screen facts the tests
// assert on (the picture's frame, the caption shown, the status message,
// the theme, the main menu's rows).

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/samples.h"
#include "window/clips.h"
#include "window/player.h"
#include "window/x_display.h"

namespace orv::test::window {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;

    /// The captioned clip with a tone (made on first use).
    const std::filesystem::path& clip();
    /// Starts the player with `args` (and `options`); none after a failure.
    std::optional<Player> launch(std::vector<std::string> args, PlayerOptions options = {});
    /// Starts it on the captioned clip and waits for its first picture.
    std::optional<Player> launch_on_clip(PlayerOptions options = {});
    /// Starts it on `clip` and waits for its first picture; none (with a
    /// failure) when the clip was not made or the picture does not come.
    std::optional<Player> launch_on(const std::optional<std::filesystem::path>& clip);

    std::filesystem::path dir_;
    std::unique_ptr<Display> display_;
    std::optional<PlayerHome> home_;
    std::optional<std::filesystem::path> program_;

private:
    std::optional<std::filesystem::path> clip_;
};

/// Replaces `from` by `to` in the stored preferences at `store` (a test
/// failure when it is not there).
void edit_store(const std::filesystem::path& store, std::string_view from, std::string_view to);

/// The theme the title bar is painted in.
enum class Theme { Dark, Light, Unknown };
Theme title_bar_theme(const Screenshot& shot);

/// Where the clip's captions are drawn on screen: the picture's caption
/// area, less what the seek bar and transport row cover.
Box caption_region(const Player& player, const PictureSpot& spot);

/// The caption on screen at frame `frame`, once two screenshots of that
/// frame agree on it; none (with a failure) when the frame is not reached.
std::optional<CaptionMask> settled_caption(const Player& player, uint32_t frame);

/// Opens the go-to-timecode field, types `text` and presses Enter.
void go_to_timecode(const Player& player, const std::string& text);

/// The transport row's strip of the window: where the timecode field is.
Box transport_row(const Player& player);

/// Whether a status message is showing in `video_area`.
bool status_showing(const Screenshot& shot, const Box& video_area);

/// The main menu, opened with a secondary click on the video area: its
/// popup and the centre lines of its rows, top to bottom.
struct OpenMenu {
    Popup popup;
    std::vector<int> lines;
    int row_x() const { return popup.box.x + popup.box.w / 3; }
};

/// Opens the main menu with a secondary click at (x, y) and waits until it
/// shows all its rows; none (with a failure) otherwise.
std::optional<OpenMenu> open_main_menu(const Player& player, int x, int y);

/// Hovers row `row` of `menu` and waits for its submenu, which must show
/// `rows` text lines.
std::optional<OpenMenu> open_submenu(const Player& player, const OpenMenu& menu, size_t row, size_t rows);

/// Rows of the main menu by their place. The rows above the SDI output and
/// controller submenus count from the top, the rows below them from the
/// end, so that they are found whether or not those two are built in.
struct MainMenu {
    static constexpr size_t kCaptions = 6;
    static size_t theme(const OpenMenu& menu) { return menu.lines.size() - 4; }
    static size_t quit(const OpenMenu& menu) { return menu.lines.size() - 1; }
    /// 16 rows with the controller submenu, 17 with SDI output too; three more
    /// with the inspector (its toggle, Panels, Properties) and one more with
    /// the audio timeline.
    static bool complete(size_t rows)
    {
        for (size_t base : {16u, 17u})
            if (rows == base + 3 || rows == base + 4)
                return true;
        return false;
    }
};

/// The video area around the picture on screen now; none (with a failure)
/// when no picture shows.
std::optional<Box> shown_video_area(const Player& player);

/// Opens the main menu with a secondary click near the top of `area`, the
/// video area, where no control lies; or of the video area shown now.
std::optional<OpenMenu> open_main_menu(const Player& player, const Box& area);
std::optional<OpenMenu> open_main_menu(const Player& player);

/// Clicks the menu row at (x, y) that opens the Export window and waits for
/// the window. Its fill is the commonest colour that changed in the middle;
/// its bottom edge is the lowest fill pixel of the middle column, its left
/// edge where the fill ends along the bottom margin. Returns the point of
/// its Export button (the right end of the last row, the content being 520
/// points wide at most), once the profile's options are read and the window
/// has stopped growing.
std::optional<std::pair<int, int>> open_export_window(const Player& player, int x, int y);

/// Main menu › Theme › `row`; false (with a failure) when a menu does not show.
bool choose_theme(const Player& player, const Box& area, size_t row);

/// Main menu › Quit, opened over `area` or over the video area shown now;
/// false (with a failure) when the menu does not show.
bool quit_from_menu(const Player& player, const Box& area);
bool quit_from_menu(const Player& player);

/// The Captions submenu of a clip with 608 and no caption files: Off, CC1
/// to CC4, 708 services 1 to 6, then five commands, the inspector's
/// "Caption tracks…" last.
constexpr size_t kCaptionsMenuRows = 16;
/// The Theme submenu: Follow system, Dark, Light.
enum ThemeRow : size_t { kFollowSystemRow = 0, kDarkRow = 1, kLightRow = 2, kThemeMenuRows = 3 };

/// A theme as chosen in the Theme submenu: the title bar it paints, its
/// row and its name.
struct ThemeChoice {
    Theme theme;
    size_t row;
    const char* name;
};
inline constexpr ThemeChoice kBothThemes[] = {{Theme::Dark, kDarkRow, "dark"},
                                              {Theme::Light, kLightRow, "light"}};

/// A window size; the tests that go through the sizes take the default
/// size first, then the smallest.
struct WindowSize {
    int width, height;
};
inline constexpr WindowSize kDefaultAndSmallest[] = {{1280, 800}, {720, 440}};

} // namespace orv::test::window
