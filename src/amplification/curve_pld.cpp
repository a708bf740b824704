/*
 * Refuses a curve discretization whose grid work or grid bytes exceed the limits, else discretizes
 * both directions and splits the tail budget evenly between them.
 */
#include "amplification/curve_pld.hpp"

#include <cmath>

#include "amplification/work_limits.hpp"
#include "discretization/connect_the_dots.hpp"

namespace kesto {

namespace {

constexpr double curve_evaluation_slack = 1e-9;

}  // namespace

// Raises a curve value by a relative 1e-9, capped at 1; example: 0.5 becomes 0.5000000005.
double with_curve_slack(double curve) { return std::fmin(1.0, curve * (1.0 + curve_evaluation_slack)); }

Result<PrivacyLossDistribution> curve_pld(const DiscretizationConfig& config, EpsilonBounds remove_bounds,
                                          EpsilonBounds add_bounds, double operations_per_point,
                                          std::string_view operation, std::string_view remedy,
                                          const std::function<Result<double>(Adjacency, double)>& delta) {
    const double points = discretized_grid_points(config, remove_bounds, add_bounds);
    KESTO_TRY(check_work_and_grid_bytes(points * operations_per_point, points, operation, remedy));
    auto pld = KESTO_TRY(discretize_asymmetric_mechanism(config, delta, remove_bounds, add_bounds));
    // Example: a tail_mass_truncation of 1e-10 gives each direction 5e-11.
    const double budget = config.tail_mass_truncation / 2.0;
    return pld.with_tail_budgets(budget, budget);
}

}  // namespace kesto
