#include <gtest/gtest.h>

#include <random>
#include <string>

#include "lum-base/text.h"
#include "lum-base/unicode_space.h"

namespace lum {
namespace {

/// The end trim done the plain way: decode forwards and remember where the
/// last code point that is not white space ends.
std::string_view reference_trim_end(std::string_view text)
{
    size_t end = 0;
    for (size_t pos = 0; pos < text.size();) {
        if (!is_unicode_space(next_code_point(text, pos)))
            end = pos;
    }
    return text.substr(0, end);
}

TEST(UnicodeSpace, TrimsEveryKindOfBlank)
{
    EXPECT_EQ(trim_unicode(" \t\u00A0x y\u3000\u2028\r\n"), "x y");
    EXPECT_EQ(trim_end_unicode("\u2003a\u0085"), "\u2003a");
    EXPECT_EQ(trim_unicode("\u205F\u202F"), "");
    EXPECT_EQ(trim_end_unicode(""), "");
    // Look-alikes that are not white space stay: U+200B, U+FEFF, U+FFFD.
    EXPECT_EQ(trim_end_unicode("a\u200B"), "a\u200B");
    EXPECT_EQ(trim_end_unicode("a\uFEFF "), "a\uFEFF");
    EXPECT_EQ(trim_end_unicode("a\uFFFD"), "a\uFFFD");
}

// The end is trimmed from the back; on any bytes, valid UTF-8 or not, it
// must cut exactly where forward decoding would.
TEST(UnicodeSpace, TrimEndAgreesWithForwardDecoding)
{
    const std::string_view pieces[] = {" ",      "\t",       "\r",     "a",           "\u00A0",
                                       "\u2028", "\u3000",   "\u00E9", "\xC2",        "\x85",
                                       "\xA0",   "\xE2\x80", "\x80",   "\xE3",        "\xF0\x9F\x98\x80",
                                       "\xF0",   "\xBF",     "\xFF",   "\xE2\x80\xA8"};
    std::mt19937 random(20260);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int count = int(random() % 7);
        for (int i = 0; i < count; ++i)
            text += pieces[random() % std::size(pieces)];
        ASSERT_EQ(trim_end_unicode(text), reference_trim_end(text)) << quoted(text);
    }
}

} // namespace
} // namespace lum
