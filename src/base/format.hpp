#pragma once
// Number formatting shared by every message of the library.

#include <string>

#include "base/saturating.hpp"

namespace kesto {

// Shortest decimal that reads back to the same double, never in exponent
// notation: 1e-7 -> "0.0000001", 1e21 -> "1000000000000000000000", 1.0 -> "1",
// infinities -> "inf" / "-inf", NaN -> "NaN".
std::string format_f64(double value);

// Six digits after the point, as printf's "%.6f"; infinities print as "inf" /
// "-inf" and NaN as "NaN", as everywhere in the library.
std::string six_decimals(double value);

// Six digits after the point and a bare exponent: 0.01 -> "1.000000e-2",
// 1000 -> "1.000000e3"; infinities and NaN as std::to_chars prints them.
std::string format_scientific(double value);

// The decimal digits of a count too large for 64 bits (grid spans of 2^64 points).
std::string decimal(WideCount value);

}  // namespace kesto
