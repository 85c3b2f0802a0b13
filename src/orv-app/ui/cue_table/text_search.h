#pragma once
/// Full Unicode lower-casing for the cue table's search, so that "É" finds
/// "é". Pure functions.

#include <string>
#include <string_view>

namespace orv::app::cue_table {

/// `text` (UTF-8) lower-cased code point by code point; invalid bytes
/// become U+FFFD.
std::string lower_case(std::string_view text);
/// The same, appended to `out` (reuses its capacity).
void append_lower(std::string& out, std::string_view text);

} // namespace orv::app::cue_table
