#include "orv-ui/memory.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace orv::ui {

// Identities are ImGui's own hashes, so that an identity made here names the
// same widget as the one ImGui keeps its state (popups, focus) under.

Id Id::global(std::string_view text)
{
    return Id{ImHashStr(text.data(), text.size(), 0)};
}

Id Id::with(std::string_view text) const
{
    return Id{ImHashStr(text.data(), text.size(), value)};
}

Id Id::with(uint64_t number) const
{
    return Id{ImHashData(&number, sizeof number, value)};
}

} // namespace orv::ui
