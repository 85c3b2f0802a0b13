// A jog controller in the real program. The program is given the scripted
// HID library of the tests (lib/hidsim, under the real library's soname)
// in place of the system's, and the test plays a ShuttleXpress through its
// script: plugging it in, turning the jog wheel across its counter's wrap,
// moving the shuttle ring, pressing a button remapped in the buttons
// window, unplugging it and plugging it back.

#include <fstream>

#include "window/fixture.h"

namespace orv::test::window {
namespace {

namespace fs = std::filesystem;

/// The ShuttleXpress's product id, as the script names it.
constexpr const char* kXpress = "0020";
/// Its first button (report button 5), "First frame" by default.
constexpr uint16_t kFirstXpressButton = 1u << 4;
/// The main menu's "Shuttle controller" row sits above the panel rows
/// (inspector, audio timeline, Panels, Properties) and Full screen, which
/// come before Theme.
size_t controller_row(const OpenMenu& menu)
{
    return MainMenu::theme(menu) - 6;
}
/// The submenu's lines: status, "Use a Contour…", "Button mapping…".
constexpr size_t kControllerMenuRows = 3;
constexpr size_t kButtonMappingRow = 2;
/// The buttons window opens centred at 340 × 420; the ShuttleXpress's
/// first button's action list is at this offset from the window's centre.
constexpr int kFirstComboFromCentreX = -85;
constexpr int kFirstComboFromCentreY = -97;
constexpr int kCloseFromCentreX = 147;
constexpr int kCloseFromCentreY = -191;
/// Rows of that list: "Nothing", "Play / pause", … "Forward 10 frames".
constexpr size_t kForward10Row = 6;

class WindowController : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        library_dir_ = program_->parent_path().parent_path() / "lib" / "hidsim";
        if (!fs::exists(library_dir_ / "libhidapi-hidraw.so.0"))
            GTEST_SKIP() << "the scripted HID library was not built";
        script_ = dir_ / "controller.script";
        std::ofstream(script_).flush();
    }

    /// The player on the captioned clip, reading the scripted bus.
    std::optional<Player> launch_with_controller()
    {
        PlayerOptions options;
        options.env = {{"LD_LIBRARY_PATH", library_dir_.string()}, {"ORV_HIDSIM_SCRIPT", script_.string()}};
        return launch_on_clip(options);
    }

    /// Appends one line to the controller's script.
    void play(const std::string& line) const
    {
        std::ofstream out(script_, std::ios::app);
        out << line << '\n';
    }
    void report(int ring, int jog, uint16_t buttons = 0) const
    {
        play("report " + std::to_string(ring) + " " + std::to_string(jog) + " " + std::to_string(buttons));
    }
    /// Plugs the controller in with its wheel at `jog`: the first report
    /// after opening is only the baseline.
    void plug(int jog) const
    {
        play(std::string("plug ") + kXpress + " XP-1");
        report(0, jog);
    }

    /// The picture's frame once it has stood still.
    static std::optional<uint32_t> still_frame(const Player& player)
    {
        const auto still = player.wait_still();
        return still ? std::optional<uint32_t>(still->frame) : std::nullopt;
    }

    /// Frames per second shown while the ring is at `ring`, measured from
    /// the first picture after `from` over at least 30 frames.
    double rate_at_ring(const Player& player, int ring, int jog, uint32_t from) const
    {
        report(ring, jog);
        std::optional<std::pair<uint32_t, std::chrono::steady_clock::time_point>> first;
        double rate = 0;
        player.wait_picture("playback at ring " + std::to_string(ring), [&](uint32_t f) {
            const auto now = std::chrono::steady_clock::now();
            if (!first) {
                if (f != from)
                    first = {f, now};
                return false;
            }
            const uint32_t moved = f > first->first ? f - first->first : first->first - f;
            if (moved < 30)
                return false;
            rate = moved / std::chrono::duration<double>(now - first->second).count();
            return true;
        });
        report(0, jog);
        return rate;
    }

    fs::path library_dir_;
    fs::path script_;
};

TEST_F(WindowController, JogStepsAcrossTheWheelsWrapAndTheRingSetsTheSpeed)
{
    auto player = launch_with_controller();
    ASSERT_TRUE(player);
    plug(253);

    // 253 → 254 → 255 → 0 → 1: four steps forward across the wrap.
    for (int jog : {254, 255, 0, 1})
        report(0, jog);
    ASSERT_TRUE(player->wait_frame(4));
    // 1 → 0 → 255 → 253: four back across it the other way.
    for (int jog : {0, 255, 253})
        report(0, jog);
    ASSERT_TRUE(player->wait_frame(0));

    // The ring plays forward, centred pauses, to the left plays backward.
    report(5, 253);
    ASSERT_TRUE(player->wait_picture("forward shuttle", [](uint32_t f) { return f >= 120; }));
    report(0, 253);
    const auto paused = still_frame(*player);
    ASSERT_TRUE(paused);
    EXPECT_GE(*paused, 120u);
    report(-5, 253);
    ASSERT_TRUE(player->wait_picture("backward shuttle", [&](uint32_t f) { return f + 40 <= *paused; }));
    report(0, 253);
    ASSERT_TRUE(still_frame(*player));

    // A ring further out plays faster: position 2 is half speed, 5 four
    // times (the ring's steps double), so well over twice as fast.
    player->key("Home");
    ASSERT_TRUE(player->wait_frame(0));
    const double slow = rate_at_ring(*player, 2, 253, 0);
    const auto middle = still_frame(*player);
    ASSERT_TRUE(middle);
    const double fast = rate_at_ring(*player, 5, 253, *middle);
    ASSERT_GT(slow, 0);
    EXPECT_GT(fast, 2.5 * slow) << "ring 2: " << slow << " frames/s, ring 5: " << fast << " frames/s";
}

TEST_F(WindowController, UnpluggingShowsAndPluggingBackWorksAgain)
{
    auto player = launch_with_controller();
    ASSERT_TRUE(player);
    const auto spot = find_picture(player->shot());
    ASSERT_TRUE(spot);
    const Box area = player->video_area(*spot);
    plug(10);
    ASSERT_TRUE(player->wait_for("the connection's status message",
                                 [&](const Screenshot& s) { return status_showing(s, area); }));
    report(0, 12);
    ASSERT_TRUE(player->wait_frame(2));
    ASSERT_TRUE(player->wait_for("the status message gone",
                                 [&](const Screenshot& s) { return !status_showing(s, area); }));

    play("unplug");
    ASSERT_TRUE(player->wait_for("the status message of the unplugged controller",
                                 [&](const Screenshot& s) { return status_showing(s, area); }));
    ASSERT_TRUE(player->wait_for("the status message gone",
                                 [&](const Screenshot& s) { return !status_showing(s, area); }));

    // Back within the reader's rescan: it connects and jogs again.
    plug(200);
    ASSERT_TRUE(player->wait_for("the reconnection's status message",
                                 [&](const Screenshot& s) { return status_showing(s, area); }));
    report(0, 203);
    ASSERT_TRUE(player->wait_frame(5));
    // The first button goes to the first frame.
    report(0, 203, kFirstXpressButton);
    report(0, 203);
    ASSERT_TRUE(player->wait_frame(0));
}

TEST_F(WindowController, AButtonRemappedInTheButtonsWindowDoesItsNewAction)
{
    auto player = launch_with_controller();
    ASSERT_TRUE(player);
    plug(10);
    go_to_timecode(*player, "0020");
    ASSERT_TRUE(player->wait_frame(20));
    // By default the first button goes to the first frame.
    report(0, 10, kFirstXpressButton);
    report(0, 10);
    ASSERT_TRUE(player->wait_frame(0));
    go_to_timecode(*player, "0020");
    ASSERT_TRUE(player->wait_frame(20));

    // Main menu › Shuttle controller › Button mapping…
    const auto spot = find_picture(player->shot());
    ASSERT_TRUE(spot);
    const Box area = player->video_area(*spot);
    const auto menu = open_main_menu(*player, area.x + 200, area.y + 12);
    ASSERT_TRUE(menu);
    const auto submenu = open_submenu(*player, *menu, controller_row(*menu), kControllerMenuRows);
    ASSERT_TRUE(submenu);
    const Screenshot before = player->shot();
    player->click(submenu->row_x(), submenu->lines[kButtonMappingRow]);
    const Box window = player->geometry();
    const Box middle{window.w / 2 - 150, window.h / 2 - 190, 300, 380};
    ASSERT_TRUE(player->wait_for("the buttons window", [&](const Screenshot& s) {
        const auto popup = find_popup(before, s, middle);
        return popup && popup->box.h > 300;
    }));

    // Its first button's list: pick "Forward 10 frames".
    const Screenshot closed = player->shot();
    player->click(window.w / 2 + kFirstComboFromCentreX, window.h / 2 + kFirstComboFromCentreY);
    std::optional<OpenMenu> list;
    // The list opens beside the buttons window, to its left (the window is
    // 340 wide and centred); its right edge overlaps the window a little.
    const Box beside{0, 0, window.w / 2 - 172, window.h};
    ASSERT_TRUE(player->wait_for("the button's list of actions", [&](const Screenshot& s) {
        const auto popup = find_popup(closed, s, beside);
        if (!popup || popup->box.h < 300)
            return false;
        list = OpenMenu{*popup, text_lines(s, *popup)};
        return list->lines.size() > kForward10Row + 10;
    }));
    player->click(list->row_x(), list->lines[kForward10Row]);
    ASSERT_TRUE(player->wait_for("the list closed on the choice", [&](const Screenshot& s) {
        const auto popup = find_popup(closed, s, beside);
        return !popup || popup->box.h < 100;
    }));
    // Closed with its title bar's button, so that the picture shows whole.
    player->click(window.w / 2 + kCloseFromCentreX, window.h / 2 + kCloseFromCentreY);
    ASSERT_TRUE(player->wait_frame(20));

    report(0, 10, kFirstXpressButton);
    report(0, 10);
    ASSERT_TRUE(player->wait_frame(30));
}

} // namespace
} // namespace orv::test::window
