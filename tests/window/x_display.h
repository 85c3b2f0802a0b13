#pragma once
// A private X display for one window test: Xvfb on a display number it
// picks itself, with openbox as window manager (windows get focus and
// placement as on a desktop), and the X tools the tests drive it with:
// xdotool for real key and pointer events, xwd for screenshots.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lum-platform/process.h"
#include "window/child.h"
#include "window/screen.h"

namespace orv::test::window {

/// The first program the window tests need that is not installed.
std::optional<std::string> missing_window_tool();

/// Skips the test when a tool of the window tests is missing.
#define ORV_REQUIRE_WINDOW_TOOLS()                                                                           \
    if (const auto missing_ = ::orv::test::window::missing_window_tool())                                    \
    GTEST_SKIP() << *missing_ << " is not installed"

class Display {
public:
    /// Starts Xvfb with one screen of `width` × `height` and openbox on it;
    /// the logs of both go into `logs`.
    static lum::Result<std::unique_ptr<Display>, std::string> start(int width, int height,
                                                                    const std::filesystem::path& logs);

    /// ":N".
    const std::string& name() const { return name_; }

    /// Runs an X client program on this display and waits for it.
    lum::platform::ProcessOutput run(const std::string& program, const std::vector<std::string>& args) const;

    /// A screenshot of a window (its id as xdotool prints it) or of the
    /// whole screen ("root").
    std::optional<Screenshot> capture(const std::string& window = "root") const;

    // Input through the XTEST extension, as a keyboard and mouse would send it.
    /// xdotool key names, "+"-joined for chords: "ctrl+g", "Right", "space".
    void key(const std::string& keys) const;
    void key_down(const std::string& key) const;
    void key_up(const std::string& key) const;
    void type(const std::string& text) const;
    /// Moves the pointer to (x, y) of the screen.
    void move_pointer(int x, int y) const;
    void button_down(int button) const;
    void button_up(int button) const;

private:
    static lum::Result<std::unique_ptr<Display>, std::string> start_once(int width, int height,
                                                                         const std::filesystem::path& logs);
    Display() = default;
    std::string name_;
    Child server_;
    Child window_manager_;
};

} // namespace orv::test::window
