#include "lum-core/teletext/hamming.h"

#include <array>
#include <bit>

namespace lum::teletext {
namespace {

// Hamming 8/4 (ETS 300 706, 8.2). Transmitted bit order b1..b8 is
// P1 D1 P2 D2 P3 D3 P4 D4; each parity test must come out odd.
constexpr uint8_t encode84(uint8_t nibble)
{
    const unsigned d1 = nibble & 1, d2 = nibble >> 1 & 1, d3 = nibble >> 2 & 1, d4 = nibble >> 3 & 1;
    const unsigned p1 = 1 ^ d1 ^ d3 ^ d4;
    const unsigned p2 = 1 ^ d1 ^ d2 ^ d4;
    const unsigned p3 = 1 ^ d1 ^ d2 ^ d3;
    const unsigned p4 = 1 ^ p1 ^ d1 ^ p2 ^ d2 ^ p3 ^ d3 ^ d4;
    return uint8_t(p1 | d1 << 1 | p2 << 2 | d2 << 3 | p3 << 4 | d3 << 5 | p4 << 6 | d4 << 7);
}

constexpr uint8_t kUncorrectable = 0xFF;

// The code words lie at least four bits apart, so a byte within one bit of a
// code word has exactly one nearest word, and a byte two bits from one is
// equally near to another: that is the double error the code detects.
constexpr std::array<uint8_t, 256> make_decode84()
{
    std::array<uint8_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        table[byte] = kUncorrectable;
        for (uint8_t nibble = 0; nibble < 16; ++nibble) {
            if (std::popcount(unsigned(byte ^ encode84(nibble))) <= 1)
                table[byte] = nibble;
        }
    }
    return table;
}

constexpr std::array<uint8_t, 256> kDecode84 = make_decode84();

// Hamming 24/18 (ETS 300 706, 8.3). Bit positions 1..24 as transmitted: P1,
// P2, P3, P4 and P5 sit at positions 1, 2, 4, 8 and 16 and each covers the
// positions 1..23 whose number has that bit set; P6 at position 24 covers the
// whole word. The 18 data bits fill the other positions in order. Every test
// comes out odd in an intact word.
constexpr bool is_parity_position(unsigned position)
{
    return std::has_single_bit(position) || position == 24;
}

// The five group tests as a syndrome: bit k set when the group of P(k+1)
// has even parity. A single flipped bit among positions 1..23 fails exactly
// the tests of its position's bits, so the syndrome is its position.
constexpr unsigned failed_tests(uint32_t code)
{
    unsigned failed = 0;
    for (unsigned k = 0; k < 5; ++k) {
        unsigned sum = 0;
        for (unsigned position = 1; position <= 23; ++position) {
            if (position & (1u << k))
                sum ^= code >> (position - 1) & 1;
        }
        if (sum == 0)
            failed |= 1u << k;
    }
    return failed;
}

} // namespace

uint8_t hamming84_encode(uint8_t nibble)
{
    return encode84(nibble & 0x0F);
}

std::optional<uint8_t> hamming84_decode(uint8_t byte)
{
    const uint8_t value = kDecode84[byte];
    if (value == kUncorrectable)
        return std::nullopt;
    return value;
}

uint32_t hamming2418_encode(uint32_t data)
{
    uint32_t code = 0;
    unsigned next = 0;
    for (unsigned position = 1; position <= 23; ++position) {
        if (!is_parity_position(position))
            code |= (data >> next++ & 1) << (position - 1);
    }
    // P(k+1) lies in its own group only, so setting it mends just that test.
    const unsigned failed = failed_tests(code);
    for (unsigned k = 0; k < 5; ++k) {
        if (failed & (1u << k))
            code |= 1u << ((1u << k) - 1);
    }
    if (std::popcount(code) % 2 == 0)
        code |= 1u << 23;
    return code;
}

std::optional<uint32_t> hamming2418_decode(uint32_t code)
{
    code &= 0xFFFFFF;
    const unsigned failed = failed_tests(code);
    const bool whole_odd = std::popcount(code) % 2 == 1;
    if (whole_odd) {
        // An even number of flipped bits: none, or two (uncorrectable).
        if (failed != 0)
            return std::nullopt;
    } else if (failed == 0) {
        code ^= 1u << 23; // P6 alone was hit
    } else if (failed <= 23) {
        code ^= 1u << (failed - 1);
    } else {
        return std::nullopt; // points past the word: three or more errors
    }
    uint32_t data = 0;
    unsigned next = 0;
    for (unsigned position = 1; position <= 23; ++position) {
        if (!is_parity_position(position))
            data |= (code >> (position - 1) & 1) << next++;
    }
    return data;
}

} // namespace lum::teletext
