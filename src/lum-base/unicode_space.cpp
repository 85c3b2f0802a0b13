#include "lum-base/unicode_space.h"

#include <optional>

#include "lum-base/text.h"

namespace lum {

namespace {

bool is_continuation_byte(uint8_t b)
{
    return (b & 0xC0) == 0x80;
}

/// Where the code point that ends `text` begins, when it is well formed and
/// white space; nothing otherwise.
std::optional<size_t> trailing_space_start(std::string_view text)
{
    const uint8_t last = uint8_t(text.back());
    if (last < 0x80)
        return is_unicode_space(last) ? std::optional<size_t>(text.size() - 1) : std::nullopt;
    // A lead byte followed by continuation bytes up to the end. Forward
    // decoding reaches that lead byte too, as no well-formed sequence runs
    // across it, so both directions see the same last code point.
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && is_continuation_byte(uint8_t(text[start])))
        --start;
    size_t pos = start;
    const char32_t c = next_code_point(text, pos);
    if (pos != text.size() || !is_unicode_space(c))
        return std::nullopt;
    return start;
}

} // namespace

std::string_view trim_end_unicode(std::string_view text)
{
    // From the end backwards: lines end in a few blanks at most.
    while (!text.empty()) {
        const auto start = trailing_space_start(text);
        if (!start)
            break;
        text = text.substr(0, *start);
    }
    return text;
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
