/*
 * Converts a double to int64, clamping values outside the range and mapping NaN to 0.
 */
#include "numerics/saturating.hpp"

#include <cmath>
#include <limits>

namespace kesto {

std::int64_t saturating_i64(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is exact as a double but one above int64's maximum, while -2^63 still converts.
    if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (value < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

}  // namespace kesto
