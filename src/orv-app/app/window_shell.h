#pragma once
/// The application's `Shell` in the main window: the toolkit's context for
/// window commands, the theme, repaints and the timecode field, the
/// system's dialogs, and the steady clock.

#include "orv-app/app.h"

namespace orv::ui {
class Context;
}

namespace orv::app {

class WindowShell final : public Shell {
public:
    explicit WindowShell(ui::Context& ctx) : ctx_(ctx) {}

    Instant now() const override;
    void close_window() override;
    void minimize_window() override;
    std::optional<bool> maximized() const override;
    void set_maximized(bool maximized) override;
    void set_fullscreen(bool fullscreen) override;
    void set_theme(ui::ThemePreference theme) override;
    void request_repaint() override;
    void request_repaint_after(std::chrono::nanoseconds delay) override;
    std::vector<std::filesystem::path> pick_files(const ui::OpenFileDialog& dialog) override;
    std::optional<std::filesystem::path> save_file(const ui::SaveFileDialog& dialog) override;
    void open_timecode_entry(std::string prefill) override;
    std::function<void()> waker() const override;

private:
    ui::Context& ctx_;
};

} // namespace orv::app
