/*
 * Encodes and decodes UTF-8, renders text for display in quotes or markup, and offers ASCII-only
 * trimming, case folding, splitting and strict number parsing. Decoding rests on
 * `next_code_point`, which `is_valid_utf8` and `quoted` call in a loop with a shared position;
 * encoding rests on `append_utf8`. Both substitute the replacement character for what they cannot
 * represent, so neither reports an error. The trimming and splitting functions return views into
 * the caller's text, which must outlive them.
 */
#include "lum-base/text.h"

#include <charconv>

#include <fmt/format.h>

namespace lum {

void append_utf8(std::string& out, char32_t cp)
{
    // Surrogates and values above 0x10FFFF have no UTF-8 form, so they are replaced before a
    // length is chosen.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = kReplacementChar;
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        // The lead byte carries the high bits and each following byte six more: U+00E9 gives 0xC0
        // | 3 = C3, then 0x80 | 0x29 = A9.
        out.push_back(char(0xC0 | cp >> 6));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | cp >> 12));
        out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | cp >> 18));
        out.push_back(char(0x80 | (cp >> 12 & 0x3F)));
        out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

std::string utf8(char32_t cp)
{
    std::string out;
    append_utf8(out, cp);
    return out;
}

// Requires `pos < text.size()`, as the lead byte is read unchecked. Every failure advances `pos`
// by exactly one byte, so a calling loop always progresses and decoding resumes at the very next
// byte, which may start a valid sequence.
char32_t next_code_point(std::string_view text, size_t& pos)
{
    const auto byte = [&](size_t i) { return uint8_t(text[i]); };
    const uint8_t lead = byte(pos);
    size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return kReplacementChar;
    }
    // A sequence cut off by the end of the text must be caught before the loop reads its
    // continuation bytes.
    if (pos + length > text.size()) {
        ++pos;
        return kReplacementChar;
    }
    for (size_t i = 1; i < length; ++i) {
        const uint8_t b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return kReplacementChar;
        }
        cp = cp << 6 | (b & 0x3F);
    }
    // `minimum` rejects overlong forms: C0 80 decodes to 0, below the 0x80 that a two-byte
    // sequence must reach.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return kReplacementChar;
    }
    pos += length;
    return cp;
}

bool is_valid_utf8(std::string_view text)
{
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t before = pos;
        if (next_code_point(text, pos) == kReplacementChar) {
            // A literal U+FFFD is three bytes long; a decoding failure is one.
            if (pos - before != 3)
                return false;
        }
    }
    return true;
}

// Each Latin-1 byte value is its own code point. The cast to uint8_t matters where char is signed:
// without it E9 would become a huge char32_t and be replaced. The result grows past the reserved
// size when bytes of 0x80 and above take two bytes.
std::string latin1_to_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes)
        append_utf8(out, uint8_t(c));
    return out;
}

namespace {

void append_escaped(std::string& out, char32_t c, char quote)
{
    switch (c) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\0': out += "\\0"; return;
    case '\\': out += "\\\\"; return;
    default: break;
    }
    // Only the enclosing quote is escaped, so an apostrophe stays bare in `quoted` and a double
    // quote in `quoted_char`.
    if (c == char32_t(quote)) {
        out.push_back('\\');
        out.push_back(quote);
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
        out += fmt::format("\\u{{{:x}}}", uint32_t(c));
    } else {
        append_utf8(out, c);
    }
}

} // namespace

// Malformed input is still shown: each undecodable byte appears as one replacement character.
std::string quoted(std::string_view text)
{
    std::string out = "\"";
    size_t pos = 0;
    while (pos < text.size())
        append_escaped(out, next_code_point(text, pos), '"');
    out.push_back('"');
    return out;
}

std::string quoted_char(char32_t c)
{
    std::string out = "'";
    append_escaped(out, c, '\'');
    out.push_back('\'');
    return out;
}

std::string hex_byte(uint8_t b)
{
    // The width of 4 includes the 0x prefix, so 10 gives "0x0a".
    return fmt::format("{:#04x}", b);
}

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}
// Folds A to Z only, independent of the locale; bytes of UTF-8 sequences pass through unchanged.
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

} // namespace

std::string_view trim_end(std::string_view text)
{
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    return trim_end(text);
}

bool equals_ignore_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool starts_with_ignore_case(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equals_ignore_case(text.substr(0, prefix.size()), prefix);
}

std::string to_lower_ascii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = lower(c);
    return out;
}

// A newline ends a line rather than separating two, so "a\n" gives one line and empty text gives
// none. Blank lines in between are kept.
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Removes one carriage return, so CRLF and LF endings give the same line.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Unlike `split_lines`, keeps the empty part after a final separator: "a," gives "a" and "", and
// empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::optional<uint64_t> parse_u64(std::string_view text)
{
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters and overflow both fail: "12x" stops before the end, and a value beyond
    // 64 bits sets `ec`.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<int64_t> parse_i64(std::string_view text)
{
    // A leading minus is left for from_chars to handle.
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// from_chars ignores the locale, so the decimal separator is always a point. It also accepts "inf"
// and "nan", so a result need not be finite.
std::optional<double> parse_f64(std::string_view text)
{
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Works in a single pass over the input, so the ampersands of inserted entities are not escaped
// again. Quotes are copied unchanged.
std::string escape_markup(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

} // namespace lum
