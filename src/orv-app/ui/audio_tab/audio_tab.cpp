#include "orv-app/ui/audio_tab/audio_tab.h"

#include "orv-app/session/session.h"
#include "orv-ui/ui.h"

namespace orv::app::audio_tab {

void show(ui::Ui&, Session&) {}

} // namespace orv::app::audio_tab
