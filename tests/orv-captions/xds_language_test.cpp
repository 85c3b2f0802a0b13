/*
 * Checks the lookup of English names for three-letter language codes, and the comparison that
 * lists the language tags disagreeing with a PMT code.
 */
#include "orv-captions/xds_language.h"

#include <gtest/gtest.h>

namespace orv::captions {
namespace {

TEST(LanguageName, ThreeLetterCodesInAnyCase)
{
    EXPECT_EQ(language_name("ENG"), "English");
    EXPECT_EQ(language_name("fre"), "French");
    EXPECT_EQ(language_name("Fra"), "French");
    EXPECT_EQ(language_name("ger"), "German");
    EXPECT_EQ(language_name("chi"), "Chinese");
    EXPECT_EQ(language_name("gle"), "Irish");
    EXPECT_EQ(language_name("gla"), "Gaelic");
    // Only a known code of exactly three letters has a name; the two-letter "en" gives no result.
    EXPECT_FALSE(language_name("en"));
    EXPECT_FALSE(language_name("engl"));
    EXPECT_FALSE(language_name("xyz"));
    EXPECT_FALSE(language_name(""));
}

TEST(MismatchedLanguages, PrimarySubtagAgainstThePmtCode)
{
    const std::vector<std::string> agreeing = {"en-GB", "EN", "eng", "en_US"};
    EXPECT_FALSE(mismatched_languages("eng", agreeing));
    EXPECT_FALSE(mismatched_languages("ENG", agreeing));

    // The result keeps the disagreeing tags as written and in order, joined by a comma and a
    // space; the empty tag is passed over.
    const std::vector<std::string> mixed = {"en-GB", "fr", "", "de-DE", "en"};
    EXPECT_EQ(mismatched_languages("eng", mixed), "fr, de-DE");

    // A code without a two-letter form agrees only with itself.
    const std::vector<std::string> other = {"mul", "en"};
    EXPECT_EQ(mismatched_languages("mul", other), "en");

    // Both terminology and bibliographic codes map to the two-letter code.
    const std::vector<std::string> dutch = {"nl-BE", "dut"};
    // A tag agrees through the two-letter form or the very code given: "nl-BE" matches nl, but
    // "dut" is neither nl nor nld, so it is listed.
    EXPECT_EQ(mismatched_languages("nld", dutch), "dut");
    EXPECT_FALSE(mismatched_languages("dut", std::vector<std::string>{"nl-NL"}));
}

} // namespace
} // namespace orv::captions
