/*
 * Looks up three-letter language codes in a fixed table, to name a language and to find document
 * languages that disagree with the one in the PMT. Both functions lower-case their input before
 * the lookup, because the table is matched exactly.
 */
#include "orv-captions/xds_language.h"

#include <array>

#include "lum-base/text.h"

namespace orv::captions {

namespace {

struct Language {
    std::string_view code;   // ISO 639-2 (bibliographic or terminology)
    std::string_view alpha2; // ISO 639-1
    std::string_view name;
};

// Languages with two three-letter codes have a row for each, sharing the two-letter code and name.
// The array size is written out and must grow with the rows.
constexpr std::array<Language, 33> kLanguages = {{
    {"eng", "en", "English"}, {"fra", "fr", "French"},     {"fre", "fr", "French"},
    {"deu", "de", "German"},  {"ger", "de", "German"},     {"spa", "es", "Spanish"},
    {"ita", "it", "Italian"}, {"por", "pt", "Portuguese"}, {"nld", "nl", "Dutch"},
    {"dut", "nl", "Dutch"},   {"ell", "el", "Greek"},      {"gre", "el", "Greek"},
    {"rus", "ru", "Russian"}, {"ukr", "uk", "Ukrainian"},  {"pol", "pl", "Polish"},
    {"ces", "cs", "Czech"},   {"cze", "cs", "Czech"},      {"swe", "sv", "Swedish"},
    {"dan", "da", "Danish"},  {"nor", "no", "Norwegian"},  {"fin", "fi", "Finnish"},
    {"tur", "tr", "Turkish"}, {"ara", "ar", "Arabic"},     {"heb", "he", "Hebrew"},
    {"hin", "hi", "Hindi"},   {"jpn", "ja", "Japanese"},   {"kor", "ko", "Korean"},
    {"zho", "zh", "Chinese"}, {"chi", "zh", "Chinese"},    {"cym", "cy", "Welsh"},
    {"wel", "cy", "Welsh"},   {"gla", "gd", "Gaelic"},     {"gle", "ga", "Irish"},
}};

// Expects lower case. The result points into the static table, or is null for an unknown code.
const Language* find_language(std::string_view lower_code)
{
    for (const Language& language : kLanguages) {
        if (language.code == lower_code)
            return &language;
    }
    return nullptr;
}

} // namespace

std::optional<std::string_view> language_name(std::string_view code)
{
    if (code.size() != 3)
        return std::nullopt;
    // The lower-cased copy is temporary, but the returned name views the table and outlives it.
    if (const Language* language = find_language(lum::to_lower_ascii(code)))
        return language->name;
    return std::nullopt;
}

std::optional<std::string> mismatched_languages(std::string_view pmt_language,
                                                std::span<const std::string> document_languages)
{
    const std::string pmt = lum::to_lower_ascii(pmt_language);
    const Language* language = find_language(pmt);
    // For an unknown code this stays empty, and only an exact match with the PMT code counts
    // below.
    const std::string_view alpha2 = language ? language->alpha2 : std::string_view();

    std::string mismatches;
    for (const std::string& value : document_languages) {
        if (value.empty())
            continue;
        // Only the part before the first "-" or "_" is compared. For PMT "fre", "fr-CA" gives "fr"
        // and matches, while "en" is reported.
        const std::string subtag = lum::to_lower_ascii(value.substr(0, value.find_first_of("-_")));
        if ((!alpha2.empty() && subtag == alpha2) || subtag == pmt)
            continue;
        if (!mismatches.empty())
            mismatches.append(", ");
        // Reported as written in the document, with case and region kept.
        mismatches.append(value);
    }
    if (mismatches.empty())
        return std::nullopt;
    return mismatches;
}

} // namespace orv::captions
