#include "orv-app/ui/inspector/inspector.h"

#include "orv-app/session/session.h"
#include "orv-ui/ui.h"

namespace orv::app::inspector {

std::optional<Action> show(ui::Ui&, Session&, uint8_t&, uint64_t&, std::optional<std::string>&)
{
    // Not drawn yet: `menu::kWindowPanels.inspector` keeps the panel hidden.
    return std::nullopt;
}

} // namespace orv::app::inspector
