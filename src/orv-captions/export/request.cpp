#include "orv-captions/export/request.h"

#include <algorithm>

#include <fmt/format.h>

namespace orv::captions::exporting {

std::optional<std::string> cc_channel_name(unsigned channel)
{
    if (channel < 1 || channel > 4)
        return std::nullopt;
    return fmt::format("ch{:02}", channel);
}

std::optional<std::string> service_channel_name(unsigned service)
{
    if (service == 0)
        return std::nullopt;
    // Services past the fifth share the program's last letter.
    return fmt::format("program{}", char('A' + std::min(service, 6u) - 1));
}

} // namespace orv::captions::exporting
