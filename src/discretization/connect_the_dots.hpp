#pragma once
// Connect-the-dots: a hockey-stick curve sampled on a uniform epsilon grid
// becomes a PMF whose own curve passes through every sampled point.

#include <cstdint>
#include <functional>
#include <vector>

#include "base/discretization_config.hpp"
#include "base/error.hpp"
#include "pld/adjacency.hpp"
#include "pld/distribution.hpp"

namespace kesto {

Result<Pmf> discretize_from_deltas(std::vector<double> deltas, std::uint64_t max_grid_size, double epsilon_lower,
                                   double epsilon_upper, double discretization);

Pmf create_pmf_connect_the_dots_uniform(std::vector<double> deltas, std::int64_t first_index, double discretization,
                                        std::uint64_t max_grid_size);

// The checks discretize_symmetric_mechanism makes before it evaluates delta_fn, with
// its errors in its order, and the allocation of its grid (which throws as the
// evaluation would): once they pass, only the evaluation itself is left.
Status check_symmetric_mechanism(const DiscretizationConfig& config, double epsilon_lower, double epsilon_upper);

// delta_fn must be pure and safe to call from several worker threads at once.
Result<PrivacyLossDistribution> discretize_symmetric_mechanism(const DiscretizationConfig& config,
                                                               double epsilon_lower, double epsilon_upper,
                                                               const std::function<double(double)>& delta_fn);

Result<PrivacyLossDistribution> discretize_asymmetric_mechanism(
    const DiscretizationConfig& config, const std::function<Result<double>(Adjacency, double)>& delta_fn,
    EpsilonBounds remove_bounds, EpsilonBounds add_bounds);

}  // namespace kesto
