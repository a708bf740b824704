#include <cmath>

#include "discretization/connect_the_dots.hpp"
#include "mechanisms/mod.hpp"
#include "numerics/gaussian.hpp"
#include "numerics/special.hpp"

namespace kesto {

std::pair<double, double> gaussian_epsilon_bounds(double noise_multiplier, double tail_mass) {
    const double one_sided = tail_mass / 2.0;
    const double z = normal_quantile(one_sided);  // <= 0; -inf when the tail is 0
    const double upper = (0.5 - z * noise_multiplier) / (noise_multiplier * noise_multiplier);
    return {-upper, upper};
}

Result<PrivacyLossDistribution> gaussian_pld(double noise_multiplier, const DiscretizationConfig& config) {
    KESTO_TRY(validate_noise_multiplier(noise_multiplier));
    const double tail_mass = std::exp(config.log_mass_truncation_bound);
    const auto [epsilon_lower, epsilon_upper] = gaussian_epsilon_bounds(noise_multiplier, tail_mass);
    const double mu = 1.0 / noise_multiplier;
    auto pld = KESTO_TRY(discretize_symmetric_mechanism(
        config, epsilon_lower, epsilon_upper, [mu](double epsilon) { return gaussian_delta_at(mu, epsilon); }));
    pld.gaussian_source = GaussianSource{noise_multiplier, tail_mass / 2.0};
    const double budget = config.tail_mass_truncation / 2.0;
    return pld.with_tail_budgets(budget, budget);
}

}  // namespace kesto
