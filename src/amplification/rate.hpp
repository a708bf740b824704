#pragma once
// Shared checks of the sampling-amplification functions.

#include "base/error.hpp"

namespace kesto {

// InvalidParameter unless 0 < q < 1 (NaN fails).
Status validate_rate(double q);

}  // namespace kesto
