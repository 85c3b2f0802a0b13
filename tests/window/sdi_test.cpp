// SDI output on the real program, run on the simulated cards' builds of the
// output libraries (they drive no real card): the SDI output submenu lists
// the cards, choosing one starts the output, the card records the file's
// pictures in order from the position played, and while playing the
// picture follows the card's clock, here running at half speed; the control
// bar's SDI button shows the output's state and opens the same menu. With
// ORV_WINDOW_SHOTS set to a folder, the menus and the Overview's SDI block
// are kept there as PNG files in both themes and at both window sizes.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lum-base/text.h"
#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "window/fixture.h"
#include "window/picture.h"

namespace orv::test::window {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// Rows of the main menu: the SDI output submenu follows the five feature
/// submenus.
constexpr size_t kSdiMenuRow = 10;
/// Output heading, Off, Blackmagic with two devices, AJA with two, Mode,
/// Auto, Fixed mode, On the wire with two rows, Burn in with two rows.
constexpr size_t kSdiMenuRows = 17;
constexpr size_t kFirstDeckLinkRow = 3;
/// The SDI output popup shows at least its first sections even where the
/// window is too low for all of it.
constexpr size_t kFewestPopupRows = 8;
/// The simulated card runs at half the speed of the wall clock.
constexpr double kCardSpeed = 0.5;
constexpr double kClipFps = 25;

PlayerOptions simulated_cards(const fs::path& record_dir)
{
    return PlayerOptions{
        {},
        {{"LD_LIBRARY_PATH", lum::platform::utf8_path(bin_dir().parent_path() / "lib" / "sim")},
         {"ORV_SIM_CLOCK", "realtime:0.5"},
         {"ORV_SIM_RECORD_DIR", lum::platform::utf8_path(record_dir)},
         {"ORV_DL_WARMUP_FRAMES", "0"},
         {"ORV_AJA_WARMUP_FRAMES", "0"}}};
}

/// The frames of the recording, as numbers of the hh:mm:ss:ff timecodes
/// they carried at 25 frames a second.
std::vector<uint64_t> recorded_timecodes(const fs::path& dir)
{
    std::vector<uint64_t> frames;
    const auto text = lum::platform::read_text_file(dir / "frames.jsonl");
    if (!text)
        return frames;
    for (const std::string_view line : lum::split_lines(*text)) {
        const size_t at = line.find("\"timecode\":\"");
        if (at == std::string_view::npos || line.size() < at + 23)
            continue;
        const std::string tc(line.substr(at + 12, 11));
        const auto field = [&](size_t i) { return uint64_t(std::stoi(tc.substr(i * 3, 2))); };
        frames.push_back(((field(0) * 60 + field(1)) * 60 + field(2)) * uint64_t(kClipFps) + field(3));
    }
    return frames;
}

/// Keeps a screenshot under `name` in the ORV_WINDOW_SHOTS folder, when set.
void keep_shot(const Player& player, const std::string& name)
{
    if (const char* keep = std::getenv("ORV_WINDOW_SHOTS"))
        player.shot().save_png(fs::path(keep) / name);
}

/// Whether the recording holds at least `count` pictures.
bool recorded(const fs::path& dir, size_t count)
{
    const auto text = lum::platform::read_text_file(dir / "frames.jsonl");
    return text && lum::split_lines(*text).size() >= count;
}

class WindowSdi : public WindowTest {
protected:
    /// A first run stores the preferences, which then ask for PAL output,
    /// whose pictures keep the recording small.
    void store_pal_output()
    {
        {
            auto player = launch_on_clip();
            ASSERT_TRUE(player);
            ASSERT_TRUE(quit_from_menu(*player));
            ASSERT_EQ(player->wait_exit(), 0);
        }
        edit_store(home_->store(), "sdi_mode:\"auto\"", "sdi_mode:\"pal \"");
    }
};

TEST_F(WindowSdi, MenuListsTheCardsAndPlayoutFollowsTheCard)
{
    const fs::path record = dir_ / "recording";
    fs::create_directories(record);
    ASSERT_NO_FATAL_FAILURE(store_pal_output());

    auto player = launch_on_clip(simulated_cards(record));
    ASSERT_TRUE(player);
    const auto spot = find_picture(player->shot());
    ASSERT_TRUE(spot);
    const Box area = player->video_area(*spot);
    const auto menu = open_main_menu(*player, area);
    ASSERT_TRUE(menu);
    ASSERT_TRUE(MainMenu::complete(menu->lines.size())) << menu->lines.size() << " rows";
    const auto sdi = open_submenu(*player, *menu, kSdiMenuRow, kSdiMenuRows);
    ASSERT_TRUE(sdi);
    keep_shot(*player, "sdi-menu-dark.png");
    player->click(sdi->row_x(), sdi->lines[kFirstDeckLinkRow]);

    // The output runs: the card puts pictures on air.
    ASSERT_TRUE(
        player->wait_for("pictures on the card", [&](const Screenshot&) { return recorded(record, 1); }));
    keep_shot(*player, "sdi-overview-dark.png");

    // Play: the picture now moves at the card's pace, half the file's rate.
    player->key("space");
    const auto first = player->wait_picture("play from the start", [](uint32_t f) { return f >= 5; });
    ASSERT_TRUE(first);
    const Clock::time_point t0 = Clock::now();
    const auto later = player->wait_picture("play on", [&](uint32_t f) { return f >= first->frame + 30; });
    ASSERT_TRUE(later);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double rate = double(later->frame - first->frame) / seconds;
    EXPECT_GT(rate, kClipFps * kCardSpeed * 0.6) << seconds << " s";
    EXPECT_LT(rate, kClipFps * kCardSpeed * 1.4) << seconds << " s";
    player->key("space");
    // Paused, the picture comes to rest where the card stopped, and the
    // controls that faded while playing come back.
    ASSERT_TRUE(player->wait_still());
    player->move_to(area.x + 300, area.y + 100);
    std::optional<Screenshot> previous;
    ASSERT_TRUE(player->wait_for("the window at rest", [&](const Screenshot& s) {
        const bool same = previous && *previous == s;
        previous = s;
        return same;
    }));

    ASSERT_TRUE(quit_from_menu(*player, area));
    ASSERT_EQ(player->wait_exit(), 0);

    // The card carried the file's frames in order, one a picture, from the
    // frame shown when output started through the played run.
    const std::vector<uint64_t> frames = recorded_timecodes(record);
    ASSERT_GE(frames.size(), 30u);
    EXPECT_EQ(frames.front(), 0u);
    EXPECT_TRUE(std::ranges::is_sorted(frames));
    size_t steps = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        EXPECT_LE(frames[i] - frames[i - 1], 1u) << "at picture " << i;
        steps += frames[i] - frames[i - 1];
    }
    EXPECT_GE(steps, 30u);
    fs::remove_all(record);
    fs::create_directories(record);

    // The output that ran is started again with the next run.
    auto again = launch_on_clip(simulated_cards(record));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->wait_for("pictures on the card again",
                                [&](const Screenshot&) { return recorded(record, 1); }));
    ASSERT_TRUE(choose_theme(*again, area, kLightRow));
    ASSERT_TRUE(again->wait_for("the light theme",
                                [](const Screenshot& s) { return title_bar_theme(s) == Theme::Light; }));
    keep_shot(*again, "sdi-overview-light.png");
    const auto light_menu = open_main_menu(*again, area);
    ASSERT_TRUE(light_menu);
    // With output running the menu ends with its picture and frame counts.
    ASSERT_TRUE(open_submenu(*again, *light_menu, kSdiMenuRow, kSdiMenuRows + 2));
    keep_shot(*again, "sdi-menu-light.png");
    again->key("Escape");
    // The card goes on recording while the program plays out: the program
    // ends before its recording is removed.
    ASSERT_TRUE(quit_from_menu(*again, area));
    ASSERT_EQ(again->wait_exit(), 0);
    fs::remove_all(record);
}

/// The pixels of `area` that are of the accent colour in `after` but not in
/// `before`: where an icon became accented, and its bounding box.
struct NewAccent {
    size_t count = 0;
    Box bounds;
};

NewAccent new_accent(const Screenshot& before, const Screenshot& after, const Box& area)
{
    NewAccent found;
    int x0 = area.right(), y0 = area.bottom(), x1 = area.x, y1 = area.y;
    for (int y = area.y; y < area.bottom(); ++y)
        for (int x = area.x; x < area.right(); ++x) {
            if (!accent_like(after.at(x, y)) || accent_like(before.at(x, y)))
                continue;
            ++found.count;
            x0 = std::min(x0, x);
            y0 = std::min(y0, y);
            x1 = std::max(x1, x + 1);
            y1 = std::max(y1, y + 1);
        }
    if (found.count)
        found.bounds = {x0, y0, x1 - x0, y1 - y0};
    return found;
}

/// The same screenshot twice in a row.
std::function<bool(const Screenshot&)> settled_screen()
{
    return [previous = std::optional<Screenshot>()](const Screenshot& s) mutable {
        const bool same = previous && *previous == s;
        previous = s;
        return same;
    };
}

// The control bar's SDI button, at the default and the smallest window size
// in both themes: Ctrl+Shift+S starts the output on the remembered card, the
// button turns accented with its status dot, and a click opens the SDI
// output menu with the running output's status at its end; a second
// Ctrl+Shift+S stops the output and the accent goes.
TEST_F(WindowSdi, ControlBarButtonFollowsTheOutputAndOpensItsMenu)
{
    const fs::path record = dir_ / "recording";
    fs::create_directories(record);
    ASSERT_NO_FATAL_FAILURE(store_pal_output());

    auto player = launch_on_clip(simulated_cards(record));
    ASSERT_TRUE(player);
    // A first start through the menu, so that the card is remembered.
    {
        const auto spot = find_picture(player->shot());
        ASSERT_TRUE(spot);
        const auto menu = open_main_menu(*player, player->video_area(*spot));
        ASSERT_TRUE(menu);
        const auto sdi = open_submenu(*player, *menu, kSdiMenuRow, kSdiMenuRows);
        ASSERT_TRUE(sdi);
        player->click(sdi->row_x(), sdi->lines[kFirstDeckLinkRow]);
        ASSERT_TRUE(
            player->wait_for("pictures on the card", [&](const Screenshot&) { return recorded(record, 1); }));
        player->key("ctrl+shift+s");
    }

    for (const ThemeChoice& theme : kBothThemes) {
        ASSERT_TRUE(player->resize(kDefaultAndSmallest[0].width, kDefaultAndSmallest[0].height));
        const auto spot = find_picture(player->shot());
        ASSERT_TRUE(spot);
        ASSERT_TRUE(choose_theme(*player, player->video_area(*spot), theme.row));
        for (const WindowSize& size : kDefaultAndSmallest) {
            const std::string name = fmt::format("{}-{}x{}", theme.name, size.width, size.height);
            SCOPED_TRACE(name);
            ASSERT_TRUE(player->resize(size.width, size.height));
            const auto at_size = [&](const Screenshot& s) {
                return s.width() == size.width && title_bar_theme(s) == theme.theme && find_picture(s);
            };
            ASSERT_TRUE(player->wait_for("the theme and size", at_size));
            const bool smallest = &size != &kDefaultAndSmallest[0];
            if (smallest) {
                const auto beside = find_picture(player->shot());
                ASSERT_TRUE(beside);
                const Box area = player->video_area(*beside);
                // Beside the inspector the transport row has no room for the
                // SDI button: the Overview is shown with the output on, then
                // the inspector is put away to make room.
                player->key("ctrl+shift+s");
                // The SDI block lies below the fold: the inspector is
                // scrolled down to it, and back.
                const int inspector_x = (area.right() + size.width) / 2;
                for (int i = 0; i < 5; ++i)
                    player->click(inspector_x, size.height / 2, 5);
                ASSERT_TRUE(player->wait_for("the output's status", settled_screen()));
                keep_shot(*player, "sdi-overview-" + name + ".png");
                for (int i = 0; i < 5; ++i)
                    player->click(inspector_x, size.height / 2, 4);
                player->key("ctrl+shift+s");
                player->key("Tab");
                ASSERT_TRUE(player->wait_for("the inspector put away", [&](const Screenshot& s) {
                    const auto picture = find_picture(s);
                    return at_size(s) && picture && player->video_area(*picture).w > size.width * 3 / 4;
                }));
            }
            const auto seen = find_picture(player->shot());
            ASSERT_TRUE(seen);
            const Box area = player->video_area(*seen);
            // The pointer over the picture keeps the transport row shown.
            player->move_to(area.x + area.w / 2, area.y + area.h / 3);
            const auto off = player->wait_for("the window at rest", settled_screen());
            ASSERT_TRUE(off);
            // The bottom band under the picture, within the window.
            const int left = std::max(area.x, 0);
            const int right = std::min(area.right(), off->width());
            const Box band{left, off->height() - Layout::kBottomBand, right - left, Layout::kBottomBand};

            player->key("ctrl+shift+s");
            NewAccent button;
            const auto on = player->wait_for("the SDI button accented", [&](const Screenshot& s) {
                button = new_accent(*off, s, band);
                return button.count > 20;
            });
            ASSERT_TRUE(on);
            // An icon of 19 points with its dot: one button, not a row of them.
            EXPECT_LE(button.bounds.w, 36) << button.bounds.x;
            EXPECT_LE(button.bounds.h, 36) << button.bounds.y;
            // Icon and status dot in the accent blue: the output runs well.
            EXPECT_GT(pixels_like(*on, button.bounds, Rgb{76, 161, 255}, 8), 10u);
            ASSERT_TRUE(player->wait_for("the output's status", settled_screen()));
            if (!smallest)
                keep_shot(*player, "sdi-overview-" + name + ".png");

            const Screenshot before = player->shot();
            player->click(button.bounds.x + button.bounds.w / 2, button.bounds.y + button.bounds.h / 2);
            size_t rows = 0;
            const auto popup = player->wait_for("the SDI output menu", [&](const Screenshot& s) {
                const auto found = find_popup(before, s, Box{0, 0, s.width(), s.height()});
                if (!found || found->box.h < 100)
                    return false;
                const size_t now = text_lines(s, *found).size();
                const bool same = now == rows;
                rows = now;
                return same && now >= kFewestPopupRows;
            });
            ASSERT_TRUE(popup);
            // With room for it, the whole menu and the running output's
            // picture and frame counts at its end.
            if (!smallest) {
                EXPECT_EQ(rows, kSdiMenuRows + 2);
            }
            keep_shot(*player, "sdi-popup-" + name + ".png");
            player->key("Escape");

            player->move_to(area.x + area.w / 2, area.y + area.h / 3);
            player->key("ctrl+shift+s");
            EXPECT_TRUE(player->wait_for("the SDI button back to normal", [&](const Screenshot& s) {
                return new_accent(*off, s, button.bounds).count == 0;
            }));
            if (smallest)
                player->key("Tab");
        }
    }
    // The main menu needs the default height to show all its rows.
    ASSERT_TRUE(player->resize(kDefaultAndSmallest[0].width, kDefaultAndSmallest[0].height));
    ASSERT_TRUE(player->wait_for("the default size", [](const Screenshot& s) {
        return s.width() == kDefaultAndSmallest[0].width && find_picture(s);
    }));
    ASSERT_TRUE(quit_from_menu(*player));
    ASSERT_EQ(player->wait_exit(), 0);
    fs::remove_all(record);
}

} // namespace
} // namespace orv::test::window
