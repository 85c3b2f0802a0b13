// SDI output on the real program, run on the simulated cards' builds of the
// output libraries (they drive no real card): the SDI output submenu lists
// the cards, choosing one starts the output, the card records the file's
// pictures in order from the position played, and while playing the
// picture follows the card's clock, here running at half speed. With
// ORV_WINDOW_SHOTS set to a folder, the menu and the Overview's SDI block
// are kept there as PNG files in both themes.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "lum-base/text.h"
#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "window/fixture.h"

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

/// Replaces `from` by `to` in the stored preferences.
void edit_store(const fs::path& store, std::string_view from, std::string_view to)
{
    auto text = lum::platform::read_text_file(store);
    ASSERT_TRUE(text) << store;
    const size_t at = text->find(from);
    ASSERT_NE(at, std::string::npos) << *text;
    text->replace(at, from.size(), to);
    ASSERT_TRUE(lum::platform::write_file_atomic(store, *text));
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

class WindowSdi : public WindowTest {};

TEST_F(WindowSdi, MenuListsTheCardsAndPlayoutFollowsTheCard)
{
    const fs::path record = dir_ / "recording";
    fs::create_directories(record);
    // A first run stores the preferences, which then ask for PAL output,
    // whose pictures keep the recording small.
    {
        auto player = launch_on_clip();
        ASSERT_TRUE(player);
        ASSERT_TRUE(quit_from_menu(*player));
        ASSERT_EQ(player->wait_exit(), 0);
    }
    edit_store(home_->store(), "sdi_mode:\"auto\"", "sdi_mode:\"pal \"");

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
    fs::remove_all(record);
}

} // namespace
} // namespace orv::test::window
