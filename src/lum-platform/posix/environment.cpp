/*
 * Reads the process environment through getenv and copies the value out; a variable set to nothing
 * is a value as text but absent as a path.
 */
#include "lum-platform/environment.h"

#include <cstdlib>

namespace lum::platform {

std::optional<std::string> environment_variable(const char* name)
{
    if (const char* value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

std::optional<std::filesystem::path> environment_path(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::filesystem::path(value);
}

} // namespace lum::platform
