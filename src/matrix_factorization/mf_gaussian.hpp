#pragma once
// A whole matrix-factorization training run accounted as one Gaussian
// mechanism with effective noise multiplier sigma / S.

#include "base/discretization_config.hpp"
#include "base/error.hpp"
#include "pld/distribution.hpp"

namespace kesto {

// The symmetric PLD of the Gaussian mechanism with noise sigma / sensitivity,
// built as gaussian_pld builds it but without a recorded Gaussian source, so
// that amplification treats it as a general PLD.
Result<PrivacyLossDistribution> mf_gaussian_pld(double noise_multiplier, double sensitivity,
                                                const DiscretizationConfig& config);

}  // namespace kesto
