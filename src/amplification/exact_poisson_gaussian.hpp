#pragma once
// The Poisson-subsampled Gaussian PLD discretized once: connect-the-dots on the
// closed-form hockey-stick curves of both directions, instead of subsampling an
// already discretized Gaussian and projecting the result a second time.

#include <cstdint>
#include <span>
#include <vector>

#include "base/discretization_config.hpp"
#include "base/error.hpp"
#include "pld/distribution.hpp"

namespace kesto {

// InvalidParameter for sigma < 1e-6, q outside (0, 1) or a sensitivity that is not
// positive and finite; InvalidParameter from the work limit for grids too large for one call.
Result<PrivacyLossDistribution> exact_poisson_gaussian_pld(double noise_multiplier, double q, double sensitivity,
                                                           const DiscretizationConfig& config);

// Truncated Poisson batches (rate q, at most batch_size_max of dataset_size records):
// when truncation can never touch the batch, the untruncated PLD above; otherwise
// truncated_poisson_gaussian_pld, with its checks and messages in its order.
Result<PrivacyLossDistribution> exact_truncated_poisson_gaussian_pld(double noise_multiplier, double q,
                                                                     std::uint64_t batch_size_max,
                                                                     std::uint64_t dataset_size,
                                                                     const DiscretizationConfig& config);

// One PLD per (noise_multiplier, q) pair, built at once on the pool; the first
// failure in list order, or InvalidParameter when the lists differ in length.
Result<std::vector<PrivacyLossDistribution>> exact_poisson_gaussian_plds(std::span<const double> noise_multipliers,
                                                                         std::span<const double> qs,
                                                                         double sensitivity,
                                                                         const DiscretizationConfig& config);

// The same under replacement of one record: (1 - q) N(0, sigma^2) + q N(s, sigma^2)
// against (1 - q) N(0, sigma^2) + q N(-s, sigma^2), one curve for both directions.
Result<PrivacyLossDistribution> exact_poisson_gaussian_replace_pld(double noise_multiplier, double q,
                                                                   double sensitivity,
                                                                   const DiscretizationConfig& config);

}  // namespace kesto
