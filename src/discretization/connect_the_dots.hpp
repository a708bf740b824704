#pragma once
// Connect-the-dots: a hockey-stick curve sampled on a uniform epsilon grid
// becomes a PMF whose own curve passes through every sampled point.

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "discretization/config.hpp"
#include "error.hpp"
#include "numerics/saturating.hpp"
#include "pld/mod.hpp"

namespace kesto {

enum class Adjacency : std::uint8_t { Remove = 0, Add = 1, Replace = 2 };

using EpsilonBounds = std::pair<double, double>;

Result<Pmf> discretize_from_deltas(std::span<const double> deltas, std::uint64_t max_grid_size,
                                   double epsilon_lower, double epsilon_upper, double discretization);

Pmf create_pmf_connect_the_dots_uniform(std::vector<double> deltas, std::int64_t first_index, double discretization,
                                        std::uint64_t max_grid_size);

// delta_fn must be pure and safe to call from several worker threads at once.
Result<PrivacyLossDistribution> discretize_symmetric_mechanism(const DiscretizationConfig& config,
                                                               double epsilon_lower, double epsilon_upper,
                                                               const std::function<double(double)>& delta_fn);

Result<PrivacyLossDistribution> discretize_asymmetric_mechanism(
    const DiscretizationConfig& config, const std::function<Result<double>(Adjacency, double)>& delta_fn,
    EpsilonBounds remove_bounds, EpsilonBounds add_bounds);

}  // namespace kesto
