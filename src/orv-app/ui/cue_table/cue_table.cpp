#include "orv-app/ui/cue_table/cue_table.h"

#include "orv-app/session/session.h"
#include "orv-ui/ui.h"

namespace orv::app::cue_table {

void show(ui::Ui&, Session&, uint64_t) {}

} // namespace orv::app::cue_table
