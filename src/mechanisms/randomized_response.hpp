#pragma once
// Randomized response over k buckets: the true bucket with probability 1 - p,
// otherwise a uniformly random one. Two neighbouring inputs differ in their bucket.

#include <cstdint>

#include "base/discretization_config.hpp"
#include "base/error.hpp"
#include "pld/distribution.hpp"

namespace kesto {

// InvalidParameter unless p in [0, 1] and k >= 1. p = 0 reveals the bucket
// (infinity mass 1); p = 1 or k = 1 reveal nothing.
Result<PrivacyLossDistribution> randomized_response_pld(double noise_parameter, std::uint64_t buckets,
                                                        const DiscretizationConfig& config);

}  // namespace kesto
