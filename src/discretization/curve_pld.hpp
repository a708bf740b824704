#pragma once
// A sampled Gaussian mechanism given by its hockey-stick curves in both
// directions: refused up front when discretizing them would exceed the one-call
// work limit, else discretized once by connect-the-dots over the loss ranges
// that cover them, with the configured tail budgets.

#include <functional>
#include <string_view>

#include "base/discretization_config.hpp"
#include "base/error.hpp"
#include "discretization/connect_the_dots.hpp"
#include "pld/adjacency.hpp"
#include "pld/distribution.hpp"

namespace kesto {

// Bytes per grid point while a curve becomes a PMF: the curve, its differences,
// the masses and their sparse map.
inline constexpr double bytes_per_grid_point = 112.0;

// Points of the grids that discretize_asymmetric_mechanism builds for the two directions.
double discretized_grid_points(const DiscretizationConfig& config, EpsilonBounds remove_bounds,
                               EpsilonBounds add_bounds);

// check_call_work, then check_grid_bytes for `grid_points` points of
// bytes_per_grid_point each (see base/work_limit.hpp for the messages).
Status check_work_and_grid_bytes(double operations, double grid_points, std::string_view operation,
                                 std::string_view remedy);

// A curve evaluated as a difference of two masses, scaled up by 1e-9 (at most 1): that
// covers the digits the difference loses in the far tails, and a curve scaled by a
// constant is still a hockey-stick curve.
double with_curve_slack(double curve);

// `operations_per_point` weighs one grid point of either direction; `operation`
// and `remedy` name the call and what to reduce in the refusal's message.
Result<PrivacyLossDistribution> curve_pld(const DiscretizationConfig& config, EpsilonBounds remove_bounds,
                                          EpsilonBounds add_bounds, double operations_per_point,
                                          std::string_view operation, std::string_view remedy,
                                          const std::function<Result<double>(Adjacency, double)>& delta);

}  // namespace kesto
