#pragma once
// Argument checks shared by the Monte Carlo accountants, each with one message.

#include "base/error.hpp"
#include "base/format.hpp"

namespace kesto {

// InvalidParameter "sigma must be > 0, got {}" unless sigma > 0 (NaN is refused).
inline Status check_sigma(double sigma) {
    if (sigma > 0.0) return {};
    return fail(PldError::invalid_parameter("sigma must be > 0, got " + format_f64(sigma)));
}

}  // namespace kesto
