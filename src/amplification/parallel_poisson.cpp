/*
 * Builds the privacy loss distribution of the Gaussian mechanism under parallel Poisson
 * subsampling. For one microbatch it defers to ordinary Poisson subsampling of a planned Gaussian.
 * For more, kept_mixture cuts the binomial count distribution into a renormalised set of mixture
 * components, and the mixture's epsilon bounds set the loss range of each direction. A delta
 * curve, in which the kept mixture is scaled by its mass and the cut tail is charged as full
 * leakage, is then discretized by curve_pld.
 */
#include "amplification/parallel_poisson.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "discretization/curve_pld.hpp"
#include "amplification/discrete_mixture.hpp"
#include "mechanisms/mixture_gaussian.hpp"
#include "amplification/rate.hpp"
#include "amplification/poisson.hpp"
#include "amplification/work_limits.hpp"
#include "discretization/connect_the_dots.hpp"
#include "base/format.hpp"
#include "mechanisms/basic.hpp"

namespace kesto {

namespace {

// The kept components, renormalised to weights summing to 1, with the mass they held before
// renormalising and the mass that was cut.
struct KeptMixture {
    MixtureConstants constants;
    double kept_mass;
    double truncated_mass;  // charged as complete leakage
};

Result<KeptMixture> kept_mixture(double sigma, double q, std::uint64_t m, double log_mass_truncation_bound) {
    // The tail allowed past the kept components is half of e^bound, capped at 1.
    const double tail = std::min(1.0, std::exp(log_mass_truncation_bound) * 0.5);
    // Two entries beyond the limit let the tail bound be checked at the last allowed component.
    constexpr std::uint64_t count = kMaxMixtureComponents + 2;
    const std::vector<double> log_probs = binomial_log_probs(m, q, count);
    const bool complete = m < count;  // the entries reach C = m
    const TruncatedTail cut = truncate_upper_tail(log_probs, tail, complete);
    // Refused both when the tail bound is never reached within the computed entries and when
    // reaching it keeps more components than the limit allows.
    if (!cut.tail_reached || cut.kept > kMaxMixtureComponents) {
        return fail(PldError::invalid_parameter("microbatches=" + std::to_string(m) + " at rate " + format_f64(q) +
                                                " needs more than " + std::to_string(kMaxMixtureComponents) +
                                                " binomial mixture components"));
    }
    const double kept_mass = std::exp(cut.log_mass);
    // 1 - kept_mass alone loses the cut tail to round-off; its bound keeps it counted.
    const double truncated_mass = std::max(std::clamp(1.0 - kept_mass, 0.0, 1.0), cut.remaining_bound);
    std::vector<double> log_weights(log_probs.begin(), log_probs.begin() + static_cast<std::ptrdiff_t>(cut.kept));
    // Subtracting the log of the kept mass renormalises the kept weights so that they sum to 1.
    for (double& w : log_weights) w -= cut.log_mass;
    return KeptMixture{MixtureConstants::from_log_probs(std::move(log_weights), sigma), kept_mass, truncated_mass};
}

}  // namespace

Result<PrivacyLossDistribution> parallel_poisson_gaussian_pld(double noise_multiplier, double q,
                                                              std::uint64_t microbatches,
                                                              const DiscretizationConfig& config) {
    KESTO_TRY(validate_noise_multiplier(noise_multiplier));
    KESTO_TRY(validate_rate(q));
    // Checked before the zero case, so a count of 1 never builds a mixture.
    if (microbatches == 1) {
        // Subsampling rebuilds the Gaussian from its exact loss: its own masses are never needed.
        auto base = KESTO_TRY(plan_gaussian_pld(noise_multiplier, config));
        return poisson_pld(base, q);
    }
    if (microbatches == 0) return fail(PldError::invalid_parameter("microbatches must be > 0"));

    auto mixture = KESTO_TRY(kept_mixture(noise_multiplier, q, microbatches, config.log_mass_truncation_bound));
    const MixtureConstants& constants = mixture.constants;
    const double bound = config.log_mass_truncation_bound;
    auto remove_bounds = KESTO_TRY(mixture_gaussian_epsilon_bounds(constants, Adjacency::Remove, bound));
    auto add_bounds = KESTO_TRY(mixture_gaussian_epsilon_bounds(constants, Adjacency::Add, bound));

    const double kept_mass = mixture.kept_mass;
    const double truncated_mass = mixture.truncated_mass;
    const auto delta = [&](Adjacency direction, double epsilon) -> Result<double> {
        auto kept = KESTO_TRY(mixture_gaussian_get_delta(direction, constants, epsilon));
        // The kept mixture's delta is weighted by its mass, and the truncated mass adds delta 1
        // each. For example, kept_mass 0.999, truncated 0.001 and kept delta 0.01 give 0.00999 +
        // 0.001 = 0.01099.
        return std::clamp(kept * kept_mass + truncated_mass, 0.0, 1.0);
    };
    // Each grid point evaluates every kept component, so the work estimate grows with the
    // component count.
    const double per_point =
        static_cast<double>(constants.sensitivities.size()) * mixture_operations_per_point_and_component;
    return curve_pld(config, remove_bounds, add_bounds, per_point, "parallel_poisson_gaussian_pld",
                     "microbatches or max_grid_size, or use a coarser discretization", delta);
}

}  // namespace kesto
