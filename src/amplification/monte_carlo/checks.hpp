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

// The noise multipliers a sampler draws finite losses for: sigma squared and its
// reciprocal stay normal doubles. InvalidParameter naming the range otherwise.
inline Status check_sampled_sigma(double sigma) {
    if (sigma >= 1e-150 && sigma <= 1e150) return {};
    return fail(PldError::invalid_parameter("sigma must be in [1e-150, 1e150], got " + format_f64(sigma)));
}

}  // namespace kesto
