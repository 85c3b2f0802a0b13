#pragma once
/// The jog controller's button assignment: which `ACTIONS` row each of its
/// 15 buttons carries, read from the preferences' list of row ids and
/// written back to it after the operator edits the mapping.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orv::app::controller {

inline constexpr size_t kButtonCount = 15;

/// The `ACTIONS` row of buttons 1 to 15, button 1 first; 0 (row "none")
/// means the button does nothing. Every entry is a valid row.
using ButtonMap = std::array<uint8_t, kButtonCount>;

/// Button i takes the row whose id equals the list's i-th id byte for byte;
/// a missing or unknown id gives the button its default
/// (`DEFAULT_BUTTON_ACTIONS`). A stored "none" is row 0, not the default.
/// Ids after the fifteenth are ignored. Never fails.
ButtonMap parse_button_map(std::span<const std::string> ids);

/// The 15 ids of the mapped rows in button order, as the preferences store
/// them after the mapping was edited.
std::vector<std::string> button_ids(const ButtonMap& map);

} // namespace orv::app::controller
