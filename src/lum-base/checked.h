#pragma once
/// Checked and saturating arithmetic: the one place where floating-point
/// values become integers, and 128-bit products for time arithmetic
/// (ticks × rate / scale) that must not overflow.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>

namespace lum {

__extension__ typedef unsigned __int128 uint128;
__extension__ typedef __int128 int128;

/// Rounds toward zero and clamps to the range of `Int`; NaN gives 0.
template <std::integral Int>
constexpr Int saturating_cast(double value)
{
    if (std::isnan(value))
        return 0;
    constexpr double lo = double(std::numeric_limits<Int>::min());
    // The largest double strictly below max + 1; the cast of max itself may round up.
    constexpr double hi = double(std::numeric_limits<Int>::max());
    if (value <= lo)
        return std::numeric_limits<Int>::min();
    if (value >= hi)
        return std::numeric_limits<Int>::max();
    return Int(value);
}

/// Rounds to nearest (halves away from zero) and clamps, as `saturating_cast`.
template <std::integral Int>
constexpr Int saturating_round(double value)
{
    return saturating_cast<Int>(std::round(value));
}

/// a × b / c with a 128-bit intermediate, rounded down; saturates at the
/// maximum when the quotient does not fit or c is 0.
constexpr uint64_t mul_div(uint64_t a, uint64_t b, uint64_t c)
{
    if (c == 0)
        return std::numeric_limits<uint64_t>::max();
    const uint128 q = (uint128)a * b / c;
    return q > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max() : uint64_t(q);
}

/// a × b / c rounded to nearest (halves up), with a 128-bit intermediate.
constexpr uint64_t mul_div_round(uint64_t a, uint64_t b, uint64_t c)
{
    if (c == 0)
        return std::numeric_limits<uint64_t>::max();
    const uint128 q = ((uint128)a * b + c / 2) / c;
    return q > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max() : uint64_t(q);
}

/// Signed a × b / c rounded toward negative infinity, 128-bit intermediate,
/// saturating.
constexpr int64_t mul_div_floor(int64_t a, int64_t b, int64_t c)
{
    if (c == 0)
        return a * b >= 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    int128 n = (int128)a * b;
    int128 d = c;
    int128 q = n / d;
    if ((n % d != 0) && ((n < 0) != (d < 0)))
        --q;
    if (q > std::numeric_limits<int64_t>::max())
        return std::numeric_limits<int64_t>::max();
    if (q < std::numeric_limits<int64_t>::min())
        return std::numeric_limits<int64_t>::min();
    return int64_t(q);
}

template <std::unsigned_integral U>
constexpr U saturating_add(U a, U b)
{
    const U sum = U(a + b);
    return sum < a ? std::numeric_limits<U>::max() : sum;
}

template <std::unsigned_integral U>
constexpr U saturating_sub(U a, U b)
{
    return a > b ? U(a - b) : U(0);
}

template <std::unsigned_integral U>
constexpr std::optional<U> checked_add(U a, U b)
{
    const U sum = U(a + b);
    if (sum < a)
        return std::nullopt;
    return sum;
}

template <std::unsigned_integral U>
constexpr std::optional<U> checked_mul(U a, U b)
{
    U product;
    if (__builtin_mul_overflow(a, b, &product))
        return std::nullopt;
    return product;
}

} // namespace lum
