#include "lum-base/unicode_space.h"

#include "lum-base/text.h"

namespace lum {

std::string_view trim_end_unicode(std::string_view text)
{
    size_t end = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        if (!is_unicode_space(next_code_point(text, pos)))
            end = pos;
    }
    return text.substr(0, end);
}

std::string_view trim_unicode(std::string_view text)
{
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t here = pos;
        if (!is_unicode_space(next_code_point(text, pos)))
            return trim_end_unicode(text.substr(here));
    }
    return {};
}

} // namespace lum
