#pragma once
// The Poisson-subsampled Gaussian PLD discretized once: connect-the-dots on the
// closed-form hockey-stick curves of both directions, instead of subsampling an
// already discretized Gaussian and projecting the result a second time.

#include "discretization/config.hpp"
#include "error.hpp"
#include "pld/mod.hpp"

namespace kesto {

// InvalidParameter for sigma < 1e-6, q outside (0, 1) or a sensitivity that is not
// positive and finite; InvalidParameter from the work limit for grids too large for one call.
Result<PrivacyLossDistribution> exact_poisson_gaussian_pld(double noise_multiplier, double q, double sensitivity,
                                                           const DiscretizationConfig& config);

}  // namespace kesto
