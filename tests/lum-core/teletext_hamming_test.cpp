/*
 * Compares the Hamming 8/4, Hamming 24/18 and odd parity functions with libzvbi's. The 8/4 and
 * parity checks cover every input and the 24/18 encoder every 18-bit value, while the 24/18
 * decoder is tried on a spread of values and on pseudo-random words. Two helpers convert between
 * libzvbi's three-byte form and the single 24-bit word used here.
 */
#include "lum-core/teletext/hamming.h"

#include <libzvbi.h>

#include <bit>

#include <gtest/gtest.h>

namespace {

using namespace lum::teletext;

// libzvbi's tables are an independent reading of ETS 300 706: its encoder
// gives the code words, its decoder the verdict on every byte.
TEST(Hamming84, MatchesLibzvbiOnEveryByte)
{
    for (unsigned v = 0; v < 16; ++v)
        EXPECT_EQ(hamming84_encode(uint8_t(v)), vbi_ham8(v)) << v;
    EXPECT_EQ(hamming84_encode(0), 0x15);
    EXPECT_EQ(hamming84_encode(8), 0xD0);
    EXPECT_EQ(hamming84_encode(0xF8), 0xD0); // high bits ignored

    for (unsigned byte = 0; byte < 256; ++byte) {
        const int theirs = vbi_unham8(byte);
        const auto ours = hamming84_decode(uint8_t(byte));
        // libzvbi reports an uncorrectable byte as a negative number, which corresponds to an
        // empty optional on our side.
        if (theirs < 0)
            EXPECT_FALSE(ours) << byte;
        else
            EXPECT_EQ(ours, std::optional<uint8_t>(uint8_t(theirs))) << byte;
    }
}

TEST(Hamming84, CorrectsOneErrorAndRefusesTwo)
{
    for (uint8_t v = 0; v < 16; ++v) {
        const uint8_t code = hamming84_encode(v);
        EXPECT_EQ(hamming84_decode(code), v);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(hamming84_decode(uint8_t(code ^ 1 << i)), v) << int(v) << " bit " << i;
            // Starting j above i visits each of the 28 bit pairs once and never flips the same bit
            // back.
            for (int j = i + 1; j < 8; ++j)
                EXPECT_FALSE(hamming84_decode(uint8_t(code ^ 1 << i ^ 1 << j)))
                    << int(v) << " bits " << i << j;
        }
    }
}

uint32_t zvbi_ham24(uint32_t data)
{
    uint8_t p[3];
    vbi_ham24p(p, data);
    return triplet_code(p);
}

std::optional<uint32_t> zvbi_unham24(uint32_t code)
{
    // The first byte sent is the lowest byte of the word.
    const uint8_t p[3] = {uint8_t(code), uint8_t(code >> 8), uint8_t(code >> 16)};
    const int v = vbi_unham24p(p);
    if (v < 0)
        return std::nullopt;
    return uint32_t(v);
}

TEST(Hamming2418, EncodesEveryValueLikeLibzvbi)
{
    // ASSERT stops at the first mismatch; EXPECT could print up to 262144 failures.
    for (uint32_t v = 0; v < (1u << 18); ++v)
        ASSERT_EQ(hamming2418_encode(v), zvbi_ham24(v)) << v;
    // 0xFC0000 sets bits 18 to 23, which lie above the 18 data bits and must not change the code
    // word.
    EXPECT_EQ(hamming2418_encode(0x3FFFF | 0xFC0000), hamming2418_encode(0x3FFFF));
}

TEST(Hamming2418, CorrectsOneErrorAndRefusesTwo)
{
    // A spread of values, each with every single and double bit error.
    for (uint32_t v = 0; v < (1u << 18); v += 997) {
        // The step of 997 gives 263 values, each tried with 24 single and 276 double errors.
        const uint32_t code = hamming2418_encode(v);
        ASSERT_EQ(hamming2418_decode(code), v);
        for (int i = 0; i < 24; ++i) {
            const uint32_t one = code ^ 1u << i;
            ASSERT_EQ(hamming2418_decode(one), v) << v << " bit " << i;
            ASSERT_EQ(zvbi_unham24(one), v) << v << " bit " << i;
            for (int j = i + 1; j < 24; ++j)
                ASSERT_FALSE(hamming2418_decode(one ^ 1u << j)) << v << " bits " << i << " " << j;
        }
    }
}

TEST(Hamming2418, AgreesWithLibzvbiOnArbitraryWords)
{
    // Words with three or more errors are either refused or miscorrected;
    // both decoders must say the same. A fixed LCG keeps the run reproducible.
    uint32_t x = 12345;
    for (int n = 0; n < 200000; ++n) {
        x = x * 1664525u + 1013904223u;
        // Keeps the upper 24 bits, since the low bits of a generator modulo 2^32 repeat after
        // short periods.
        const uint32_t word = x >> 8;
        ASSERT_EQ(hamming2418_decode(word), zvbi_unham24(word)) << std::hex << word;
    }
}

TEST(OddParity, SetsBitSeven)
{
    EXPECT_EQ(with_odd_parity(0x41), 0xC1);
    EXPECT_EQ(with_odd_parity(0x20), 0x20);
    EXPECT_EQ(with_odd_parity(0xC1), 0xC1);
    for (unsigned b = 0; b < 256; ++b) {
        // vbi_unpar8 is negative when a byte has even parity.
        EXPECT_EQ(odd_parity(uint8_t(b)), vbi_unpar8(b) >= 0) << b;
        // Bit 7 of the input is dropped before parity is computed, so 0xC1 counts as 0x41 and
        // gives 0xC1 again.
        EXPECT_EQ(with_odd_parity(uint8_t(b)), vbi_par8(b & 0x7F)) << b;
    }
}

} // namespace
