#pragma once
// The four elementary PLD constructors.

#include <utility>

#include "discretization/config.hpp"
#include "error.hpp"
#include "pld/mod.hpp"

namespace kesto {

Result<PrivacyLossDistribution> gaussian_pld(double noise_multiplier, const DiscretizationConfig& config);
Result<PrivacyLossDistribution> eps_delta_pld(double epsilon, double delta, const DiscretizationConfig& config);
Result<PrivacyLossDistribution> identity_pld(const DiscretizationConfig& config);
Result<PrivacyLossDistribution> non_private_pld(const DiscretizationConfig& config);

// InvalidParameter when sigma < 1e-6 (NaN and +inf pass).
Status validate_noise_multiplier(double noise_multiplier);
// The Gaussian mechanism's PLD from its hockey-stick curve, with the configured
// tail budgets; the noise multiplier is not checked. With `record_source` the PLD
// keeps its Gaussian source, so that amplification can rebuild the exact loss.
Result<PrivacyLossDistribution> gaussian_curve_pld(double noise_multiplier, const DiscretizationConfig& config,
                                                   bool record_source);
// The symmetric epsilon range (lo, hi) outside which the Gaussian loss has at most `tail_mass`.
std::pair<double, double> gaussian_epsilon_bounds(double noise_multiplier, double tail_mass);

}  // namespace kesto
