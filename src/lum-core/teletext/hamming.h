#pragma once
/// The error-protecting codes of World System Teletext (ETS 300 706, 8.2 and
/// 8.3): Hamming 8/4 for packet addresses and page header fields, and
/// Hamming 24/18 for the triplets of enhancement packets.
///
/// Both codes correct any single-bit error and detect (refuse) any double
/// error. Bits are numbered as transmitted: b1 is bit 0 of the first byte.

#include <bit>
#include <cstdint>
#include <optional>
#include <span>

namespace lum::teletext {

/// The byte that carries the 4-bit value `nibble` (bits above 3 are ignored).
uint8_t hamming84_encode(uint8_t nibble);

/// The 4-bit value carried by `byte`, a single-bit error corrected; nothing
/// when the byte holds two or more errors.
std::optional<uint8_t> hamming84_decode(uint8_t byte);

/// The 24-bit code word of an 18-bit value (bits above 17 are ignored), as
/// transmitted: bits 0-7 are the first byte, 16-23 the third.
uint32_t hamming2418_encode(uint32_t data);

/// The 18-bit value of a 24-bit code word (bits above 23 are ignored), a
/// single-bit error corrected; nothing for an uncorrectable word.
std::optional<uint32_t> hamming2418_decode(uint32_t code);

/// Three transmitted bytes as a code word, first byte lowest.
inline uint32_t triplet_code(std::span<const uint8_t, 3> bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16;
}

/// Whether a byte has odd parity, as every teletext character byte must.
constexpr bool odd_parity(uint8_t byte)
{
    return (std::popcount(byte) & 1) != 0;
}

/// The 7-bit value `code` with its parity bit 7 set so that the byte has odd parity.
constexpr uint8_t with_odd_parity(uint8_t code)
{
    const uint8_t low = code & 0x7F;
    return odd_parity(low) ? low : uint8_t(low | 0x80);
}

} // namespace lum::teletext
