/*
 * Pins down the text, byte, arithmetic and error helpers by their edge cases: malformed UTF-8,
 * reads past the end, results that do not fit, and failures passed up through two calls. Mostly
 * literal inputs are compared with literal results.
 */
#include <gtest/gtest.h>

#include "lum-base/bytes.h"
#include "lum-base/checked.h"
#include "lum-base/result.h"
#include "lum-base/text.h"

namespace lum {
namespace {

TEST(Text, QuotedEscapesLikeALiteral)
{
    EXPECT_EQ(quoted("abc"), "\"abc\"");
    EXPECT_EQ(quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(quoted("line\nnext\t\r"), "\"line\\nnext\\t\\r\"");
    EXPECT_EQ(quoted(std::string_view("\x01", 1)), "\"\\u{1}\"");
    EXPECT_EQ(quoted("é♪"), "\"é♪\"");
    EXPECT_EQ(quoted(""), "\"\"");
    EXPECT_EQ(quoted_char('\''), "'\\''");
    EXPECT_EQ(quoted_char(U'♪'), "'♪'");
    EXPECT_EQ(hex_byte(0x0a), "0x0a");
}

TEST(Text, Utf8RoundTripAndMalformedInput)
{
    const std::u32string points = {U'A', 0xE9, 0x266A, 0x1F600, 0x10FFFF};
    std::string encoded;
    for (char32_t cp : points)
        append_utf8(encoded, cp);
    size_t pos = 0;
    for (char32_t cp : points)
        EXPECT_EQ(next_code_point(encoded, pos), cp);
    // The five points take 1 + 2 + 3 + 4 + 4 = 14 bytes, and decoding has to stop exactly there.
    EXPECT_EQ(pos, encoded.size());
    EXPECT_TRUE(is_valid_utf8(encoded));

    // Overlong, truncated, surrogate and stray continuation bytes.
    for (std::string_view bad : {"\xC0\xAF", "\xE2\x99", "\xED\xA0\x80", "\x80"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << quoted(bad);
        size_t p = 0;
        EXPECT_EQ(next_code_point(bad, p), kReplacementChar);
        // A bad sequence costs one byte whatever its length, so decoding still moves forward and
        // can pick up again at the next byte.
        EXPECT_EQ(p, 1u);
    }
    EXPECT_EQ(utf8(0xD800), "\xEF\xBF\xBD");
}

TEST(Text, LinesAndNumbers)
{
    // CR LF ends a line just as LF does, a blank line is kept, and the final newline opens no
    // extra line.
    EXPECT_EQ(split_lines("a\r\nb\n\nc\n"), (std::vector<std::string_view>{"a", "b", "", "c"}));
    EXPECT_EQ(split("a,,b", ','), (std::vector<std::string_view>{"a", "", "b"}));
    EXPECT_EQ(parse_u64("18446744073709551615"), UINT64_MAX);
    // One above UINT64_MAX is a failed parse, not a wrapped or clamped value.
    EXPECT_FALSE(parse_u64("18446744073709551616"));
    EXPECT_FALSE(parse_u64("-1"));
    EXPECT_FALSE(parse_u64(" 1"));
    EXPECT_EQ(parse_i64("-42"), -42);
    EXPECT_EQ(parse_f64("29.97"), 29.97);
    EXPECT_TRUE(equals_ignore_case("Scenarist_SCC", "scenarist_scc"));
}

TEST(Bytes, WriterAndReaderAgree)
{
    ByteWriter w;
    w.u8(0x96);
    w.u16be(0x6969);
    w.u24be(0x010203);
    w.u32be(0xDEADBEEF);
    w.u64be(0x0102030405060708ull);
    w.u32le(0x11223344);
    // Offset 1 is right behind the u8, so this overwrites 0x6969 and leaves the length alone.
    w.patch_u16be(1, 0x1234);
    ByteReader r(w.view());
    EXPECT_EQ(r.u8(), 0x96);
    EXPECT_EQ(r.u16be(), 0x1234);
    EXPECT_EQ(r.u24be(), 0x010203u);
    EXPECT_EQ(r.u32be(), 0xDEADBEEFu);
    EXPECT_EQ(r.u64be(), 0x0102030405060708ull);
    EXPECT_EQ(r.u32le(), 0x11223344u);
    EXPECT_TRUE(r.empty());
    EXPECT_FALSE(r.u8());
    // A failed read consumes nothing.
    ByteReader short_reader(ByteView(w.view()).first(3));
    EXPECT_FALSE(short_reader.u32be());
    EXPECT_EQ(short_reader.position(), 0u);
    EXPECT_EQ(to_hex(w.view()).substr(0, 6), "961234");
    EXPECT_EQ(from_hex("96a9FF"), (Bytes{0x96, 0xA9, 0xFF}));
    EXPECT_FALSE(from_hex("96a"));
    EXPECT_FALSE(from_hex("zz"));
}

TEST(Checked, SaturatesInsteadOfOverflowing)
{
    EXPECT_EQ(saturating_cast<int32_t>(1e20), INT32_MAX);
    EXPECT_EQ(saturating_cast<int32_t>(-1e20), INT32_MIN);
    EXPECT_EQ(saturating_cast<uint8_t>(-3.0), 0);
    EXPECT_EQ(saturating_cast<int64_t>(std::nan("")), 0);
    // Just above INT64_MAX, which is about 9.22e18.
    EXPECT_EQ(saturating_cast<int64_t>(9.3e18), INT64_MAX);
    EXPECT_EQ(saturating_cast<int32_t>(-2.7), -2);
    EXPECT_EQ(saturating_round<int32_t>(2.5), 3);
    // The product needs more than 64 bits although the quotient fits, so the intermediate must not
    // be cut.
    EXPECT_EQ(mul_div(uint64_t(1) << 62, 1000, 1000), uint64_t(1) << 62);
    EXPECT_EQ(mul_div(UINT64_MAX, 2, 1), UINT64_MAX);
    EXPECT_EQ(mul_div_round(5, 1, 2), 3u);
    // -3.5 goes down to -4, where plain integer division would give -3.
    EXPECT_EQ(mul_div_floor(-7, 1, 2), -4);
    EXPECT_EQ(saturating_sub<uint32_t>(3, 4), 0u);
    EXPECT_EQ(saturating_add<uint8_t>(200, 100), 255);
    EXPECT_FALSE(checked_mul<uint32_t>(1u << 20, 1u << 20));
}

Result<int> half(int x)
{
    if (x % 2)
        return fail(Error::format("{} is odd", x));
    return x / 2;
}

Result<int> quarter(int x)
{
    // TRY yields the value or returns the failure from quarter(): 6 halves to 3, and half(3) then
    // fails.
    const int h = TRY(half(x));
    return TRY(half(h));
}

TEST(Result, TryPassesFailuresUpWithContext)
{
    EXPECT_EQ(quarter(8), 2);
    auto r = quarter(6);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "3 is odd");
    Error e = std::move(r).error();
    e.context("line 4").context("reading a.mcc");
    // Each context goes in front of the text so far, so the last one added is read first.
    EXPECT_EQ(e.text(), "reading a.mcc: line 4: 3 is odd");
}

} // namespace
} // namespace lum
