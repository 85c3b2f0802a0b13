#pragma once
/// The ISO/IEC 6937 character code table, the Latin code table of EBU STL
/// text fields: ASCII in 0x20-0x7E (with '¤' on 0x24), single characters in
/// the upper half, and non-spacing diacritical marks in 0xC1-0xCF that
/// precede the letter they combine with.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lum::stl {

/// The first and last non-spacing diacritical marks.
inline constexpr uint8_t kFirstDiacritic = 0xC1;
inline constexpr uint8_t kLastDiacritic = 0xCF;

inline constexpr bool is_diacritic(uint8_t byte)
{
    return byte >= kFirstDiacritic && byte <= kLastDiacritic;
}

/// One non-spacing diacritical mark and the letters it makes: the letter at
/// position i of `base` with the mark is the letter at position i of `result`.
struct Diacritic {
    uint8_t mark;
    std::string_view name;
    std::u32string_view base;
    std::u32string_view result;
};

/// The diacritical marks of ISO/IEC 6937 and the letters they combine with.
/// 0xC9 and 0xCC have no row: they combine with nothing. The Latvian small
/// g with cedilla is coded with the cedilla mark, but its glyph carries the
/// mark above the letter, so subtitle files also write it with the acute;
/// both give 'ģ' (ISO/IEC 6937 has no g with acute).
inline constexpr std::array<Diacritic, 13> DIACRITICS = {{
    {0xC1, "grave", U"AEIOUaeiou", U"ÀÈÌÒÙàèìòù"},
    {0xC2, "acute", U"ACEILNORSUYZacegilnorsuyz", U"ÁĆÉÍĹŃÓŔŚÚÝŹáćéģíĺńóŕśúýź"},
    {0xC3, "circumflex", U"ACEGHIJOSUWYaceghijosuwy", U"ÂĈÊĜĤÎĴÔŜÛŴŶâĉêĝĥîĵôŝûŵŷ"},
    {0xC4, "tilde", U"AINOUainou", U"ÃĨÑÕŨãĩñõũ"},
    {0xC5, "macron", U"AEIOUaeiou", U"ĀĒĪŌŪāēīōū"},
    {0xC6, "breve", U"AGUagu", U"ĂĞŬăğŭ"},
    {0xC7, "dot above", U"CEGIZcegz", U"ĊĖĠİŻċėġż"},
    {0xC8, "diaeresis", U"AEIOUYaeiouy", U"ÄËÏÖÜŸäëïöüÿ"},
    {0xCA, "ring", U"AUau", U"ÅŮåů"},
    {0xCB, "cedilla", U"CGKLNRSTcgklnrst", U"ÇĢĶĻŅŖŞŢçģķļņŗşţ"},
    {0xCD, "double acute", U"OUou", U"ŐŰőű"},
    {0xCE, "ogonek", U"AEIUaeiu", U"ĄĘĮŲąęįų"},
    {0xCF, "caron", U"CDELNRSTZcdelnrstz", U"ČĎĚĽŇŘŠŤŽčďěľňřšťž"},
}};

constexpr bool diacritic_rows_match()
{
    for (const Diacritic& d : DIACRITICS) {
        if (d.base.size() != d.result.size()) {
            return false;
        }
    }
    return true;
}
static_assert(diacritic_rows_match(), "every base letter needs its result letter");

/// The letter that mark `mark` makes of `base`, or nothing when the pair is
/// not in `DIACRITICS`.
std::optional<char32_t> combine(uint8_t mark, char32_t base);

/// The base letter of one of the result letters of `DIACRITICS` ('é' gives
/// 'e'), or nothing for any other character.
std::optional<char32_t> base_letter(char32_t letter);

/// The character of a byte that stands for one character on its own: ASCII
/// for 0x20-0x23 and 0x25-0x7E, '¤' for 0x24 and the upper-half characters
/// of ISO/IEC 6937. Nothing for control codes, 0x7F-0xA0, the diacritical
/// marks and the unassigned 0xC0, 0xD8-0xDB and 0xE5.
std::optional<char32_t> iso6937_char(uint8_t byte);

} // namespace lum::stl
