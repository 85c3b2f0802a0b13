// The windows of one frame, drawn after the panels: About, the shuttle
// controller's buttons and the keyboard shortcuts.

#include "orv-app/app.h"
#include "orv-ui/context.h"

namespace orv::app {

void App::draw_windows(ui::Context&, ActionQueue&) {}

} // namespace orv::app
