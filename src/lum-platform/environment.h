#pragma once
/// The process's environment variables as UTF-8.
///
/// `std::getenv` gives them in the ANSI code page on Windows, where a folder
/// named with letters outside it comes back damaged; these read the wide
/// environment there and are `std::getenv` elsewhere.

#include <filesystem>
#include <optional>
#include <string>

namespace lum::platform {

/// The value of the variable `name` (ASCII), or nothing when it is not set.
/// A variable set to the empty text gives an empty string.
std::optional<std::string> environment_variable(const char* name);

/// The variable's value as a path, or nothing when it is unset or empty.
std::optional<std::filesystem::path> environment_path(const char* name);

} // namespace lum::platform
