#include "orv-app/ui/loudness/loudness_tab.h"

#include "orv-app/session/session.h"
#include "orv-ui/ui.h"

namespace orv::app::loudness_ui {

void show(ui::Ui&, Session&) {}

} // namespace orv::app::loudness_ui
