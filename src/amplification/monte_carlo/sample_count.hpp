#pragma once
// How many Monte Carlo samples a configuration's resolution asks for.

#include <cstdint>

#include "base/discretization_config.hpp"
#include "base/error.hpp"

namespace kesto {

// Smallest sample count n with 1 - (p / 2n)^(1/n) <= mc_resolution.
Result<std::uint64_t> resolved_num_mc_samples(const DiscretizationConfig& config);

}  // namespace kesto
