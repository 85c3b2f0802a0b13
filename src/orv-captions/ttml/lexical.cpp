/*
 * Splits text into alternating stretches of white space and other characters with one scanner,
 * which the splitting and collapsing functions both drive through a callback; the pieces are views
 * into the caller's text and last only as long as it does.
 */
#include "orv-captions/ttml/lexical.h"

#include <charconv>
#include <cmath>

#include "lum-base/text.h"
#include "lum-base/unicode_space.h"

namespace orv::captions::ttml {

namespace {

/// Calls `piece(text, is_space)` for each maximal stretch of white space or
/// of other characters, in order.
template <typename F>
void for_each_stretch(std::string_view text, F&& piece)
{
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        size_t next = pos;
        const bool space = lum::is_unicode_space(lum::next_code_point(text, next));
        pos = next;
        while (pos < text.size()) {
            // Peeks with a copy of the position, so the code point that ends this stretch stays
            // unread and opens the next one: "a  b" gives "a", "  ", "b".
            size_t after = pos;
            if (lum::is_unicode_space(lum::next_code_point(text, after)) != space)
                break;
            pos = after;
        }
        piece(text.substr(start, pos - start), space);
    }
}

} // namespace

std::vector<std::string_view> split_spaces(std::string_view text)
{
    std::vector<std::string_view> pieces;
    for_each_stretch(text, [&](std::string_view piece, bool space) {
        if (!space)
            pieces.push_back(piece);
    });
    return pieces;
}

std::string collapse_spaces(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for_each_stretch(text, [&](std::string_view piece, bool space) {
        if (space)
            out.push_back(' ');
        else
            out.append(piece);
    });
    return out;
}

std::string_view trimmed(std::string_view text)
{
    return lum::trim_unicode(text);
}

std::optional<double> parse_number(std::string_view text)
{
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number has to reach the end of the text, so "12px" fails. from_chars also reads "inf"
    // and "nan", which the last test turns away.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace orv::captions::ttml
