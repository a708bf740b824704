#pragma once
// The Gaussian mechanism whose sensitivity is drawn from a finite distribution:
// sum_c w_c N(s_c, sigma^2) against N(0, sigma^2), with separate remove and add curves.

#include <vector>

#include "base/discretization_config.hpp"
#include "base/error.hpp"
#include "pld/distribution.hpp"

namespace kesto {

// InvalidParameter unless sigma >= 1e-6 and finite, the two lists are non-empty and
// of one length, every sensitivity is finite and non-negative, and the
// probabilities are non-negative and sum to 1 (to within 1e-9).
Result<PrivacyLossDistribution> mixture_of_gaussians_pld(double sigma, const std::vector<double>& sensitivities,
                                                         const std::vector<double>& probabilities,
                                                         const DiscretizationConfig& config);

}  // namespace kesto
