/*
 * Passes the calls of the `Shell` interface on to the toolkit's context, to its file dialogs and
 * to the timecode field, and reads the time from `Clock`. It keeps no state of its own beyond the
 * reference to the context, which has to outlive the shell.
 */
#include "orv-app/app/window_shell.h"

#include "orv-app/ui/tc_entry.h"
#include "orv-ui/context.h"
#include "orv-ui/dialogs.h"

namespace orv::app {

Instant WindowShell::now() const
{
    return Clock::now();
}
void WindowShell::close_window()
{
    ctx_.close_window();
}
void WindowShell::minimize_window()
{
    ctx_.minimize_window();
}
std::optional<bool> WindowShell::maximized() const
{
    return ctx_.viewport().maximized;
}
void WindowShell::set_maximized(bool maximized)
{
    ctx_.set_maximized(maximized);
}
void WindowShell::set_fullscreen(bool fullscreen)
{
    ctx_.set_fullscreen(fullscreen);
}
void WindowShell::set_theme(ui::ThemePreference theme)
{
    ctx_.set_theme_preference(theme);
}
void WindowShell::request_repaint()
{
    ctx_.request_repaint();
}
void WindowShell::request_repaint_after(std::chrono::nanoseconds delay)
{
    ctx_.request_repaint_after(delay);
}

std::vector<std::filesystem::path> WindowShell::pick_files(const ui::OpenFileDialog& dialog)
{
    return ui::pick_files(dialog);
}

std::optional<std::filesystem::path> WindowShell::save_file(const ui::SaveFileDialog& dialog)
{
    return ui::save_file(dialog);
}

void WindowShell::open_timecode_entry(std::string prefill)
{
    tc_entry::open(ctx_, std::move(prefill));
}

std::function<void()> WindowShell::waker() const
{
    // The closure owns the object that `ctx_.waker()` returned and captures neither `this` nor
    // `ctx_`, so calling it later does not go through the shell.
    return [waker = ctx_.waker()] { waker.request_repaint(); };
}

} // namespace orv::app
