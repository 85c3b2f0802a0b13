#pragma once
/// The lexical steps that TTML attribute values and text share: splitting at
/// and collapsing Unicode white space, and reading decimal numbers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::captions::ttml {

/// The pieces of `text` between runs of Unicode white space.
std::vector<std::string_view> split_spaces(std::string_view text);

/// `text` with each run of Unicode white space (at either end too) replaced
/// by one U+0020.
std::string collapse_spaces(std::string_view text);

/// `text` trimmed of Unicode white space.
std::string_view trimmed(std::string_view text);

/// A decimal floating-point number, the whole text; nothing for anything
/// else, infinities and NaN included.
std::optional<double> parse_number(std::string_view text);

} // namespace orv::captions::ttml
