#pragma once
// Conversions of reals to grid indices that saturate instead of overflowing.

#include <cstdint>

namespace kesto {

// A real grid index to signed 64 bits: NaN gives 0, values beyond the range the extreme index.
std::int64_t saturating_i64(double value);

}  // namespace kesto
