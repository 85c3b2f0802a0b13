#pragma once
/// Unicode white space (the White_Space property), for text formats whose
/// lines are trimmed of any blank, not only ASCII ones.

#include <string_view>

namespace lum {

constexpr bool is_unicode_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

/// `text` without Unicode white space at its end.
std::string_view trim_end_unicode(std::string_view text);
/// `text` without Unicode white space at either end.
std::string_view trim_unicode(std::string_view text);

} // namespace lum
