#pragma once
// Parallel Poisson subsampling: m independent Poisson samples are summed before
// the Gaussian noise is added once, so a record contributes Binomial(m, q) times.

#include <cstdint>

#include "base/discretization_config.hpp"
#include "base/error.hpp"
#include "pld/distribution.hpp"

namespace kesto {

// Most binomial components a mixture may keep; a count that needs more is refused.
inline constexpr std::uint64_t kMaxMixtureComponents = 4096;

Result<PrivacyLossDistribution> parallel_poisson_gaussian_pld(double noise_multiplier, double q,
                                                              std::uint64_t microbatches,
                                                              const DiscretizationConfig& config);

}  // namespace kesto
