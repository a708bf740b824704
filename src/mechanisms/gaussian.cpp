/*
 * Builds the Gaussian mechanism's PLD from its exact hockey-stick curve in two stages.
 * plan_gaussian_pld validates the noise multiplier, derives the symmetric epsilon range from the
 * configured tail mass, checks that range and fixes the grid step without evaluating the curve.
 * build_gaussian_pld then discretizes gaussian_delta_at over the planned range and applies the
 * tail budgets. gaussian_pld runs both stages in that order, while gaussian_curve_pld skips
 * validation and records no Gaussian source.
 */
#include <cmath>
#include <optional>

#include "discretization/connect_the_dots.hpp"
#include "mechanisms/basic.hpp"
#include "numerics/gaussian.hpp"
#include "numerics/grid.hpp"
#include "numerics/special.hpp"

namespace kesto {

std::pair<double, double> gaussian_epsilon_bounds(double noise_multiplier, double tail_mass) {
    const double one_sided = tail_mass / 2.0;
    const double z = normal_quantile(one_sided);  // <= 0; -inf when the tail is 0
    // The loss is normal with mean 1 / (2 sigma^2) and deviation 1 / sigma, so the bound lies |z|
    // deviations above the mean. With sigma = 1 and z = -2 it is 0.5 + 2 = 2.5; a zero tail gives
    // z = -inf and an infinite bound.
    const double upper = (0.5 - z * noise_multiplier) / (noise_multiplier * noise_multiplier);
    return {-upper, upper};
}

Result<GaussianPlan> plan_gaussian_pld(double noise_multiplier, const DiscretizationConfig& config) {
    KESTO_TRY(validate_noise_multiplier(noise_multiplier));
    const double tail_mass = std::exp(config.log_mass_truncation_bound);
    const auto [epsilon_lower, epsilon_upper] = gaussian_epsilon_bounds(noise_multiplier, tail_mass);
    KESTO_TRY(check_symmetric_mechanism(config, epsilon_lower, epsilon_upper));
    const double step = grid_step(config.discretization, config.max_grid_size, epsilon_lower, epsilon_upper);
    // The plan holds an empty Pmf with this step and these per-side budgets, taken from its remove
    // side, so the grid is known before any curve point is computed.
    const double budget = config.tail_mass_truncation / 2.0;
    // The budgets go through with_tail_budgets, as on the built PLD.
    Pmf grid = PrivacyLossDistribution::new_symmetric(Pmf::create({}, step, 0, 0.0, config.max_grid_size))
                   .with_tail_budgets(budget, budget)
                   .remove;
    // The source keeps the one-sided tail mass that fixed the bounds.
    return GaussianPlan{noise_multiplier, config, epsilon_lower, epsilon_upper,
                        GaussianSource{noise_multiplier, tail_mass / 2.0}, std::move(grid)};
}

namespace {

// The Gaussian curve discretized on [epsilon_lower, epsilon_upper] with the
// configured tail budgets, recording `source` when there is one.
Result<PrivacyLossDistribution> discretized_gaussian(double noise_multiplier, const DiscretizationConfig& config,
                                                     double epsilon_lower, double epsilon_upper,
                                                     std::optional<GaussianSource> source) {
    const double mu = 1.0 / noise_multiplier;
    auto pld = KESTO_TRY(discretize_symmetric_mechanism(
        config, epsilon_lower, epsilon_upper, [mu](double epsilon) { return gaussian_delta_at(mu, epsilon); }));
    // The source is set before with_tail_budgets runs, so the budgets apply to a PLD that already
    // holds it.
    if (source) pld.gaussian_source = *source;
    const double budget = config.tail_mass_truncation / 2.0;
    return pld.with_tail_budgets(budget, budget);
}

}  // namespace

Result<PrivacyLossDistribution> build_gaussian_pld(const GaussianPlan& plan) {
    return discretized_gaussian(plan.noise_multiplier, plan.config, plan.epsilon_lower, plan.epsilon_upper,
                                plan.source);
}

Result<PrivacyLossDistribution> gaussian_curve_pld(double noise_multiplier, const DiscretizationConfig& config) {
    const auto [epsilon_lower, epsilon_upper] =
        gaussian_epsilon_bounds(noise_multiplier, std::exp(config.log_mass_truncation_bound));
    return discretized_gaussian(noise_multiplier, config, epsilon_lower, epsilon_upper, std::nullopt);
}

Result<PrivacyLossDistribution> gaussian_pld(double noise_multiplier, const DiscretizationConfig& config) {
    return build_gaussian_pld(KESTO_TRY(plan_gaussian_pld(noise_multiplier, config)));
}

}  // namespace kesto
