#include "lum-core/teletext/charset.h"

#include <algorithm>

namespace lum::teletext {

namespace {

using Row = std::array<char32_t, kNationalPositionCount>;

// ETS 300 706 table 36, Latin national option sub-sets, one row per subset in
// the order of `LatinSubset`; columns follow `kNationalPositions`
// (0x23 0x24 0x40 0x5B 0x5C 0x5D 0x5E 0x5F 0x60 0x7B 0x7C 0x7D 0x7E).
constexpr std::array<Row, kLatinSubsetCount> kNationalTable = {{
    // English: £ $ @ ← ½ → ↑ # ― ¼ ‖ ¾ ÷
    // 0x60 is drawn as a bar across the whole cell that joins its neighbours:
    // U+2015 HORIZONTAL BAR, the character that ISO/IEC 6937 (and so EBU STL
    // text and the teletext G2 set) puts at 0xD0, so a bar read from an STL
    // file keeps its code.
    {0x00A3, U'$', U'@', 0x2190, 0x00BD, 0x2192, 0x2191, U'#', 0x2015, 0x00BC, 0x2016, 0x00BE, 0x00F7},
    // German: # $ § Ä Ö Ü ^ _ ° ä ö ü ß
    {U'#', U'$', 0x00A7, 0x00C4, 0x00D6, 0x00DC, U'^', U'_', 0x00B0, 0x00E4, 0x00F6, 0x00FC, 0x00DF},
    // Swedish/Finnish/Hungarian: # ¤ É Ä Ö Å Ü _ é ä ö å ü
    {U'#', 0x00A4, 0x00C9, 0x00C4, 0x00D6, 0x00C5, 0x00DC, U'_', 0x00E9, 0x00E4, 0x00F6, 0x00E5, 0x00FC},
    // Italian: £ $ é ° ç → ↑ # ù à ò è ì
    {0x00A3, U'$', 0x00E9, 0x00B0, 0x00E7, 0x2192, 0x2191, U'#', 0x00F9, 0x00E0, 0x00F2, 0x00E8, 0x00EC},
    // French: é ï à ë ê ù î # è â ô û ç
    {0x00E9, 0x00EF, 0x00E0, 0x00EB, 0x00EA, 0x00F9, 0x00EE, U'#', 0x00E8, 0x00E2, 0x00F4, 0x00FB, 0x00E7},
    // Portuguese/Spanish: ç $ ¡ á é í ó ú ¿ ü ñ è à
    {0x00E7, U'$', 0x00A1, 0x00E1, 0x00E9, 0x00ED, 0x00F3, 0x00FA, 0x00BF, 0x00FC, 0x00F1, 0x00E8, 0x00E0},
    // Czech/Slovak: # ů č ť ž ý í ř é á ě ú š
    {U'#', 0x016F, 0x010D, 0x0165, 0x017E, 0x00FD, 0x00ED, 0x0159, 0x00E9, 0x00E1, 0x011B, 0x00FA, 0x0161},
    // Polish: # ń ą Ƶ Ś Ł ć ó ę ż ś ł ź
    {U'#', 0x0144, 0x0105, 0x01B5, 0x015A, 0x0141, 0x0107, 0x00F3, 0x0119, 0x017C, 0x015B, 0x0142, 0x017A},
    // Turkish: ₺ ğ İ Ş Ö Ç Ü Ğ ı ş ö ç ü (0x23 is the Turkish lira sign)
    {0x20BA, 0x011F, 0x0130, 0x015E, 0x00D6, 0x00C7, 0x00DC, 0x011E, 0x0131, 0x015F, 0x00F6, 0x00E7, 0x00FC},
    // Serbian/Croatian/Slovenian: # Ë Č Ć Ž Đ Š ë č ć ž đ š
    {U'#', 0x00CB, 0x010C, 0x0106, 0x017D, 0x0110, 0x0160, 0x00EB, 0x010D, 0x0107, 0x017E, 0x0111, 0x0161},
    // Rumanian: # ¤ Ţ Â Ş Ă Î ı ţ â ş ă î
    {U'#', 0x00A4, 0x0162, 0x00C2, 0x015E, 0x0102, 0x00CE, 0x0131, 0x0163, 0x00E2, 0x015F, 0x0103, 0x00EE},
    // Estonian: # õ Š Ä Ö Ž Ü Õ š ä ö ž ü
    {U'#', 0x00F5, 0x0160, 0x00C4, 0x00D6, 0x017D, 0x00DC, 0x00D5, 0x0161, 0x00E4, 0x00F6, 0x017E, 0x00FC},
    // Lettish/Lithuanian: # $ Š ė ę Ž č ū š ą ų ž į
    {U'#', U'$', 0x0160, 0x0117, 0x0119, 0x017D, 0x010D, 0x016B, 0x0161, 0x0105, 0x0173, 0x017E, 0x012F},
}};

constexpr uint8_t kNone = 0xFF;
constexpr uint8_t kEnglish = static_cast<uint8_t>(LatinSubset::English);
constexpr uint8_t kGerman = static_cast<uint8_t>(LatinSubset::German);
constexpr uint8_t kSwedish = static_cast<uint8_t>(LatinSubset::SwedishFinnishHungarian);
constexpr uint8_t kItalian = static_cast<uint8_t>(LatinSubset::Italian);
constexpr uint8_t kFrench = static_cast<uint8_t>(LatinSubset::French);
constexpr uint8_t kSpanish = static_cast<uint8_t>(LatinSubset::PortugueseSpanish);
constexpr uint8_t kCzech = static_cast<uint8_t>(LatinSubset::CzechSlovak);
constexpr uint8_t kPolish = static_cast<uint8_t>(LatinSubset::Polish);
constexpr uint8_t kTurkish = static_cast<uint8_t>(LatinSubset::Turkish);
constexpr uint8_t kSerbian = static_cast<uint8_t>(LatinSubset::SerbianCroatianSlovenian);
constexpr uint8_t kRumanian = static_cast<uint8_t>(LatinSubset::Rumanian);
constexpr uint8_t kEstonian = static_cast<uint8_t>(LatinSubset::Estonian);
constexpr uint8_t kLettish = static_cast<uint8_t>(LatinSubset::LettishLithuanian);

// ETS 300 706 table 32: the Latin G0 subset selected by designation group
// (rows, triplet bits 14-11) and national option (columns, C12 + 2 × C13 +
// 4 × C14). kNone marks non-Latin G0 sets and undefined combinations.
constexpr std::array<std::array<uint8_t, 8>, 16> kDesignation = {{
    /* 0 */ {kEnglish, kFrench, kSwedish, kCzech, kGerman, kSpanish, kItalian, kNone},
    /* 1 */ {kPolish, kFrench, kSwedish, kCzech, kGerman, kNone, kItalian, kNone},
    /* 2 */ {kEnglish, kFrench, kSwedish, kTurkish, kGerman, kSpanish, kItalian, kNone},
    /* 3 */ {kNone, kNone, kNone, kNone, kNone, kSerbian, kNone, kRumanian},
    // Options 0, 1 and 5 select the Cyrillic sets.
    /* 4 */ {kNone, kNone, kEstonian, kCzech, kGerman, kNone, kLettish, kNone},
    /* 5 */ {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone},
    // Option 7 selects Greek.
    /* 6 */ {kNone, kNone, kNone, kTurkish, kNone, kNone, kNone, kNone},
    /* 7 */ {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone},
    // Latin with the Arabic G2 set; option 7 selects Arabic.
    /* 8 */ {kEnglish, kFrench, kNone, kNone, kNone, kNone, kNone, kNone},
    /* 9 */ {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone},
    // Options 5 and 7 select Hebrew and Arabic.
    /* A */ {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone},
    /* B */ {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone},
    /* C */ {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone},
    /* D */ {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone},
    /* E */ {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone},
    /* F */ {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone},
}};

constexpr uint8_t kFirstPrintable = 0x20;
constexpr uint8_t kLastAscii = 0x7E;
constexpr uint8_t kBlockCode = 0x7F;

/// Index of `code` in `kNationalPositions`, or kNationalPositionCount.
constexpr size_t national_index(uint8_t code)
{
    const auto* it = std::find(kNationalPositions.begin(), kNationalPositions.end(), code);
    return static_cast<size_t>(it - kNationalPositions.begin());
}

} // namespace

const std::array<LatinSubset, kLatinSubsetCount> kLatinSubsets = {
    LatinSubset::English,
    LatinSubset::German,
    LatinSubset::SwedishFinnishHungarian,
    LatinSubset::Italian,
    LatinSubset::French,
    LatinSubset::PortugueseSpanish,
    LatinSubset::CzechSlovak,
    LatinSubset::Polish,
    LatinSubset::Turkish,
    LatinSubset::SerbianCroatianSlovenian,
    LatinSubset::Rumanian,
    LatinSubset::Estonian,
    LatinSubset::LettishLithuanian,
};

std::string_view to_string(LatinSubset subset)
{
    switch (subset) {
    case LatinSubset::English: return "English";
    case LatinSubset::German: return "German";
    case LatinSubset::SwedishFinnishHungarian: return "Swedish/Finnish/Hungarian";
    case LatinSubset::Italian: return "Italian";
    case LatinSubset::French: return "French";
    case LatinSubset::PortugueseSpanish: return "Portuguese/Spanish";
    case LatinSubset::CzechSlovak: return "Czech/Slovak";
    case LatinSubset::Polish: return "Polish";
    case LatinSubset::Turkish: return "Turkish";
    case LatinSubset::SerbianCroatianSlovenian: return "Serbian/Croatian/Slovenian";
    case LatinSubset::Rumanian: return "Rumanian";
    case LatinSubset::Estonian: return "Estonian";
    case LatinSubset::LettishLithuanian: return "Lettish/Lithuanian";
    }
    return "English";
}

bool is_national_position(uint8_t code)
{
    return national_index(code) < kNationalPositionCount;
}

std::span<const char32_t, kNationalPositionCount> national_characters(LatinSubset subset)
{
    return kNationalTable[static_cast<size_t>(subset)];
}

std::optional<LatinSubset> latin_subset(uint8_t group, uint8_t option)
{
    if (group >= kDesignation.size() || option >= 8) {
        return std::nullopt;
    }
    const uint8_t entry = kDesignation[group][option];
    if (entry == kNone) {
        return std::nullopt;
    }
    return static_cast<LatinSubset>(entry);
}

LatinSubset default_latin_subset(uint8_t option)
{
    return latin_subset(0, option).value_or(LatinSubset::English);
}

char32_t national_char(LatinSubset subset, uint8_t code)
{
    if (const size_t i = national_index(code); i < kNationalPositionCount) {
        return kNationalTable[static_cast<size_t>(subset)][i];
    }
    if (code == kBlockCode) {
        return kBlockCharacter;
    }
    if (code >= kFirstPrintable && code <= kLastAscii) {
        return code;
    }
    return U' ';
}

char32_t national_char(uint8_t subset, uint8_t code)
{
    return national_char(default_latin_subset(subset), code);
}

std::optional<uint8_t> g0_code(LatinSubset subset, char32_t character)
{
    const Row& row = kNationalTable[static_cast<size_t>(subset)];
    if (const auto* it = std::find(row.begin(), row.end(), character); it != row.end()) {
        return kNationalPositions[static_cast<size_t>(it - row.begin())];
    }
    if (character >= kFirstPrintable && character <= kLastAscii) {
        const auto code = static_cast<uint8_t>(character);
        if (!is_national_position(code)) {
            return code;
        }
    }
    return std::nullopt;
}

std::optional<uint8_t> g0_code(uint8_t subset, char32_t character)
{
    return g0_code(default_latin_subset(subset), character);
}

} // namespace lum::teletext
