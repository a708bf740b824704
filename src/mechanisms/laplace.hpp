#pragma once
// The Laplace mechanism with sensitivity 1 and scale b, and the discrete Laplace
// mechanism on the integers with P[x] proportional to e^{-a |x|} and an integer
// sensitivity k.

#include <cstdint>

#include "base/discretization_config.hpp"
#include "base/error.hpp"
#include "pld/distribution.hpp"

namespace kesto {

// delta(epsilon) of Laplace noise whose largest loss is r = sensitivity / scale:
// 1 - e^epsilon below -r, 1 - e^{(epsilon - r) / 2} up to r, 0 above.
double laplace_delta_at(double max_loss, double epsilon);

// InvalidParameter unless 0 < scale < inf.
Result<PrivacyLossDistribution> laplace_pld(double scale, const DiscretizationConfig& config);

// InvalidParameter unless 0 < a < inf and k >= 1.
Result<PrivacyLossDistribution> discrete_laplace_pld(double a, std::uint64_t sensitivity,
                                                     const DiscretizationConfig& config);

}  // namespace kesto
