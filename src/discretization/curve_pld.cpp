/*
 * Estimates how many grid points the discretizer will build for the remove and add directions, and
 * refuses the call if the work or grid memory for those points exceeds the limits. Otherwise it
 * discretizes the delta curve by connect-the-dots and splits the tail-mass truncation evenly
 * between the two directions. Both directions share one step, so the estimate and the real grids
 * agree on spacing.
 */
#include "discretization/curve_pld.hpp"

#include <cmath>

#include "base/work_limit.hpp"
#include "discretization/connect_the_dots.hpp"
#include "numerics/grid.hpp"

namespace kesto {

namespace {

constexpr double curve_evaluation_slack = 1e-9;

double points_within(EpsilonBounds bounds, double step) {
    // Counts the cells between the floored ends plus two. With bounds (-0.5, 1.0) and step 0.25
    // this is floor(4) - floor(-2) + 2 = 8.
    return std::floor(bounds.second / step) - std::floor(bounds.first / step) + 2.0;
}

}  // namespace

double discretized_grid_points(const DiscretizationConfig& config, EpsilonBounds remove_bounds,
                               EpsilonBounds add_bounds) {
    // Infinite bounds are the discretizer's to refuse, with its own message.
    for (const double bound : {remove_bounds.first, remove_bounds.second, add_bounds.first, add_bounds.second}) {
        // A count of zero rather than an error lets the call reach
        // discretize_asymmetric_mechanism.
        if (!std::isfinite(bound)) return 0.0;
    }
    // The step is taken over the union of both ranges. Remove (-1, 2) and add (-3, 1) give the
    // span (-3, 2).
    const double step = grid_step(config.discretization, config.max_grid_size,
                                  std::fmin(remove_bounds.first, add_bounds.first),
                                  std::fmax(remove_bounds.second, add_bounds.second));
    return points_within(remove_bounds, step) + points_within(add_bounds, step);
}

Status check_work_and_grid_bytes(double operations, double grid_points, std::string_view operation,
                                 std::string_view remedy) {
    KESTO_TRY(check_call_work(operations, operation, remedy));
    // Memory is the point count times bytes_per_grid_point, so 1000 points ask for 112000 bytes.
    return check_grid_bytes(grid_points * bytes_per_grid_point, grid_points, operation, remedy);
}

// 0.5 becomes 0.5000000005, while 1.0 stays capped at 1.
double with_curve_slack(double curve) { return std::fmin(1.0, curve * (1.0 + curve_evaluation_slack)); }

Result<PrivacyLossDistribution> curve_pld(const DiscretizationConfig& config, EpsilonBounds remove_bounds,
                                          EpsilonBounds add_bounds, double operations_per_point,
                                          std::string_view operation, std::string_view remedy,
                                          const std::function<Result<double>(Adjacency, double)>& delta) {
    const double points = discretized_grid_points(config, remove_bounds, add_bounds);
    // The limits are checked before any grid is allocated or any curve point is evaluated.
    KESTO_TRY(check_work_and_grid_bytes(points * operations_per_point, points, operation, remedy));
    auto pld = KESTO_TRY(discretize_asymmetric_mechanism(config, delta, remove_bounds, add_bounds));
    // Each direction gets half, so a truncation of 1e-15 leaves 5e-16 per tail.
    const double budget = config.tail_mass_truncation / 2.0;
    return pld.with_tail_budgets(budget, budget);
}

}  // namespace kesto
