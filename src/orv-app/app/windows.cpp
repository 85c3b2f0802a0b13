// The windows of one frame, drawn after the panels: About, the shuttle
// controller's buttons and the keyboard shortcuts.

#include "orv-app/app.h"
#include "orv-app/ui/about.h"
#include "orv-app/ui/controller/controller_window.h"
#include "orv-app/ui/shortcuts_window.h"
#include "orv-ui/context.h"

namespace orv::app {

namespace {

bool escape_pressed(const ui::InputState& input)
{
    for (const ui::InputEvent& event : input.events) {
        if (const auto* key = std::get_if<ui::KeyEvent>(&event);
            key && key->pressed && key->key == ui::Key::Escape)
            return true;
    }
    return false;
}

} // namespace

void App::draw_windows(ui::Context& ctx, ActionQueue&)
{
    if (show_about) {
        ui::Modal modal;
        modal.id = "about-window";
        modal.width = widgets::kAboutWidth;
        const ui::ModalResponse shown =
            ctx.modal(modal, [&](ui::Ui& ui) { widgets::about_window(ui, show_about); });
        // Escape reaches the dialog as the Escape action (`handle_escape`).
        if (shown.backdrop_clicked)
            show_about = false;
    }

    if (show_controller_window) {
        ui::FloatingWindow window;
        window.id = "controller-window";
        window.title = "Shuttle controller buttons";
        window.default_size = {340, 420};
        window.min_size = {96, 32};
        window.collapsible = true;
        window.open = &show_controller_window;
        bool changed = false;
        const auto* connected = std::get_if<controller_status::Connected>(&controller_status);
        const uint8_t model = connected ? connected->model : controller::kNoModel;
        ctx.window(window, [&](ui::Ui& ui) {
            controller::controller_window(ui, controller_status_text(controller_status), model, buttons_down,
                                          button_map, changed);
        });
        if (changed)
            prefs.controller_buttons = controller::button_ids(button_map);
    }

    if (show_shortcuts) {
        ui::Modal modal;
        modal.id = "shortcuts-window";
        modal.width = shortcuts::window_width_for(ctx.viewport().inner_rect.width());
        const ui::ModalResponse shown =
            ctx.modal(modal, [&](ui::Ui& ui) { shortcuts::show_window(ctx, ui, show_shortcuts); });
        // An Escape press closes it through the Escape action instead, which
        // puts this window before every other dialog.
        if (shown.backdrop_clicked && !escape_pressed(ctx.input()))
            show_shortcuts = false;
    }
}

} // namespace orv::app
