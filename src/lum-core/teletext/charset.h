#pragma once
/// Teletext character sets: the G0 Latin set and its national option
/// sub-sets (ETS 300 706, tables 32 and 36), shared by the teletext encoder,
/// the page decoder and the EBU STL layout. Pure functions over constant
/// tables; safe from any thread.
///
/// Two ways of naming a subset are in use. A page header carries a 3-bit
/// national option (C12 + 2 × C13 + 4 × C14) which, with the default
/// character set designation (group 0), selects one of seven Latin subsets:
/// 0 English, 1 French, 2 Swedish/Finnish/Hungarian, 3 Czech/Slovak,
/// 4 German, 5 Portuguese/Spanish, 6 Italian. Packets X/28 and M/29 may
/// designate another group, under which the same option selects other
/// subsets (Polish, Turkish, ...); `LatinSubset` names all thirteen.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace lum::teletext {

/// The G0 Latin national option sub-sets of ETS 300 706 table 36.
enum class LatinSubset : uint8_t {
    English,
    German,
    SwedishFinnishHungarian,
    Italian,
    French,
    PortugueseSpanish,
    CzechSlovak,
    Polish,
    Turkish,
    SerbianCroatianSlovenian,
    Rumanian,
    Estonian,
    LettishLithuanian,
};

inline constexpr size_t kLatinSubsetCount = 13;

/// Every subset, in the order of the enumeration.
extern const std::array<LatinSubset, kLatinSubsetCount> kLatinSubsets;

/// The language name of a subset ("Swedish/Finnish/Hungarian").
std::string_view to_string(LatinSubset subset);

/// The 13 G0 positions that a national option sub-set replaces, in table
/// order.
inline constexpr size_t kNationalPositionCount = 13;
inline constexpr std::array<uint8_t, kNationalPositionCount> kNationalPositions = {
    0x23, 0x24, 0x40, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x7B, 0x7C, 0x7D, 0x7E,
};

/// G0 position 0x7F: a solid block in every Latin subset.
inline constexpr char32_t kBlockCharacter = 0x25A0;

/// Whether `code` is one of the 13 national positions.
bool is_national_position(uint8_t code);

/// The 13 characters a subset puts on `kNationalPositions`, in that order.
std::span<const char32_t, kNationalPositionCount> national_characters(LatinSubset subset);

/// The Latin subset that national option `option` (0-7, C12 + 2 × C13 +
/// 4 × C14) selects within character set designation group `group` (bits
/// 11-14 of an X/28 or M/29 triplet, 0 when none was sent), after ETS 300 706
/// table 32. Absent when the combination selects a non-Latin G0 set
/// (Cyrillic, Greek, Arabic, Hebrew) or is not defined.
std::optional<LatinSubset> latin_subset(uint8_t group, uint8_t option);

/// The subset of a page header's national option under the default group 0.
/// Option 7 (undefined there) and larger values read as English.
LatinSubset default_latin_subset(uint8_t option);

/// The character G0 code `code` shows under `subset`: the national character
/// on the 13 national positions, U+25A0 for 0x7F, the ASCII character for the
/// other codes 0x20 to 0x7E, and a space for anything else (control codes,
/// bytes with bit 7 set).
char32_t national_char(LatinSubset subset, uint8_t code);
/// The same for a header's national option, read by `default_latin_subset`.
char32_t national_char(uint8_t subset, uint8_t code);

/// The inverse of `national_char`: one of the subset's national characters
/// gives its position; any other character from U+0020 to U+007E gives its
/// own code unless that code is a national position; everything else gives
/// nothing (for example the underscore under English,
/// where 0x5F shows the number sign).
std::optional<uint8_t> g0_code(LatinSubset subset, char32_t character);
/// The same for a header's national option, read by `default_latin_subset`.
std::optional<uint8_t> g0_code(uint8_t subset, char32_t character);

} // namespace lum::teletext
