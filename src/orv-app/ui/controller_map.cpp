#include "orv-app/ui/controller_map.h"

#include "orv-app/actions.h"

namespace orv::app::controller {

ButtonMap parse_button_map(std::span<const std::string> ids)
{
    ButtonMap map{};
    for (size_t button = 0; button < kButtonCount; ++button) {
        std::optional<size_t> row;
        if (button < ids.size())
            row = actions::find_id(ids[button]);
        if (!row)
            row = actions::find_id(DEFAULT_BUTTON_ACTIONS[button]);
        map[button] = uint8_t(row.value_or(0));
    }
    return map;
}

std::vector<std::string> button_ids(const ButtonMap& map)
{
    std::vector<std::string> ids;
    ids.reserve(map.size());
    for (const uint8_t row : map)
        ids.emplace_back(ACTIONS[row < ACTIONS.size() ? row : 0].id);
    return ids;
}

} // namespace orv::app::controller
