#pragma once
// The real `orvane` in a private X display, driven as an operator would:
// started with its own data, configuration and home folders (so that its
// stored preferences are the test's alone), the dummy audio driver, and a
// fake `zenity` first on its PATH that answers the Open dialog with a path
// the test chooses. The test sends key and pointer events and waits, by
// polling screenshots, until what the window shows meets a condition; a
// condition not met in time fails the test and leaves the last screenshot
// on disk, named in the failure message.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "window/child.h"
#include "window/picture.h"
#include "window/x_display.h"

namespace orv::test::window {

using namespace std::chrono_literals;

/// The built player; none (the caller skips) when it was not built.
std::optional<std::filesystem::path> player_program();

/// Skips the test when the player was not built.
#define ORV_REQUIRE_PLAYER(var)                                                                              \
    const auto var##_opt = ::orv::test::window::player_program();                                            \
    if (!var##_opt)                                                                                          \
        GTEST_SKIP() << "orvane was not built";                                                              \
    const std::filesystem::path var = *var##_opt

/// Where the player keeps its files between runs of one test.
/// A session bus address that leads nowhere, for programs on a bare X
/// server: D-Bus then fails at once instead of starting a bus of its own.
inline constexpr const char* kNoSessionBus = "unix:path=/nonexistent/orv-no-session-bus";

struct PlayerHome {
    std::filesystem::path root;
    std::filesystem::path data() const { return root / "data"; }
    std::filesystem::path config() const { return root / "config"; }
    std::filesystem::path bin() const { return root / "bin"; }
    /// The toolkit's store, which holds the preferences.
    std::filesystem::path store() const { return data() / "Orvane" / "store.txt"; }
    /// What the fake zenity has been asked, one line per call.
    std::filesystem::path dialog_log() const { return bin() / "zenity.log"; }

    /// Makes the folders and the fake zenity.
    static PlayerHome make(const std::filesystem::path& root);
    /// The path the next Open dialog answers with (none: it is cancelled).
    void answer_dialog(const std::optional<std::filesystem::path>& path) const;
};

struct PlayerOptions {
    std::vector<std::string> args;
    /// Extra environment (replaces the defaults of the same name).
    std::vector<std::pair<std::string, std::string>> env;
};

/// How the player is started: the display, the home's folders, the dummy
/// audio driver and the fake zenity first on PATH; `env` adds to these or
/// replaces them.
ChildOptions player_environment(const Display& display, const PlayerHome& home,
                                const std::vector<std::pair<std::string, std::string>>& env,
                                const std::filesystem::path& log);

/// The window's fixed layout as the player draws it at its default size,
/// in window pixels (the toolkit runs at one pixel per point here).
struct Layout {
    static constexpr int kTitleBar = 38;
    static constexpr int kBottomBand = 106;
    /// The seek bar's centre line above the video area's bottom: the band's
    /// inner top (10), 22 of space and half the bar's 18.
    static constexpr int kSeekBarFromBottom = kBottomBand - 10 - 22 - 9;
    static constexpr int kSeekBarInset = 16;
    /// The status message box, from the video area's top-left corner.
    static constexpr int kStatusOffset = 20;
    static constexpr int kStatusHeight = 40;
};

class Player {
public:
    /// Starts the player on `display`; none (with a test failure) when it
    /// cannot start or shows no window.
    static std::optional<Player> launch(const Display& display, const PlayerHome& home,
                                        const std::filesystem::path& program,
                                        const PlayerOptions& options = {});

    Player(Player&&) = default;
    Player& operator=(Player&&) = default;

    /// The window's screenshot; an empty one when it cannot be taken.
    Screenshot shot() const;
    /// The window's place on the screen.
    const Box& geometry() const { return geometry_; }
    /// Asks the window manager for a new window size and waits until the
    /// window has it; false when it does not within `timeout`.
    bool resize(int width, int height, std::chrono::milliseconds timeout = 10s);

    /// Polls screenshots until `condition` holds and returns that
    /// screenshot; after `timeout`, fails the test with `what` and the path
    /// of the last screenshot, and returns none.
    std::optional<Screenshot> wait_for(std::string_view what,
                                       const std::function<bool(const Screenshot&)>& condition,
                                       std::chrono::milliseconds timeout = 30s) const;
    /// Waits until the picture shows frame `frame`.
    std::optional<PictureSpot> wait_frame(uint32_t frame, std::chrono::milliseconds timeout = 30s) const;
    /// Waits until some picture shows a frame for which `accept` holds.
    std::optional<PictureSpot> wait_picture(std::string_view what,
                                            const std::function<bool(uint32_t)>& accept,
                                            std::chrono::milliseconds timeout = 30s) const;
    /// Waits until the picture has shown one frame for `still` and returns it.
    std::optional<PictureSpot> wait_still(std::chrono::milliseconds still = 800ms,
                                          std::chrono::milliseconds timeout = 30s) const;
    /// Fails the test (and saves the screenshot) with `what`.
    void fail_with(std::string_view what, const Screenshot& shot) const;

    // Input. Positions are window pixels.
    void key(const std::string& keys) const { display_->key(keys); }
    void key_down(const std::string& key) const { display_->key_down(key); }
    void key_up(const std::string& key) const { display_->key_up(key); }
    void type(const std::string& text) const { display_->type(text); }
    /// Moves the pointer in two steps, the last one onto (x, y).
    void move_to(int x, int y) const;
    /// A press and release of `button` at (x, y), held as long as a hand would.
    void click(int x, int y, int button = 1) const;
    void press(int button = 1) const { display_->button_down(button); }
    void release(int button = 1) const { display_->button_up(button); }

    /// The video area (the window less the title bar and the side panel,
    /// found from the centred picture).
    Box video_area(const PictureSpot& spot) const;
    /// The status message box's place in the video area of `area`.
    static Box status_area(const Box& video_area);

    /// Waits for the player to end; its exit code, or none after `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 20s)
    {
        return process_.wait_exit(timeout);
    }
    Child& process() { return process_; }
    const std::filesystem::path& log() const { return log_; }

private:
    Player() = default;
    bool find_window(std::chrono::milliseconds timeout);
    void read_geometry();

    const Display* display_ = nullptr;
    Child process_;
    std::filesystem::path log_;
    std::string window_;
    Box geometry_;
};

} // namespace orv::test::window
