#include "amplification/exact_poisson_gaussian.hpp"

#include "amplification/mod.hpp"
#include "amplification/poisson_gaussian_curves.hpp"
#include "amplification/work_limits.hpp"
#include "discretization/connect_the_dots.hpp"
#include "mechanisms/mod.hpp"

namespace kesto {

Result<PrivacyLossDistribution> exact_poisson_gaussian_pld(double noise_multiplier, double q, double sensitivity,
                                                           const DiscretizationConfig& config) {
    KESTO_TRY(validate_noise_multiplier(noise_multiplier));
    KESTO_TRY(validate_rate(q));
    KESTO_TRY(check_positive_finite(sensitivity, "sensitivity"));

    // The loss ranges scale with sensitivity / sigma only; the curves take both as given.
    const double unit_sigma = noise_multiplier / sensitivity;
    const EpsilonBounds remove_bounds =
        poisson_gaussian_epsilon_bounds(Adjacency::Remove, unit_sigma, q, config.log_mass_truncation_bound);
    const EpsilonBounds add_bounds =
        poisson_gaussian_epsilon_bounds(Adjacency::Add, unit_sigma, q, config.log_mass_truncation_bound);
    const double points = discretized_grid_points(config, remove_bounds, add_bounds);
    KESTO_TRY(check_call_work(points * exact_poisson_gaussian_operations_per_point, points,
                              "exact_poisson_gaussian_pld", "max_grid_size, or use a coarser discretization"));

    const auto delta = [=](Adjacency direction, double epsilon) -> Result<double> {
        return poisson_gaussian_get_delta(direction, epsilon, noise_multiplier, sensitivity, q);
    };
    auto pld = KESTO_TRY(discretize_asymmetric_mechanism(config, delta, remove_bounds, add_bounds));
    const double budget = config.tail_mass_truncation / 2.0;
    return pld.with_tail_budgets(budget, budget);
}

}  // namespace kesto
