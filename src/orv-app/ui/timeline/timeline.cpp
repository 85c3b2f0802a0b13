#include "orv-app/ui/timeline/timeline.h"

#include "orv-app/session/session.h"
#include "orv-ui/ui.h"

namespace orv::app::timeline {

void show(ui::Ui&, Session&, TimelineView&, const std::optional<ScrubDrag>&, std::vector<Action>&)
{
    // Not drawn yet: `menu::kWindowPanels.timeline` keeps the panel hidden.
}

} // namespace orv::app::timeline
