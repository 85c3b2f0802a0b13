#pragma once
/// The "Shuttle controller buttons" window: the controller's status, its
/// buttons laid out as on the connected model with the action of each (a
/// held button's cell lit), and a reset to the default mapping. Changes act
/// at once; the App writes the mapping back to the preferences when
/// `changed` is set.
///
/// Main thread only.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "orv-app/ui/controller_map.h"

namespace orv::ui {
class Ui;
}

namespace orv::app::controller {

/// The model number when nothing is connected.
inline constexpr uint8_t kNoModel = 255;

/// The button rows of `model` (0 ShuttlePRO, 2 ShuttleXpress, anything else
/// the 15-button layout of the ShuttlePRO V2); in that layout the note row
/// follows the second row.
std::vector<std::vector<uint8_t>> button_rows(uint8_t model);

/// Draws the content. `status_text` is the controller status line;
/// `buttons_down` has bit n − 1 set while button n is held.
void controller_window(ui::Ui& ui, std::string_view status_text, uint8_t model, uint16_t buttons_down,
                       ButtonMap& map, bool& changed);

} // namespace orv::app::controller
