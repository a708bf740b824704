#pragma once
// Integer conversions and products that saturate or report overflow instead of
// wrapping, and the wide types in which index and count arithmetic is done
// before it is narrowed back. Header-only, so that the dependency-free base
// library can use them too.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace kesto {

// Offsets are signed 64-bit and counts and factors unsigned 64-bit: their sums
// and products fit in 128 bits, so index arithmetic done in it cannot wrap.
using WideIndex = __int128;
// Unsigned counts and their products (a grid's point count, b * b entries).
using WideCount = unsigned __int128;

// A real grid index to signed 64 bits: NaN gives 0, values beyond the range the extreme index.
inline std::int64_t saturating_i64(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (value < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// A real count to unsigned 64 bits: negatives and NaN give 0, values at or above
// 2^64 the largest count.
inline std::uint64_t saturating_u64(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

// a * b, or the largest count when the product does not fit.
inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

// a * b, or nothing when the product does not fit in 64 bits.
inline std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
    return product;
}

// a + b, or nothing when the sum does not fit in 64 bits.
inline std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
    return sum;
}

}  // namespace kesto
