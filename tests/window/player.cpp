/*
 * Starts the player on a given X display in a home folder of its own and drives its window with
 * xdotool, pointer events and screenshots. launch builds the child's environment, spawns it, and
 * hands over a Player once find_window has set the window id and geometry that the other methods
 * rely on. The waits all rest on wait_for, which takes screenshots until a condition holds and
 * otherwise records a test failure. Positions given to the pointer methods are relative to the
 * window, and geometry_ turns them into screen positions.
 */
#include "window/player.h"

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "lum-base/text.h"
#include "lum-platform/files.h"
#include "support/samples.h"

namespace orv::test::window {

namespace {

namespace fs = std::filesystem;

/// Answers the Open dialog with the path in zenity.answer beside it (a
/// cancelled dialog when there is none), and notes how it was called.
constexpr std::string_view kFakeZenity = R"(#!/bin/sh
here=$(dirname "$0")
printf '%s\n' "$*" >> "$here/zenity.log"
exec cat "$here/zenity.answer"
)";

/// How often a condition is looked at; a screenshot takes about 30 ms.
constexpr auto kPollInterval = 40ms;

/// Where failing tests leave their last screenshot: outside the test's
/// temporary folder, which is removed when the test program ends.
fs::path failure_shot_path()
{
    // The counter tells apart several failures of one test, and the process id those of test
    // programs running at the same time.
    static std::atomic<int> counter{0};
    const fs::path dir = fs::temp_directory_path() / "orv-window-failures";
    std::error_code ec;
    fs::create_directories(dir, ec);
    // GoogleTest has no current test while none is running, hence the fallback name.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "window";
    return dir / (name + "-" + std::to_string(lum::platform::current_process_id()) + "-" +
                  std::to_string(counter++) + ".png");
}

// The number on the first NAME=value line for `name`: "WIDTH=1280" gives 1280 for "WIDTH". The '='
// must follow the name directly, so a longer name that begins alike does not match. None when no
// line matches; a value without leading digits reads as 0.
std::optional<int> shell_value(std::string_view text, std::string_view name)
{
    for (std::string_view line : lum::split_lines(text))
        if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == '=')
            return std::atoi(std::string(line.substr(name.size() + 1)).c_str());
    return std::nullopt;
}

} // namespace

std::optional<fs::path> player_program()
{
    const fs::path program = test::bin_dir() / "orvane";
    if (!fs::exists(program))
        return std::nullopt;
    return program;
}

// Creates the folders that player_environment points the child at, and puts the fake zenity into
// the one that comes first on the child's PATH, so that it is found before an installed one.
PlayerHome PlayerHome::make(const fs::path& root)
{
    PlayerHome home{root};
    for (const fs::path& dir : {home.data(), home.config(), home.bin(), root / "cache"})
        fs::create_directories(dir);
    const fs::path zenity = home.bin() / "zenity";
    EXPECT_TRUE(lum::platform::write_file_atomic(zenity, kFakeZenity));
    // The script must be executable to be run from PATH. This replaces the whole mode: rwx for the
    // owner, r-x for the group, nothing for others.
    fs::permissions(zenity, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return home;
}

// The script reads the answer file on each call, so the answer can be changed while the player
// runs, and it stays until the next change. With the file gone, cat fails and its exit code
// becomes the dialog's.
void PlayerHome::answer_dialog(const std::optional<fs::path>& path) const
{
    const fs::path answer = bin() / "zenity.answer";
    std::error_code ec;
    if (!path)
        fs::remove(answer, ec);
    else
        EXPECT_TRUE(lum::platform::write_file_atomic(answer, path->string() + "\n"));
}

ChildOptions player_environment(const Display& display, const PlayerHome& home,
                                const std::vector<std::pair<std::string, std::string>>& env,
                                const fs::path& log)
{
    ChildOptions child;
    child.log = log;
    const char* path = std::getenv("PATH");
    child.set_env = {{"DISPLAY", display.name()},
                     {"HOME", home.root.string()},
                     {"XDG_DATA_HOME", home.data().string()},
                     {"XDG_CONFIG_HOME", home.config().string()},
                     {"XDG_CACHE_HOME", (home.root / "cache").string()},
                     {"PATH", home.bin().string() + ":" + (path ? path : "/usr/bin:/bin")},
                     {"SDL_AUDIODRIVER", "dummy"},
                     // No session bus on this X server: SDL's D-Bus connect
                     // fails at once instead of starting one through
                     // dbus-launch, which can hang the start-up.
                     {"DBUS_SESSION_BUS_ADDRESS", kNoSessionBus}};
    // Under AddressSanitizer, the leak check at exit reports the allocations
    // that the D-Bus, X and GL driver libraries of a window keep for the
    // process's life, and aborts: the exit code the tests check would be
    // lost. The program's own code is leak-checked by its library tests.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Appended to the caller's options with a colon: "abort_on_error=1" becomes
    // "abort_on_error=1:detect_leaks=0", while an unset or empty variable gives "detect_leaks=0"
    // alone.
    child.set_env.emplace_back("ASAN_OPTIONS",
                               std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0");
    // The test's own variables come last and replace a default of the same name, so each name
    // stays in the list once. A test that sets ASAN_OPTIONS or PATH therefore replaces the whole
    // value built above.
    for (const auto& [name, value] : env) {
        std::erase_if(child.set_env, [&](const auto& entry) { return entry.first == name; });
        child.set_env.emplace_back(name, value);
    }
    return child;
}

std::optional<Player> Player::launch(const Display& display, const PlayerHome& home, const fs::path& program,
                                     const PlayerOptions& options)
{
    Player player;
    // Only the address is kept, so the display must outlive the player.
    player.display_ = &display;
    // Numbers the logs across launches, so that a second run in the same home does not share the
    // first one's log.
    static std::atomic<int> runs{0};
    player.log_ = home.root / ("orvane-" + std::to_string(runs++) + ".log");
    const ChildOptions child = player_environment(display, home, options.env, player.log_);
    auto process = Child::spawn(program.string(), options.args, child);
    if (!process) {
        ADD_FAILURE() << "cannot start orvane: " << process.error();
        return std::nullopt;
    }
    player.process_ = std::move(*process);
    if (!player.find_window(30s)) {
        auto text = lum::platform::read_text_file(player.log_);
        ADD_FAILURE() << "orvane showed no window within 30 s; its output:\n" << (text ? *text : "");
        return std::nullopt;
    }
    return player;
}

// Finding the window and giving it the keyboard share one deadline. A child that exits ends the
// search at once. The window id must be known before read_geometry can ask for its place and size,
// and a window without a size counts as not found.
bool Player::find_window(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::string pid = std::to_string(process_.pid());
    while (std::chrono::steady_clock::now() < deadline) {
        if (process_.exit_code())
            return false;
        const auto found =
            display_->run("xdotool", {"search", "--onlyvisible", "--pid", pid, "--name", "Orvane"});
        const auto lines = lum::split_lines(found.out);
        if (found.exit_code == 0 && !lines.empty() && !lum::trim(lines.front()).empty()) {
            window_ = std::string(lum::trim(lines.front()));
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    if (window_.empty())
        return false;
    // Give it the keyboard, as a click on a fresh window would, and wait
    // until the window manager has done so.
    while (std::chrono::steady_clock::now() < deadline) {
        display_->run("xdotool", {"windowactivate", window_});
        const auto active = display_->run("xdotool", {"getactivewindow"});
        if (lum::trim(active.out) == window_)
            break;
        std::this_thread::sleep_for(50ms);
    }
    read_geometry();
    return !geometry_.empty();
}

// A value missing from the output becomes 0, so a failed query leaves an empty box, which
// find_window reports as failure.
void Player::read_geometry()
{
    const auto geometry = display_->run("xdotool", {"getwindowgeometry", "--shell", window_});
    geometry_ = {shell_value(geometry.out, "X").value_or(0), shell_value(geometry.out, "Y").value_or(0),
                 shell_value(geometry.out, "WIDTH").value_or(0),
                 shell_value(geometry.out, "HEIGHT").value_or(0)};
}

// The window manager applies a new size in its own time, so the geometry is read again until it
// matches exactly. The size is checked before the deadline, so even a zero timeout looks once.
// geometry_ holds the last reading in either case.
bool Player::resize(int width, int height, std::chrono::milliseconds timeout)
{
    display_->run("xdotool", {"windowsize", window_, std::to_string(width), std::to_string(height)});
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        read_geometry();
        if (geometry_.w == width && geometry_.h == height)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
}

// A failed capture gives an empty screenshot, which wait_for treats as "not yet" and tries again.
Screenshot Player::shot() const
{
    auto shot = display_->capture(window_);
    return shot ? std::move(*shot) : Screenshot();
}

void Player::fail_with(std::string_view what, const Screenshot& shot) const
{
    const fs::path path = failure_shot_path();
    const bool saved = shot.save_png(path);
    ADD_FAILURE() << what << "; last screenshot: " << (saved ? path.string() : "(none taken)")
                  << "; player output: " << log_.string();
}

// The condition sees each non-empty screenshot once, in order, so it may keep state between calls,
// as wait_still's does. The deadline is checked after the look: there is at least one, and the
// last one is the screenshot saved on failure.
std::optional<Screenshot> Player::wait_for(std::string_view what,
                                           const std::function<bool(const Screenshot&)>& condition,
                                           std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Screenshot last;
    while (true) {
        last = shot();
        if (!last.empty() && condition(last))
            return last;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(kPollInterval);
    }
    std::ostringstream text;
    text << "timed out after " << timeout.count() << " ms waiting for " << what;
    fail_with(text.str(), last);
    return std::nullopt;
}

std::optional<PictureSpot> Player::wait_picture(std::string_view what,
                                                const std::function<bool(uint32_t)>& accept,
                                                std::chrono::milliseconds timeout) const
{
    // `spot` is overwritten by each look and becomes none when no strip can be read; `seen` keeps
    // the last number that was read, for the failure message.
    std::optional<PictureSpot> spot;
    std::optional<uint32_t> seen;
    const auto shot = wait_for(
        what,
        [&](const Screenshot& s) {
            spot = find_picture(s);
            if (spot)
                seen = spot->frame;
            return spot && accept(spot->frame);
        },
        timeout);
    if (!shot) {
        if (seen)
            ADD_FAILURE() << "the last picture seen was frame " << *seen;
        else
            ADD_FAILURE() << "no clip picture was seen";
        return std::nullopt;
    }
    // The wait ends on the look that was accepted, so this is the picture from that very
    // screenshot.
    return spot;
}

// Needs the exact number on screen during a look. With about 30 ms for a screenshot and 40 ms
// between looks, a clip playing at 25 frames a second (40 ms each) can pass the frame unseen, so
// this suits a picture that stays.
std::optional<PictureSpot> Player::wait_frame(uint32_t frame, std::chrono::milliseconds timeout) const
{
    return wait_picture(
        "frame " + std::to_string(frame), [frame](uint32_t f) { return f == frame; }, timeout);
}

// Waits until the same frame number has been read for at least `still`, counted from the first
// look that showed it. Only the number is compared, so a picture that moves or changes size does
// not restart the count. On a timeout wait_for records the failure and the result stays none.
std::optional<PictureSpot> Player::wait_still(std::chrono::milliseconds still,
                                              std::chrono::milliseconds timeout) const
{
    std::optional<PictureSpot> current;
    auto since = std::chrono::steady_clock::now();
    std::optional<PictureSpot> result;
    wait_for(
        "the picture to stand still",
        [&](const Screenshot& s) {
            const auto spot = find_picture(s);
            const auto now = std::chrono::steady_clock::now();
            // The first look, an unreadable picture and a new number each restart the count.
            if (!spot || !current || spot->frame != current->frame) {
                current = spot;
                since = now;
                return false;
            }
            if (now - since < still)
                return false;
            result = spot;
            return true;
        },
        timeout);
    return result;
}

void Player::move_to(int x, int y) const
{
    // Toolkits see hover from motion: arrive from a few pixels away.
    display_->move_pointer(geometry_.x + x - 6, geometry_.y + y - 4);
    // Gives the toolkit time to take the first motion as an event of its own before the second
    // one.
    std::this_thread::sleep_for(40ms);
    // The position is not limited to the window: a point beyond its size moves the pointer off it,
    // away from the controls.
    display_->move_pointer(geometry_.x + x, geometry_.y + y);
    std::this_thread::sleep_for(40ms);
}

void Player::click(int x, int y, int button) const
{
    move_to(x, y);
    display_->button_down(button);
    // A press and its release must reach different frames of the toolkit.
    std::this_thread::sleep_for(120ms);
    display_->button_up(button);
}

// Works back from the picture's centre: the area is twice as wide as the centre is far from the
// left edge, and twice as high as it is far below the title bar. A picture at x 100, 640 wide, has
// its centre at 420, so the area is 840 wide. Halving an odd size rounds down, which can make the
// result a pixel smaller.
Box Player::video_area(const PictureSpot& spot) const
{
    // The picture is centred in the video area, which starts at the
    // window's left edge below the title bar.
    const int centre_x = spot.picture.x + spot.picture.w / 2;
    const int centre_y = spot.picture.y + spot.picture.h / 2;
    return {0, Layout::kTitleBar, 2 * centre_x, 2 * (centre_y - Layout::kTitleBar)};
}

// At most 420 pixels wide; in a narrow video area the box ends at that area's right edge instead.
Box Player::status_area(const Box& video_area)
{
    return {video_area.x + Layout::kStatusOffset, video_area.y + Layout::kStatusOffset,
            std::min(420, video_area.w - Layout::kStatusOffset), Layout::kStatusHeight};
}

} // namespace orv::test::window
