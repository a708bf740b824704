/*
 * Validates a Gaussian mixture over finite sensitivities and builds its asymmetric PLD. Components
 * of probability 0 are dropped and the remaining weights are renormalised, and a mixture with only
 * zero sensitivities becomes the identity PLD. Otherwise it builds MixtureConstants and computes
 * the remove and add epsilon bounds. It then passes curve_pld a delta callback, widened by
 * with_curve_slack, together with a per-point operation cost.
 */
#include "mechanisms/mixture_of_gaussians.hpp"

#include <algorithm>
#include <cmath>

#include "discretization/curve_pld.hpp"
#include "mechanisms/mixture_gaussian.hpp"
#include "discretization/connect_the_dots.hpp"
#include "base/format.hpp"
#include "mechanisms/basic.hpp"
#include "numerics/compensated_sum.hpp"

namespace kesto {

namespace {

Status validate_mixture(double sigma, const std::vector<double>& sensitivities,
                        const std::vector<double>& probabilities) {
    KESTO_TRY(validate_noise_multiplier(sigma));
    // NaN passes validate_noise_multiplier, whose callers report it through their epsilon bounds.
    if (!std::isfinite(sigma)) {
        return fail(PldError::invalid_parameter("standard deviation must be finite, got " + format_f64(sigma)));
    }
    if (sensitivities.empty() || sensitivities.size() != probabilities.size()) {
        return fail(PldError::invalid_parameter(
            "sensitivities and probabilities must be non-empty and of one length, got " +
            std::to_string(sensitivities.size()) + " and " + std::to_string(probabilities.size())));
    }
    for (const double s : sensitivities) {
        if (!(s >= 0.0) || std::isinf(s)) {
            return fail(PldError::invalid_parameter("sensitivities must be finite and non-negative, got " +
                                                    format_f64(s)));
        }
    }
    CompensatedSum total;
    for (const double p : probabilities) {
        if (!(p >= 0.0 && p <= 1.0)) {
            return fail(PldError::invalid_parameter("probabilities must be in [0, 1], got " + format_f64(p)));
        }
        total.add(p);
    }
    // With compensated summation, 0.3 and 0.7 pass while 0.5 and 0.4 give 0.9 and are refused.
    if (!(std::fabs(total.value() - 1.0) <= 1e-9)) {
        return fail(PldError::invalid_parameter("probabilities must sum to 1, got " + format_f64(total.value())));
    }
    return {};
}

}  // namespace

Result<PrivacyLossDistribution> mixture_of_gaussians_pld(double sigma, const std::vector<double>& sensitivities,
                                                         const std::vector<double>& probabilities,
                                                         const DiscretizationConfig& config) {
    KESTO_TRY(validate_mixture(sigma, sensitivities, probabilities));
    // Components of probability 0 add nothing; the weights are normalised to sum to 1.
    std::vector<double> kept_sensitivities;
    std::vector<double> log_weights;
    CompensatedSum total;
    for (const double p : probabilities) total.add(p);
    for (std::size_t c = 0; c < probabilities.size(); ++c) {
        // Dropping exact zeros keeps the log weights finite. Validation made the sum nearly 1, so
        // at least one component is kept and max_element below has an element.
        if (probabilities[c] == 0.0) continue;
        kept_sensitivities.push_back(sensitivities[c]);
        // Dividing by the compensated total makes the weights sum to 1 even when the input was off
        // by up to 1e-9.
        log_weights.push_back(std::log(probabilities[c] / total.value()));
    }
    // Only zero sensitivities: both outputs are N(0, sigma^2).
    if (*std::max_element(kept_sensitivities.begin(), kept_sensitivities.end()) == 0.0) return identity_pld(config);

    const MixtureConstants constants =
        MixtureConstants::create(std::move(log_weights), std::move(kept_sensitivities), sigma);
    const double bound = config.log_mass_truncation_bound;
    auto remove_bounds = KESTO_TRY(mixture_gaussian_epsilon_bounds(constants, Adjacency::Remove, bound));
    auto add_bounds = KESTO_TRY(mixture_gaussian_epsilon_bounds(constants, Adjacency::Add, bound));
    // The lambda holds constants by reference, which stays valid because curve_pld returns before
    // this function does.
    const auto delta = [&constants](Adjacency direction, double epsilon) -> Result<double> {
        return with_curve_slack(KESTO_TRY(mixture_gaussian_get_delta(direction, constants, epsilon)));
    };
    // For example, 4 components give 4000 operations per grid point, the cost passed to curve_pld.
    const double per_point =
        static_cast<double>(constants.sensitivities.size()) * mixture_operations_per_point_and_component;
    return curve_pld(config, remove_bounds, add_bounds, per_point, "mixture_of_gaussians_pld",
                     "sensitivities or max_grid_size, or use a coarser discretization", delta);
}

}  // namespace kesto
