/*
 * Writes a `Prefs` record as one line of text, "(name:value,...)", reads it back, and translates
 * the stored words to and from the small codes the application works with. One table pairs each
 * stored name with its member: the writer walks it in order, the reader looks names up in it, and
 * the type of the member selects how the value is written or read. The reading methods share one
 * cursor, which each leaves just after what it took, and the first failure ends the whole read, so
 * no half-filled record comes out. The word conversions at the end run apart from that, on single
 * values, and mostly replace what they don't know by a fallback.
 */
#include "orv-app/prefs.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <variant>

#include <fmt/format.h>

#include "lum-base/text.h"
#include "orv-app/session/session.h"

namespace orv::app {
namespace {

// ---------------------------------------------------------------------------
// Field table: every field's stored name, in declared order, with a pointer
// to its member. The variant's alternative is the field's kind.

using TextField = std::string Prefs::*;
using BoolField = bool Prefs::*;
using FloatField = float Prefs::*;
using OptionalIntField = std::optional<int64_t> Prefs::*;
using ListField = std::vector<std::string> Prefs::*;
using MapField = std::map<std::string, std::string> Prefs::*;
using NestedMapField = std::map<std::string, std::map<std::string, std::string>> Prefs::*;
using Member =
    std::variant<TextField, BoolField, FloatField, OptionalIntField, ListField, MapField, NestedMapField>;

// The alternative held by `member` does double duty: it picks the `write_value` overload when
// writing and the branch of `Reader::field_value` when reading.
struct Field {
    std::string_view name;
    Member member;
};

// The order here is the order of the written text, while reading accepts the fields in any order.
// A renamed entry makes the old name in stored texts unknown, so its value is skipped and the
// member keeps its default. The array size has to grow with each new entry.
const std::array<Field, 31> kFields{{
    {"theme", &Prefs::theme},
    {"inspector_open", &Prefs::inspector_open},
    {"inspector_tab", &Prefs::inspector_tab},
    {"safe_area", &Prefs::safe_area},
    {"center_cut", &Prefs::center_cut},
    {"program_outline", &Prefs::program_outline},
    {"deinterlace", &Prefs::deinterlace},
    {"field_view", &Prefs::field_view},
    {"volume", &Prefs::volume},
    {"scrub_audio", &Prefs::scrub_audio},
    {"caption", &Prefs::caption},
    {"timeline_open", &Prefs::timeline_open},
    {"timeline_height", &Prefs::timeline_height},
    {"timeline_scale", &Prefs::timeline_scale},
    {"sdi_on", &Prefs::sdi_on},
    {"sdi_device", &Prefs::sdi_device},
    {"sdi_mode", &Prefs::sdi_mode},
    {"sdi_captions", &Prefs::sdi_captions},
    {"sdi_timecode", &Prefs::sdi_timecode},
    {"sdi_burn_captions", &Prefs::sdi_burn_captions},
    {"sdi_burn_guides", &Prefs::sdi_burn_guides},
    {"controller_enabled", &Prefs::controller_enabled},
    {"controller_buttons", &Prefs::controller_buttons},
    {"export_ext", &Prefs::export_ext},
    {"export_profile", &Prefs::export_profile},
    {"export_options", &Prefs::export_options},
    {"export_timing", &Prefs::export_timing},
    {"export_dir", &Prefs::export_dir},
    {"embed_dir", &Prefs::embed_dir},
    {"embed_replace", &Prefs::embed_replace},
    {"embed_carriage", &Prefs::embed_carriage},
}};

/// Records, lists, maps and optional values inside one another, the record
/// itself counted as the first level.
constexpr int kMaxDepth = 128;

// ---------------------------------------------------------------------------
// Writing

/// Characters written as a braced code-point escape although they are not
/// ASCII controls: those that print nothing or could not be told apart when
/// the text is read by eye. Unassigned code points other than the
/// noncharacters are written as they are; the reader takes either form.
bool is_invisible(char32_t c)
{
    // Tested ahead of the table because these are the commonest cases; tab, line feed, carriage
    // return and NUL don't get this far from `write_text`, which has short escapes for them.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return true; // C0 and C1 controls, DEL
    // Both ends of a range belong to it. The list is searched from front to back without relying
    // on its order, so it can stay grouped by category.
    constexpr std::pair<char32_t, char32_t> kRanges[] = {
        // Format characters (general category Cf).
        {0x00AD, 0x00AD},
        {0x0600, 0x0605},
        {0x061C, 0x061C},
        {0x06DD, 0x06DD},
        {0x070F, 0x070F},
        {0x0890, 0x0891},
        {0x08E2, 0x08E2},
        {0x180E, 0x180E},
        {0x200B, 0x200F},
        {0x202A, 0x202E},
        {0x2060, 0x2064},
        {0x2066, 0x206F},
        {0xFEFF, 0xFEFF},
        {0xFFF9, 0xFFFB},
        {0x110BD, 0x110BD},
        {0x110CD, 0x110CD},
        {0x13430, 0x1343F},
        {0x1BCA0, 0x1BCA3},
        {0x1D173, 0x1D17A},
        {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
        // Separators other than the ASCII space (Zs, Zl, Zp).
        {0x00A0, 0x00A0},
        {0x1680, 0x1680},
        {0x2000, 0x200A},
        {0x2028, 0x2029},
        {0x202F, 0x202F},
        {0x205F, 0x205F},
        {0x3000, 0x3000},
        // Private use and noncharacters.
        {0xE000, 0xF8FF},
        {0xFDD0, 0xFDEF},
        {0xF0000, 0x10FFFF},
    };
    // The mask drops the plane number and the lowest bit, so one comparison covers both code
    // points in each plane: 0x1FFFE and 0x1FFFF both give 0xFFFE.
    if ((c & 0xFFFE) == 0xFFFE)
        return true; // U+xxFFFE and U+xxFFFF of every plane
    return std::ranges::any_of(kRanges, [c](auto range) { return c >= range.first && c <= range.second; });
}

/// Combining marks that would fuse with the opening quote when they begin a
/// text: the combining diacritical blocks and the variation selectors.
bool is_combining_mark(char32_t c)
{
    constexpr std::pair<char32_t, char32_t> kRanges[] = {
        {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x064B, 0x065F}, {0x1AB0, 0x1AFF},
        {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF},
    };
    return std::ranges::any_of(kRanges, [c](auto range) { return c >= range.first && c <= range.second; });
}

// Appends `text` in quotes, in the form that `Reader::text` undoes. The loop has no step of its
// own because `next_code_point` moves `pos`; each `continue` in the switch goes on with the next
// character of the text, so only characters without a short escape reach the test below it.
void write_text(std::string& out, std::string_view text)
{
    out += '"';
    for (size_t pos = 0; pos < text.size();) {
        const size_t start = pos;
        const char32_t c = lum::next_code_point(text, pos);
        switch (c) {
        case U'\0': out += "\\0"; continue;
        case U'\t': out += "\\t"; continue;
        case U'\n': out += "\\n"; continue;
        case U'\r': out += "\\r"; continue;
        case U'"': out += "\\\""; continue;
        case U'\'': out += "\\'"; continue;
        case U'\\': out += "\\\\"; continue;
        default: break;
        }
        if (is_invisible(c) || (start == 0 && is_combining_mark(c)))
            out += fmt::format("\\u{{{:x}}}", uint32_t(c));
        else
            lum::append_utf8(out, c); // a malformed byte becomes U+FFFD: the text stays UTF-8
    }
    out += '"';
}

/// The shortest digits that read back as the same float, in positional
/// notation from 1e-4 up to 1e16 (with at least one digit after the point)
/// and in scientific notation outside it.
void write_float(std::string& out, float value)
{
    // The sign goes out before the special cases and the rest works on the magnitude. `signbit`
    // also sees the sign of a zero, which a comparison with 0 would miss: negative zero is written
    // "-0.0" and reads back as negative zero.
    if (std::signbit(value))
        out += '-';
    const float magnitude = std::fabs(value);
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += "inf";
        return;
    }
    if (magnitude == 0.0f) {
        out += "0.0";
        return;
    }
    // Shortest round-trip digits and their decimal exponent: d.ddd e X.
    std::array<char, 32> buffer{};
    // Scientific form gives the digits and the exponent separately whatever the size of the value.
    // The shortest form of a 32-bit float has at most nine significant digits, so it fits the
    // buffer with room to spare.
    const auto written =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude, std::chars_format::scientific);
    const std::string_view scientific(buffer.data(), size_t(written.ptr - buffer.data()));
    const size_t e = scientific.find('e');
    std::string digits;
    for (const char ch : scientific.substr(0, e))
        if (ch != '.')
            digits += ch;
    int exponent = 0;
    // `from_chars` takes a minus sign but no plus, so a plus is stepped over: "e+06" is read from
    // "06" and gives 6, "e-05" is read from "-05" and gives -5.
    std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+'),
                    scientific.data() + scientific.size(), exponent);

    if (magnitude >= 1e-4f && magnitude < 1e16f) {
        // For 1.5 the digits are "15" and the exponent is 0, so `point` is 1 and the last branch
        // below splits them into "1" and "5".
        const int point = exponent + 1; // digits before the point
        // The value is below 1, and zeros fill the gap after the point: 0.00025 has the digits
        // "25" and the exponent -4, so `point` is -3 and "0." is followed by three zeros and "25".
        if (point <= 0) {
            out += "0.";
            out.append(size_t(-point), '0');
            out += digits;
        } else if (size_t(point) >= digits.size()) {
            // The digits end at or before the point, so zeros pad them up to it: 1500000 has the
            // digits "15" and `point` 7, which gives "15", five zeros and ".0".
            out += digits;
            out.append(size_t(point) - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, size_t(point));
            out += '.';
            out.append(digits, size_t(point));
        }
        return;
    }
    // One digit stands before the point, and a point is written only if more digits follow: 2.5e-7
    // keeps its fraction, while 1e20 is written without one. `Reader::number` takes both forms.
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += fmt::format("e{}", exponent);
}

// The overloads from here on form the writer's half of the field kinds; `serialize` calls them
// through the variant, so each alternative of `Member` needs one.
void write_value(std::string& out, const std::string& text)
{
    write_text(out, text);
}
void write_value(std::string& out, bool value)
{
    out += value ? "true" : "false";
}
void write_value(std::string& out, float value)
{
    write_float(out, value);
}

// The wrapper keeps an absent value apart from a stored zero: "None" against "Some(0)".
void write_value(std::string& out, const std::optional<int64_t>& value)
{
    if (value)
        out += fmt::format("Some({})", *value);
    else
        out += "None";
}

void write_value(std::string& out, const std::vector<std::string>& items)
{
    out += '[';
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ',';
        write_text(out, items[i]);
    }
    out += ']';
}

/// A std::map with std::string keys is already in byte order: the standard
/// compares `char` strings as unsigned bytes.
template <typename Value>
void write_value(std::string& out, const std::map<std::string, Value>& map)
{
    out += '{';
    bool first = true;
    for (const auto& [key, value] : map) {
        if (!first)
            out += ',';
        first = false;
        write_text(out, key);
        out += ':';
        // For the nested map this calls the same template again, one level down. With standard
        // library types as arguments, the name is looked up among the overloads declared above
        // this template, so one for a new value type has to stand before it.
        write_value(out, value);
    }
    out += '}';
}

// ---------------------------------------------------------------------------
// Reading

/// Reading fails with a short description for the diagnostic log.
template <typename T>
using Read = lum::Result<T, std::string>;
using Failure = std::unexpected<std::string>;

/// The cursor over a stored text: blanks and comments between tokens, and
/// one reader for each kind of value.
class Reader {
public:
    // Keeps only a view, so the text has to stay alive while the reader works. Nothing is read
    // until `record` is called.
    explicit Reader(std::string_view text) : text_(text) {}

    Read<Prefs> record();

private:
    // Tokens
    Read<void> skip_blank();
    Read<void> skip_block_comment();
    /// The next character after any blanks, or 0 at the end.
    Read<char> peek();
    /// Takes `c` when it is the next character after any blanks.
    Read<bool> take(char c);
    Read<void> expect(char c, std::string_view what);
    /// An identifier after any blanks; empty when none is next.
    Read<std::string_view> identifier();

    // Values of the record's kinds
    Read<std::string> text();
    Read<char32_t> escape();
    Read<bool> boolean();
    Read<float> number();
    Read<std::optional<int64_t>> optional_integer(int level);
    Read<std::vector<std::string>> text_list(int level);
    Read<std::map<std::string, std::string>> text_map(int level);
    Read<std::map<std::string, std::map<std::string, std::string>>> nested_map(int level);
    // Reads the value that `member` calls for and stores it in `prefs`; when the read fails, the
    // member is left as it was.
    Read<void> field_value(Prefs& prefs, const Member& member, int level);

    // A value of an unknown field, read and dropped.
    Read<void> skip_value(int level);
    Read<void> skip_fields(int level);

    /// Calls `item` for each comma-separated item up to `close` (a comma
    /// after the last item is taken too).
    Read<void> items(char close, const std::function<Read<void>()>& item);
    Read<void> enter(int level) const;

    // Reports the cursor as it stands at the moment of the call. That is why some callers move
    // `pos_` back first: the message then points to the start of the offending part.
    Failure error(std::string_view what) const { return Failure(fmt::format("at byte {}: {}", pos_, what)); }

    static bool is_blank(char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    }
    static bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    static int hex_digit(char c)
    {
        if (is_digit(c))
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    std::string_view rest() const { return text_.substr(pos_); }

    std::string_view text_;
    // Never passes `text_.size()`: `rest` depends on this, since `substr` throws for a start
    // beyond the end.
    size_t pos_ = 0;
};

Read<void> Reader::skip_blank()
{
    // Blanks and comments may alternate any number of times, so each comment is followed by
    // another look for blanks; the loop ends when neither is next.
    for (;;) {
        while (pos_ < text_.size() && is_blank(text_[pos_]))
            ++pos_;
        if (rest().starts_with("//")) {
            const size_t end = text_.find('\n', pos_);
            // A line comment on the last line may lack its line feed and then runs to the end of
            // the text.
            pos_ = end == std::string_view::npos ? text_.size() : end + 1;
        } else if (rest().starts_with("/*")) {
            TRY(skip_block_comment());
        } else {
            return {};
        }
    }
}

Read<void> Reader::skip_block_comment()
{
    const size_t start = pos_;
    int open = 0;
    while (pos_ < text_.size()) {
        if (rest().starts_with("/*")) {
            ++open;
            pos_ += 2;
        } else if (rest().starts_with("*/")) {
            pos_ += 2;
            if (--open == 0)
                return {};
        } else {
            ++pos_;
        }
    }
    // Puts the cursor back on the opening mark, so the error names the comment that was left open
    // and not the end of the text.
    pos_ = start;
    return error("comment not closed");
}

Read<char> Reader::peek()
{
    TRY(skip_blank());
    return pos_ < text_.size() ? text_[pos_] : '\0';
}

Read<bool> Reader::take(char c)
{
    // At the end of the text `peek` gives 0, which a NUL byte in the text would give as well. The
    // second test settles it by position, so the cursor can't step past the end even if `c` is 0.
    if (TRY(peek()) != c || pos_ >= text_.size())
        return false;
    ++pos_;
    return true;
}

Read<void> Reader::expect(char c, std::string_view what)
{
    if (!TRY(take(c)))
        return error(fmt::format("expected {}", what));
    return {};
}

// The result is a view into the stored text, not a copy. A digit can't come first; in that case
// the result is empty and only blanks have been passed.
Read<std::string_view> Reader::identifier()
{
    TRY(skip_blank());
    const size_t start = pos_;
    if (pos_ < text_.size() && is_letter(text_[pos_]))
        while (pos_ < text_.size() && (is_letter(text_[pos_]) || is_digit(text_[pos_])))
            ++pos_;
    return text_.substr(start, pos_ - start);
}

// Blanks and comments are skipped before the opening quote, but inside the quotes each byte
// counts. Going byte by byte is enough: in UTF-8 all bytes of a multi-byte character are 0x80 or
// above, so none can be mistaken for a quote or a backslash.
Read<std::string> Reader::text()
{
    TRY(expect('"', "a text"));
    std::string out;
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c == '"') {
            ++pos_;
            return out;
        }
        if (c == '\\') {
            ++pos_;
            lum::append_utf8(out, TRY(escape()));
        } else {
            out += c; // the whole text was checked to be UTF-8
            ++pos_;
        }
    }
    return error("text not closed");
}

// Called with the cursor just after the backslash; leaves it after the last character of the
// escape.
Read<char32_t> Reader::escape()
{
    if (pos_ >= text_.size())
        return error("text not closed");
    const char c = text_[pos_++];
    switch (c) {
    case '0': return U'\0';
    case 't': return U'\t';
    case 'n': return U'\n';
    case 'r': return U'\r';
    case '"': return U'"';
    case '\'': return U'\'';
    case '\\': return U'\\';
    case 'u': break;
    default: return error("unknown escape");
    }
    // \u{X} with one to six hexadecimal digits.
    if (pos_ >= text_.size() || text_[pos_] != '{')
        return error("expected '{' in a code-point escape");
    const size_t digits = ++pos_;
    uint32_t cp = 0;
    for (int digit; pos_ < text_.size() && pos_ - digits < 7 && (digit = hex_digit(text_[pos_])) >= 0; ++pos_)
        cp = cp * 16 + uint32_t(digit);
    const size_t count = pos_ - digits;
    if (count < 1 || count > 6 || pos_ >= text_.size() || text_[pos_] != '}')
        return error("malformed code-point escape");
    ++pos_;
    // Surrogates and values above 0x10FFFF have no UTF-8 form, so they have to be stopped here,
    // before `text` appends the result.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return error("code-point escape is not a character");
    return char32_t(cp);
}

Read<bool> Reader::boolean()
{
    const std::string_view word = TRY(identifier());
    if (word == "true")
        return true;
    if (word == "false")
        return false;
    return error("expected true or false");
}

/// A float as the writer writes it: an optional minus sign, then "inf",
/// "NaN", or digits with an optional fraction and exponent. A leading plus
/// sign and a number without a point are read too.
Read<float> Reader::number()
{
    // The sign is kept apart from the magnitude because `from_chars` refuses a leading plus and
    // because "inf" and "NaN" may carry a sign too. Blanks may precede the sign but not follow it:
    // "- 5" fails.
    bool negative = false;
    if (const char sign = TRY(peek()); sign == '-' || sign == '+') {
        negative = sign == '-';
        ++pos_;
    }
    float magnitude = 0.0f;
    if (pos_ < text_.size() && is_letter(text_[pos_])) {
        const std::string_view word = TRY(identifier());
        if (word == "inf")
            magnitude = std::numeric_limits<float>::infinity();
        else if (word == "NaN")
            magnitude = std::numeric_limits<float>::quiet_NaN();
        else
            return error("expected a number");
    } else {
        const size_t start = pos_;
        // Moves over a run of digits and tells whether there was one. The whole part and an
        // exponent need at least one digit, but the fraction does not: "1." is read, ".5" is
        // refused.
        auto digits = [&] {
            const size_t from = pos_;
            while (pos_ < text_.size() && is_digit(text_[pos_]))
                ++pos_;
            return pos_ > from;
        };
        if (!digits())
            return error("expected a number");
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            digits();
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '-' || text_[pos_] == '+'))
                ++pos_;
            if (!digits())
                return error("malformed exponent");
        }
        // The scan above has fixed where the number ends, and the conversion has to use up exactly
        // that stretch. A number of the right shape can still fail here: 1e39 is beyond the
        // largest 32-bit float.
        const auto parsed = std::from_chars(text_.data() + start, text_.data() + pos_, magnitude);
        if (parsed.ec != std::errc() || parsed.ptr != text_.data() + pos_)
            return error("number out of range for a 32-bit float");
    }
    return negative ? -magnitude : magnitude;
}

// Reads "None" or "Some(...)" with a whole number inside. "Some" counts as a nesting level like a
// list or map, "None" does not.
Read<std::optional<int64_t>> Reader::optional_integer(int level)
{
    const std::string_view word = TRY(identifier());
    if (word == "None")
        return std::nullopt;
    if (word != "Some")
        return error("expected None or Some(...)");
    TRY(enter(level));
    TRY(expect('(', "'(' after Some"));
    TRY(skip_blank());
    const size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-')
        ++pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_]))
        ++pos_;
    int64_t value = 0;
    const auto parsed = std::from_chars(text_.data() + start, text_.data() + pos_, value);
    // Covers the different ways to fail: no digits at all, a minus sign alone, and a number
    // outside 64 bits such as 9223372036854775808, one more than the largest value.
    if (parsed.ec != std::errc() || parsed.ptr != text_.data() + pos_ || pos_ == start)
        return error("expected a 64-bit integer");
    TRY(expect(')', "')' after the integer"));
    return value;
}

// Each opening of a list, map, record or "Some" passes its level through here before its contents
// are read, which also bounds the recursion of `skip_value`. The value of a field is at level 2,
// so 127 lists inside one another reach level 128 and are read; one more is refused.
Read<void> Reader::enter(int level) const
{
    if (level > kMaxDepth)
        return error("values nested too deeply");
    return {};
}

// The caller has already taken the opening bracket; on success the closing one has been taken as
// well. An empty sequence never calls `item`. A comma needs an item before it: "[,]" fails,
// because the comma is handed to `item`.
Read<void> Reader::items(char close, const std::function<Read<void>()>& item)
{
    if (TRY(take(close)))
        return {};
    for (;;) {
        TRY(item());
        if (TRY(take(close)))
            return {};
        TRY(expect(',', fmt::format("',' or '{}'", close)));
        if (TRY(take(close)))
            return {};
    }
}

Read<std::vector<std::string>> Reader::text_list(int level)
{
    TRY(enter(level));
    TRY(expect('[', "a list"));
    std::vector<std::string> list;
    const auto item = [&]() -> Read<void> {
        list.push_back(TRY(text()));
        return {};
    };
    TRY(items(']', item));
    return list;
}

Read<std::map<std::string, std::string>> Reader::text_map(int level)
{
    TRY(enter(level));
    TRY(expect('{', "a map"));
    std::map<std::string, std::string> map;
    const auto entry = [&]() -> Read<void> {
        std::string key = TRY(text());
        TRY(expect(':', "':' after a map key"));
        map.insert_or_assign(std::move(key), TRY(text())); // a repeated key: the last one wins
        return {};
    };
    TRY(items('}', entry));
    return map;
}

Read<std::map<std::string, std::map<std::string, std::string>>> Reader::nested_map(int level)
{
    TRY(enter(level));
    TRY(expect('{', "a map"));
    std::map<std::string, std::map<std::string, std::string>> map;
    const auto entry = [&]() -> Read<void> {
        std::string key = TRY(text());
        TRY(expect(':', "':' after a map key"));
        // A repeated outer key replaces the whole inner map; the entries of the two are not
        // merged.
        map.insert_or_assign(std::move(key), TRY(text_map(level + 1)));
        return {};
    };
    TRY(items('}', entry));
    return map;
}

Read<void> Reader::field_value(Prefs& prefs, const Member& member, int level)
{
    // `field` is a pointer to a member, and the type of that member decides at compile time which
    // reader is called. The last branch takes whatever type is left, so a new alternative of
    // `Member` needs a branch of its own above it.
    return std::visit(
        [&](auto field) -> Read<void> {
            using Type = std::remove_reference_t<decltype(prefs.*field)>;
            if constexpr (std::is_same_v<Type, std::string>)
                prefs.*field = TRY(text());
            else if constexpr (std::is_same_v<Type, bool>)
                prefs.*field = TRY(boolean());
            else if constexpr (std::is_same_v<Type, float>)
                prefs.*field = TRY(number());
            else if constexpr (std::is_same_v<Type, std::optional<int64_t>>)
                prefs.*field = TRY(optional_integer(level));
            else if constexpr (std::is_same_v<Type, std::vector<std::string>>)
                prefs.*field = TRY(text_list(level));
            else if constexpr (std::is_same_v<Type, std::map<std::string, std::string>>)
                prefs.*field = TRY(text_map(level));
            else
                prefs.*field = TRY(nested_map(level));
            return {};
        },
        member);
}

// Lets a text with fields that the table lacks still be read. The first character decides what
// kind of value follows, and the value is parsed in full, because only that shows where it ends; a
// malformed value therefore fails the read even though its field is unknown.
Read<void> Reader::skip_value(int level)
{
    const char next = TRY(peek());
    if (next == '"') {
        TRY(text());
        return {};
    }
    // "-inf" comes this way because of its sign, while a bare "inf" or "NaN" is handled as a word
    // further down.
    if (next == '-' || next == '+' || is_digit(next)) {
        TRY(number());
        return {};
    }
    if (next == '[') {
        TRY(enter(level));
        // `peek` has left the cursor on the bracket without taking it, and `items` expects to
        // start behind it.
        ++pos_;
        return items(']', [&] { return skip_value(level + 1); });
    }
    if (next == '{') {
        TRY(enter(level));
        ++pos_;
        return items('}', [&]() -> Read<void> {
            TRY(text());
            TRY(expect(':', "':' after a map key"));
            return skip_value(level + 1);
        });
    }
    if (next == '(')
        return skip_fields(level);
    const size_t start = pos_;
    const std::string_view word = TRY(identifier());
    if (word == "true" || word == "false" || word == "None" || word == "inf" || word == "NaN")
        return {};
    if (word == "Some") {
        TRY(enter(level));
        TRY(expect('(', "'(' after Some"));
        TRY(skip_value(level + 1));
        return expect(')', "')' after the value");
    }
    // A word is a value of its own only if it is one of those above; any other must be the name of
    // a record with its fields in parentheses.
    if (!word.empty() && TRY(peek()) == '(')
        return skip_fields(level); // a named record
    // Moves back to the start of the word, so that the error points to it and not to what follows.
    pos_ = start;
    return error("expected a value");
}

/// A record's fields, "(name:value,...)", read and dropped.
Read<void> Reader::skip_fields(int level)
{
    // Both callers have only looked at the parenthesis, so it is taken here. Unlike in `record`, a
    // name that occurs twice is not an error.
    TRY(enter(level));
    TRY(expect('(', "'('"));
    return items(')', [&]() -> Read<void> {
        if (TRY(identifier()).empty())
            return error("expected a field name");
        TRY(expect(':', "':' after the field name"));
        return skip_value(level + 1);
    });
}

Read<Prefs> Reader::record()
{
    // Checked once for the whole text and before any token, since `text` copies bytes without
    // looking at them again.
    if (!lum::is_valid_utf8(text_))
        return error("not UTF-8");
    const std::string_view name = TRY(identifier());
    // The name before the parenthesis is optional: "(...)" and "Prefs(...)" are both read, though
    // the writer produces only the first.
    if (!name.empty() && name != "Prefs")
        return error(fmt::format("record name {} is not Prefs", name));
    TRY(expect('(', "'(' to open the record"));

    Prefs prefs; // fields that do not occur keep their defaults
    std::array<bool, kFields.size()> seen{};
    // The record itself is level 1, so its values begin at 2.
    constexpr int kFieldLevel = 2;
    const auto field = [&]() -> Read<void> {
        // Remembers where the name begins, for the error about a second occurrence.
        const size_t start = pos_;
        const std::string_view field_name = TRY(identifier());
        if (field_name.empty())
            return error("expected a field name");
        TRY(expect(':', "':' after the field name"));
        // An unknown name is skipped without being noted in `seen`, so it may occur more than
        // once; a known one may not.
        const auto known = std::ranges::find(kFields, field_name, &Field::name);
        if (known == kFields.end())
            return skip_value(kFieldLevel);
        const size_t index = size_t(known - kFields.begin());
        if (seen[index]) {
            pos_ = start;
            return error(fmt::format("field {} occurs twice", field_name));
        }
        seen[index] = true;
        // Adds the field name to the message, which so far gives only the byte position and what
        // was expected.
        if (auto read = field_value(prefs, known->member, kFieldLevel); !read)
            return Failure(fmt::format("{} (field {})", read.error(), field_name));
        return {};
    };
    TRY(items(')', field));
    // Blanks and comments may follow the closing parenthesis, but nothing else may.
    TRY(skip_blank());
    if (pos_ < text_.size())
        return error("text after the record");
    return prefs;
}

} // namespace

// ---------------------------------------------------------------------------

std::string Prefs::serialize(const Prefs& prefs)
{
    // Every field is written, those at their default value too. The text starts with the
    // parenthesis, so a length above 1 means that a field has been written and a comma is due.
    std::string out = "(";
    for (const Field& field : kFields) {
        if (out.size() > 1)
            out += ',';
        out += field.name;
        out += ':';
        std::visit([&](auto member) { write_value(out, prefs.*member); }, field.member);
    }
    out += ')';
    return out;
}

Read<Prefs> Prefs::deserialize(std::string_view text)
{
    // The record holds copies of its texts, so neither the reader nor `text` is needed once this
    // returns.
    return Reader(text).record();
}

// ---------------------------------------------------------------------------
// Texts and working state

namespace {

// The code of a word is its position in `texts`: "captions" is second among the inspector tabs and
// gives 1. The comparison is exact, so "Dark" is not "dark" and yields the fallback.
template <size_t N>
uint8_t code_of(std::string_view text, const std::array<std::string_view, N>& texts, uint8_t fallback)
{
    const auto found = std::ranges::find(texts, text);
    return found == texts.end() ? fallback : uint8_t(found - texts.begin());
}

// The order of the words in this and the following lists fixes their codes. A new word belongs at
// the end; put in between, it would shift the codes behind it.
constexpr std::array<std::string_view, 3> kThemes = {"dark", "light", "system"};
constexpr std::array<std::string_view, 5> kInspectorTabs = {"overview", "captions", "audio", "loudness",
                                                            "mediainfo"};
constexpr std::array<std::string_view, 3> kSafeAreas = {"off", "st2046", "legacy"};
constexpr std::array<std::string_view, 3> kDeinterlaceModes = {"off", "auto", "on"};
constexpr std::array<std::string_view, 4> kFieldViews = {"frame", "fields", "top", "bottom"};

// This and the next constant are positions in `kThemes` and `kDeinterlaceModes`, and have to
// follow any change of order there.
constexpr uint8_t kThemeSystem = 2;
constexpr uint8_t kDeinterlaceAuto = 1;

constexpr size_t kFourccLength = 4;

} // namespace

uint8_t theme_from_text(std::string_view text)
{
    return code_of(text, kThemes, kThemeSystem);
}
std::string_view theme_text(uint8_t theme)
{
    return kThemes[theme < kThemes.size() ? theme : kThemeSystem];
}

uint8_t inspector_tab_from_text(std::string_view text)
{
    return code_of(text, kInspectorTabs, 0);
}
std::string_view inspector_tab_text(uint8_t tab)
{
    // Handles a code beyond the list differently from its neighbours: it is cut to the last
    // position, so 9 gives "mediainfo", whereas an unknown word gives the first tab. The 4 is the
    // last index of `kInspectorTabs`.
    return kInspectorTabs[std::min<size_t>(tab, 4)];
}

uint8_t safe_area_from_text(std::string_view text)
{
    return code_of(text, kSafeAreas, 0);
}
std::string_view safe_area_text(uint8_t style)
{
    return kSafeAreas[style < kSafeAreas.size() ? style : 0];
}

bool timeline_db_from_text(std::string_view text)
{
    // Any other text, an empty one included, means the linear scale.
    return text == "db";
}
std::string_view timeline_scale_text(bool db)
{
    return db ? "db" : "linear";
}

SdiModeChoice sdi_mode_from_text(std::string_view text)
{
    // "auto" is itself four characters long, so the length alone would let it through as a code;
    // it needs its own test.
    if (text == "auto" || text.size() != kFourccLength)
        return {};
    uint32_t code = 0;
    // Packs the characters with the first in the highest byte: "abcd" becomes 0x61626364.
    for (const char c : text)
        code = code << 8 | uint8_t(c);
    return {1, code};
}

std::string sdi_mode_text(SdiModeChoice mode)
{
    if (mode.kind != 1)
        return "auto";
    std::string text;
    // Unpacks in the same order, from the highest byte to the lowest, and always gives four
    // characters. A byte outside printable ASCII becomes a question mark: 0x61620064 gives "ab?d".
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = uint8_t(mode.code >> shift);
        text += byte >= 0x20 && byte <= 0x7E ? char(byte) : '?';
    }
    return text;
}

uint8_t deinterlace_from_text(std::string_view text)
{
    return code_of(text, kDeinterlaceModes, kDeinterlaceAuto);
}
std::string_view deinterlace_text(uint8_t mode)
{
    // Unknown words and codes out of range both end at "auto", not at the first entry as they do
    // for the safe area and the field view.
    return kDeinterlaceModes[mode < kDeinterlaceModes.size() ? mode : kDeinterlaceAuto];
}

uint8_t field_view_from_text(std::string_view text)
{
    return code_of(text, kFieldViews, 0);
}
std::string_view field_view_text(uint8_t mode)
{
    return kFieldViews[mode < kFieldViews.size() ? mode : 0];
}

float volume_to_apply(float stored)
{
    // Has to come before the clamp: comparisons with NaN are false, so `clamp` would hand it back
    // unchanged. Infinities give full volume as well, the negative one included.
    if (!std::isfinite(stored))
        return 1.0f;
    return std::clamp(stored, 0.0f, 1.0f);
}

float timeline_height_to_apply(float stored)
{
    // Replaces only NaN and the infinities; a finite height is returned as it is, with no limits
    // applied.
    return std::isfinite(stored) ? stored : Prefs::defaults().timeline_height;
}

namespace {

/// The 608 channels and 708 services whose keys the preference stores.
constexpr uint64_t kCea608Channels = 4;
// Services count from 1 and channels from 0, so this bound is itself a valid index and the channel
// bound is not: services 1 to 6, channels 0 to 3.
constexpr uint64_t kCea708Services = 6;

/// The key of a 608 channel or 708 service of the media's own captions, as
/// the channel scan names it; none for any other selection.
std::optional<std::string> own_caption_key(const CaptionChoice& choice)
{
    const bool cea608 = choice.kind == CaptionChoice::Cea608 && choice.index < kCea608Channels;
    const bool cea708 =
        choice.kind == CaptionChoice::Cea708 && choice.index >= 1 && choice.index <= kCea708Services;
    // A selection from a track other than 0 has no key here, even if its kind and index are in
    // range.
    if (choice.track != 0 || !(cea608 || cea708))
        return std::nullopt;
    return caption_key(choice.kind, choice.index);
}

} // namespace

std::optional<CaptionPreference> caption_preference_from_text(std::string_view text)
{
    // "off" gives a preference that is present but default-built, which the caller can tell from
    // the empty result for a text that is neither "off" nor a known key.
    if (text == "off")
        return CaptionPreference{};
    // Finds the choice by building the key of each candidate, four channels and then six services,
    // and comparing it with the text. The spelling of the keys thus stays with `caption_key`, and
    // this direction can't drift away from the writing one.
    for (uint64_t channel = 0; channel < kCea608Channels; ++channel)
        if (const CaptionChoice choice{CaptionChoice::Cea608, channel, 0}; own_caption_key(choice) == text)
            return CaptionPreference{choice};
    for (uint64_t service = 1; service <= kCea708Services; ++service)
        if (const CaptionChoice choice{CaptionChoice::Cea708, service, 0}; own_caption_key(choice) == text)
            return CaptionPreference{choice};
    return std::nullopt;
}

std::optional<std::string> caption_preference_text(const std::optional<CaptionChoice>& selection)
{
    // No selection is a preference of its own and is written as "off". An empty result means
    // something else: captions are selected, but they have no key to store.
    if (!selection)
        return "off";
    return own_caption_key(*selection);
}

} // namespace orv::app
