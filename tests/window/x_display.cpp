#include "window/x_display.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lum-platform/files.h"

namespace orv::test::window {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

/// A running window manager announces itself on the root window (EWMH).
bool window_manager_ready(const Display& display)
{
    const auto out = display.run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
    return out.exit_code == 0 && out.out.find("window id") != std::string::npos;
}

/// What a program the test started wrote before it failed, for the message:
/// its log lives in the test's folder, which is gone once the test ends.
std::string log_tail(const fs::path& log)
{
    constexpr size_t kTail = 2000;
    const auto text = lum::platform::read_text_file(log, 1 << 20);
    if (!text || text->empty())
        return log.string() + " is empty";
    return log.string() + " says:\n" + text->substr(text->size() > kTail ? text->size() - kTail : 0);
}

} // namespace

std::optional<std::string> missing_window_tool()
{
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xwd", "xprop"})
        if (!lum::platform::find_program(tool))
            return std::string(tool);
    return std::nullopt;
}

lum::Result<std::unique_ptr<Display>, std::string> Display::start(int width, int height, const fs::path& logs)
{
    // Among servers starting and ending side by side, a new one now and then
    // takes a display number that the client cannot reach yet (its window
    // manager cannot open it, for half a second), or goes away under its
    // window manager: a few more starts, a little apart.
    constexpr int kStarts = 4;
    std::string errors;
    for (int attempt = 1; attempt <= kStarts; ++attempt) {
        auto started = start_once(width, height, logs);
        if (started)
            return started;
        errors += (errors.empty() ? "" : "\nand again: ") + started.error();
        if (attempt < kStarts)
            std::this_thread::sleep_for(std::chrono::milliseconds(500 * attempt));
    }
    return lum::fail(errors);
}

lum::Result<std::unique_ptr<Display>, std::string> Display::start_once(int width, int height,
                                                                       const fs::path& logs)
{
    std::unique_ptr<Display> display(new Display());
    ChildOptions server;
    server.log = logs / "xvfb.log";
    server.report_pipe = true;
    // -displayfd: Xvfb takes the first free display number and writes it.
    display->server_ = TRY(Child::spawn(
        "Xvfb",
        {"-displayfd", "3", "-screen", "0", fmt::format("{}x{}x24", width, height), "-nolisten", "tcp"},
        server));
    const auto number = display->server_.read_report(20s);
    if (!number || number->empty())
        return lum::fail("Xvfb did not start; " + log_tail(server.log));
    display->name_ = ":" + *number;

    ChildOptions manager;
    manager.log = logs / "openbox.log";
    manager.set_env = {{"DISPLAY", display->name_}};
    display->window_manager_ = TRY(Child::spawn("openbox", {"--sm-disable"}, manager));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!window_manager_ready(*display)) {
        if (std::chrono::steady_clock::now() > deadline || display->window_manager_.exit_code())
            return lum::fail(fmt::format("openbox did not start (exit code {}) on {} (Xvfb {}); {}; {}",
                                         display->window_manager_.exit_code().value_or(-1), display->name_,
                                         display->server_.exit_code() ? "has ended" : "still runs",
                                         log_tail(manager.log), log_tail(server.log)));
        std::this_thread::sleep_for(20ms);
    }
    return display;
}

lum::platform::ProcessOutput Display::run(const std::string& program,
                                          const std::vector<std::string>& args) const
{
    std::vector<std::string> all{"DISPLAY=" + name_, program};
    all.insert(all.end(), args.begin(), args.end());
    auto out = lum::platform::run_process("env", all);
    if (!out)
        return {-1, {}, out.error().text};
    return *out;
}

std::optional<Screenshot> Display::capture(const std::string& window) const
{
    const auto out = run("xwd", window == "root" ? std::vector<std::string>{"-root", "-silent"}
                                                 : std::vector<std::string>{"-id", window, "-silent"});
    if (out.exit_code != 0)
        return std::nullopt;
    return Screenshot::from_xwd({reinterpret_cast<const uint8_t*>(out.out.data()), out.out.size()});
}

void Display::key(const std::string& keys) const
{
    run("xdotool", {"key", "--clearmodifiers", keys});
}

void Display::key_down(const std::string& key) const
{
    run("xdotool", {"keydown", key});
}

void Display::key_up(const std::string& key) const
{
    run("xdotool", {"keyup", key});
}

void Display::type(const std::string& text) const
{
    // xdotool types a character that the keyboard map lacks by binding it to
    // a spare key for the moment of the press; a program that reads the
    // event after the binding is undone sees no character. The US
    // international layout holds the Latin-1 letters on its third and
    // fourth levels, so they are typed as keys the map really has.
    const bool ascii = std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii)
        run("setxkbmap", {"-layout", "us", "-variant", "intl"});
    run("xdotool", {"type", "--delay", "40", "--", text});
    if (!ascii)
        run("setxkbmap", {"-layout", "us"});
}

void Display::move_pointer(int x, int y) const
{
    run("xdotool", {"mousemove", "--sync", std::to_string(x), std::to_string(y)});
}

void Display::button_down(int button) const
{
    run("xdotool", {"mousedown", std::to_string(button)});
}

void Display::button_up(int button) const
{
    run("xdotool", {"mouseup", std::to_string(button)});
}

} // namespace orv::test::window
