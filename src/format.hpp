#pragma once
// Number formatting shared by every message of the library.

#include <string>

namespace kesto {

// Shortest decimal that reads back to the same double, never in exponent
// notation: 1e-7 -> "0.0000001", 1e21 -> "1000000000000000000000", 1.0 -> "1",
// infinities -> "inf" / "-inf", NaN -> "NaN".
std::string format_f64(double value);

}  // namespace kesto
