#pragma once
/// Text helpers: UTF-8 encoding and decoding, quoted literals for messages,
/// and the small parsing steps that line-based formats share. All text inside
/// the program is UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lum {

/// The replacement character, for undecodable input.
inline constexpr char32_t kReplacementChar = 0xFFFD;

/// Appends the UTF-8 encoding of `cp`; surrogates and values past U+10FFFF
/// are written as U+FFFD.
void append_utf8(std::string& out, char32_t cp);
std::string utf8(char32_t cp);

/// Decodes one code point at `pos` and advances `pos`; malformed sequences
/// yield U+FFFD and advance by one byte. `pos` must be below `text.size()`.
char32_t next_code_point(std::string_view text, size_t& pos);

/// Whether `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

/// Latin-1 (ISO 8859-1) bytes to UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

/// A text as a quoted literal for messages: in double quotes, with a backslash
/// before quotes and backslashes and escapes (\n, \r, \t, \0, \u{..}) for
/// control characters.
std::string quoted(std::string_view text);
/// A character as a quoted literal in single quotes, escaped the same way.
std::string quoted_char(char32_t c);

/// Text for markup that reads HTML-like tags (caption projects, WebVTT):
/// "&", "<" and ">" as "&amp;", "&lt;" and "&gt;", everything else as is.
std::string escape_markup(std::string_view text);

/// A byte as 0x followed by two lower-case hexadecimal digits ("0x0a").
std::string hex_byte(uint8_t b);

std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);
bool starts_with_ignore_case(std::string_view text, std::string_view prefix);
bool equals_ignore_case(std::string_view a, std::string_view b);
std::string to_lower_ascii(std::string_view text);

/// Splits at '\n', removing a '\r' before it; a final empty line after a
/// trailing newline is not returned.
std::vector<std::string_view> split_lines(std::string_view text);
std::vector<std::string_view> split(std::string_view text, char separator);

/// Decimal digits only (no sign, no spaces), without overflow.
std::optional<uint64_t> parse_u64(std::string_view text);
std::optional<int64_t> parse_i64(std::string_view text);
/// A decimal number such as "29.97" or "-1e3".
std::optional<double> parse_f64(std::string_view text);

} // namespace lum
