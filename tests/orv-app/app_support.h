#pragma once
// The window stand-in for the application tests: a shell whose clock the
// test moves and which records what the application asked of the window.

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orv-app/app.h"
#include "orv-ui/input.h"
#include "session_support.h"

namespace orv::app::test {

class FakeShell final : public Shell {
public:
    Instant clock = Clock::now();

    // What the application asked for.
    bool closed = false;
    int minimized = 0;
    std::optional<bool> maximized_state = false;
    std::vector<bool> fullscreen_requests;
    std::optional<ui::ThemePreference> theme;
    int repaints = 0;
    std::vector<std::chrono::nanoseconds> delayed_repaints;
    std::vector<ui::OpenFileDialog> dialogs;
    std::optional<std::string> timecode_entry;
    /// Answers of the next dialogs, in order; a dialog without one is cancelled.
    std::deque<std::vector<std::filesystem::path>> answers;
    /// The save dialogs shown, and the answers of the next ones (none: cancelled).
    std::vector<ui::SaveFileDialog> save_dialogs;
    std::deque<std::optional<std::filesystem::path>> save_answers;

    void advance(std::chrono::nanoseconds d) { clock += d; }

    Instant now() const override { return clock; }
    void close_window() override { closed = true; }
    void minimize_window() override { ++minimized; }
    std::optional<bool> maximized() const override { return maximized_state; }
    void set_maximized(bool maximized) override { maximized_state = maximized; }
    void set_fullscreen(bool fullscreen) override { fullscreen_requests.push_back(fullscreen); }
    void set_theme(ui::ThemePreference preference) override { theme = preference; }
    void request_repaint() override { ++repaints; }
    void request_repaint_after(std::chrono::nanoseconds delay) override { delayed_repaints.push_back(delay); }
    std::vector<std::filesystem::path> pick_files(const ui::OpenFileDialog& dialog) override
    {
        dialogs.push_back(dialog);
        if (answers.empty())
            return {};
        auto answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }
    std::optional<std::filesystem::path> save_file(const ui::SaveFileDialog& dialog) override
    {
        save_dialogs.push_back(dialog);
        if (save_answers.empty())
            return std::nullopt;
        auto answer = std::move(save_answers.front());
        save_answers.pop_front();
        return answer;
    }
    void open_timecode_entry(std::string prefill) override { timecode_entry = std::move(prefill); }
};

/// An output that has no device, as on a machine without sound.
class NoDeviceOutput final : public audio::OutputBackend {
public:
    lum::Result<audio::OutputConfig, std::string> default_config() override
    {
        return lum::fail(std::string("no audio output device"));
    }
    lum::Result<std::unique_ptr<audio::OutputStream>, std::string>
    open_stream(const audio::OutputConfig&, audio::DataCallback, audio::ErrorCallback) override
    {
        return lum::fail(std::string("no audio output device"));
    }
};

/// Carries the pointer across headless frames as the window's input layer
/// does on screen: `pointer` follows the moves and presses among `input`'s
/// events, and `input` then starts from where the pointer is.
inline void follow_pointer(ui::PointerState& pointer, ui::InputState& input)
{
    for (const ui::InputEvent& event : input.events) {
        if (const auto* moved = std::get_if<ui::PointerMovedEvent>(&event))
            pointer.pos = moved->pos;
        if (const auto* button = std::get_if<ui::PointerButtonEvent>(&event)) {
            pointer.pos = button->pos;
            pointer.down[size_t(button->button)] = button->pressed;
        }
    }
    input.pointer.pos = pointer.pos;
    input.pointer.down = pointer.down;
}

/// An App without a window over `shell`, playing its sound into `output`.
inline std::unique_ptr<App> make_app(FakeShell& shell, PulledOutput& output, ui::Store* store = nullptr,
                                     std::optional<std::filesystem::path> media = std::nullopt,
                                     std::vector<std::filesystem::path> captions = {})
{
    return std::make_unique<App>(shell, store, std::move(media), std::move(captions), &output);
}

/// Lets the decoder catch up (in real time, the App's clock standing
/// still) until the session shows `frame` of its current seek generation.
inline bool settle(App& app, uint64_t frame)
{
    return app.session && settle_on(*app.session, app.now(), frame);
}

/// A frame's input with `keys` held (and their modifiers) and `events`.
inline ui::InputState input_with(std::vector<ui::Key> keys, ui::Modifiers modifiers = {},
                                 std::vector<ui::InputEvent> events = {})
{
    ui::InputState input;
    for (ui::Key key : keys)
        input.keys_down[size_t(key)] = true;
    input.modifiers = modifiers;
    input.events = std::move(events);
    return input;
}

/// The status text, or "" when there is none.
inline std::string status_text(const App& app)
{
    return app.status ? app.status->text : std::string();
}

} // namespace orv::app::test
