/*
 * Maps bytes of the Latin table to characters, joins a mark with its letter, and strips an
 * accented letter back to its base. Single bytes are looked up in a 96-entry array, while both
 * letter functions search the rows of `DIACRITICS`, one in each direction. Mark bytes yield
 * nothing from `iso6937_char`, so a decoder must recognise them itself and hand them to `combine`
 * with the following character.
 */
#include "lum-formats/stl/iso6937.h"

namespace lum::stl {

namespace {

constexpr char32_t kUnassigned = 0;

// ISO/IEC 6937 upper half, 0xA0-0xFF; kUnassigned where the table has no
// character or holds a diacritical mark (0xC1-0xCF).
constexpr std::array<char32_t, 96> kUpperHalf = {
    // 0xA0: NBSP is not part of the EBU STL repertoire
    kUnassigned, 0x00A1, 0x00A2, 0x00A3, U'$', 0x00A5, U'#', 0x00A7, //
    0x00A4, 0x2018, 0x201C, 0x00AB, 0x2190, 0x2191, 0x2192, 0x2193,  //
    // 0xB0
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00D7, 0x00B5, 0x00B6, 0x00B7, //
    0x00F7, 0x2019, 0x201D, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, //
    // 0xC0: diacritical marks
    kUnassigned, kUnassigned, kUnassigned, kUnassigned, kUnassigned, kUnassigned, kUnassigned, kUnassigned, //
    kUnassigned, kUnassigned, kUnassigned, kUnassigned, kUnassigned, kUnassigned, kUnassigned, kUnassigned, //
    // 0xD0
    0x2015, 0x00B9, 0x00AE, 0x00A9, 0x2122, 0x266A, 0x00AC, 0x00A6,                     //
    kUnassigned, kUnassigned, kUnassigned, kUnassigned, 0x215B, 0x215C, 0x215D, 0x215E, //
    // 0xE0
    0x2126, 0x00C6, 0x0110, 0x00AA, 0x0126, kUnassigned, 0x0132, 0x013F, //
    0x0141, 0x00D8, 0x0152, 0x00BA, 0x00DE, 0x0166, 0x014A, 0x0149,      //
    // 0xF0
    0x0138, 0x00E6, 0x0111, 0x00F0, 0x0127, 0x0131, 0x0133, 0x0140, //
    0x0142, 0x00F8, 0x0153, 0x00DF, 0x00FE, 0x0167, 0x014B, 0x00AD, //
};

constexpr uint8_t kCurrencySignByte = 0x24;
constexpr char32_t kCurrencySign = 0x00A4;

} // namespace

std::optional<char32_t> combine(uint8_t mark, char32_t base)
{
    for (const Diacritic& d : DIACRITICS) {
        if (d.mark == mark) {
            // The index links both strings: mark 0xC2 with 'e' is found at 14, where `result`
            // holds 'é'.
            const size_t i = d.base.find(base);
            if (i == std::u32string_view::npos) {
                // Each mark has one row, so no later row could match.
                return std::nullopt;
            }
            return d.result[i];
        }
    }
    return std::nullopt;
}

std::optional<char32_t> base_letter(char32_t letter)
{
    for (const Diacritic& d : DIACRITICS) {
        // 'ģ' stands in two rows, acute and cedilla; both give 'g', so the first hit suffices.
        if (const size_t i = d.result.find(letter); i != std::u32string_view::npos) {
            return d.base[i];
        }
    }
    return std::nullopt;
}

std::optional<char32_t> iso6937_char(uint8_t byte)
{
    // Must precede the ASCII range, which would return '$' for 0x24.
    if (byte == kCurrencySignByte) {
        return kCurrencySign;
    }
    if (byte >= 0x20 && byte <= 0x7E) {
        return byte;
    }
    if (byte >= 0xA0) {
        // 0xE1 reads index 65, 'Æ'; 0xFF reads the last, 95.
        if (const char32_t c = kUpperHalf[byte - 0xA0]; c != kUnassigned) {
            return c;
        }
    }
    return std::nullopt;
}

} // namespace lum::stl
