#pragma once
/// The character code tables of EBU STL text fields, chosen by the GSI field
/// "Character Code Table" (EBU Tech 3264): "00" Latin after ISO/IEC 6937 (see
/// iso6937.h), and "01" to "04" ASCII with the upper half (0xA0-0xFF) of
/// ISO/IEC 8859-5 Cyrillic, 8859-6 Arabic, 8859-7 Greek or 8859-8 Hebrew.
/// Whatever the table, 0x80-0x9F of a text field stay EBU STL control codes
/// (italics, underline, boxing, 0x8A row break, 0x8F filler).

#include <cstdint>
#include <optional>
#include <string_view>

namespace lum::stl {

enum class CodeTable : uint8_t {
    Latin,         ///< "00", ISO/IEC 6937.
    LatinCyrillic, ///< "01", ISO/IEC 8859-5.
    LatinArabic,   ///< "02", ISO/IEC 8859-6.
    LatinGreek,    ///< "03", ISO/IEC 8859-7.
    LatinHebrew,   ///< "04", ISO/IEC 8859-8.
};

/// The table a GSI "Character Code Table" value names ("00" to "04", the
/// field as `gsi_text` gives it), or nothing for any other value.
std::optional<CodeTable> code_table(std::string_view cct);

/// The character of a byte in one of the ISO/IEC 8859 tables: ASCII for
/// 0x20-0x7E, the part's character for 0xA0-0xFF; nothing for control codes,
/// 0x7F-0x9F and the positions the part leaves unassigned. Not for `Latin`,
/// whose marks combine with the next byte (`iso6937_char`, `combine`).
std::optional<char32_t> iso8859_char(CodeTable table, uint8_t byte);

} // namespace lum::stl
