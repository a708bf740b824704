#pragma once
// Floating-point constants every numeric routine shares.

#include <limits>

namespace kesto {

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The smallest positive normal double (2^-1022): probabilities are clamped to it
// before a logarithm or quantile so that subnormals never reach those functions.
inline constexpr double kSmallestNormal = std::numeric_limits<double>::min();

}  // namespace kesto
