/*
 * Builds the privacy loss distribution of the Gaussian mechanism under truncated Poisson
 * subsampling. The entry point validates its inputs and computes the truncation probability tau.
 * When tau is zero it falls back to plain Poisson subsampling of the Gaussian PLD. Otherwise it
 * derives the record's conditional sampling probability and a loss range covering all three curves
 * being mixed. It then hands curve_pld a delta callback that mixes those curves, so the
 * discretization and its work limit stay in one place.
 */
#include "amplification/truncated_poisson.hpp"

#include <cmath>

#include "discretization/curve_pld.hpp"
#include "amplification/rate.hpp"
#include "amplification/poisson.hpp"
#include "amplification/poisson_gaussian_curves.hpp"
#include "amplification/work_limits.hpp"
#include "discretization/connect_the_dots.hpp"
#include "mechanisms/basic.hpp"
#include "numerics/special.hpp"

namespace kesto {

double truncation_probability(std::uint64_t batch_size_max, std::uint64_t dataset_size, double q) {
    // B is unsigned, so B - 1 needs B >= 1; truncated_poisson_gaussian_pld rejects 0 before
    // calling.
    if (batch_size_max >= dataset_size) return 0.0;
    // 1 - F(B - 1; N - 1, q) is P[Binomial(N - 1, q) >= B]; for N = 2, B = 1 and q = 0.5 it is 1 -
    // F(0; 1, 0.5) = 0.5.
    return 1.0 - binomial_cdf(batch_size_max - 1, dataset_size - 1, q);
}

double conditional_sampling_probability(std::uint64_t batch_size_max, std::uint64_t dataset_size, double q,
                                        double truncation) {
    const double b = static_cast<double>(batch_size_max);
    const double n = static_cast<double>(dataset_size);
    // Divides by truncation, so it is meaningful only for tau > 0; the caller computes it only
    // after ruling out zero.
    return b * (1.0 - binomial_cdf(batch_size_max, dataset_size, q)) / n / truncation;
}

double truncated_get_delta(Adjacency direction, double epsilon, double sigma, double sensitivity, double q,
                           double truncation, double conditional_q) {
    // With tau = 0 the mixture reduces to the plain subsampled curve of the asked direction.
    if (truncation == 0.0) return poisson_gaussian_get_delta(direction, epsilon, sigma, sensitivity, q);
    // For add and remove the pointwise maximum of both directions is used, so both get the same
    // main curve.
    const double main =
        direction == Adjacency::Replace
            ? poisson_gaussian_get_delta(Adjacency::Replace, epsilon, sigma, sensitivity, q)
            : std::fmax(poisson_gaussian_get_delta(Adjacency::Add, epsilon, sigma, sensitivity, q),
                        poisson_gaussian_get_delta(Adjacency::Remove, epsilon, sigma, sensitivity, q));
    // The truncated component is the replace curve at half the noise multiplier and at
    // conditional_q instead of q.
    const double truncated =
        poisson_gaussian_get_delta(Adjacency::Replace, epsilon, sigma / 2.0, sensitivity, conditional_q);
    // A convex mix: tau = 0.1, truncated 1e-3 and main 1e-5 give 1e-4 + 9e-6 = 1.09e-4.
    return truncated * truncation + (1.0 - truncation) * main;
}

EpsilonBounds truncated_epsilon_bounds(double sigma, double q, double conditional_q,
                                       double log_mass_truncation_bound) {
    const EpsilonBounds ranges[] = {
        poisson_gaussian_epsilon_bounds(Adjacency::Add, sigma, q, log_mass_truncation_bound),
        poisson_gaussian_epsilon_bounds(Adjacency::Remove, sigma, q, log_mass_truncation_bound),
        poisson_gaussian_epsilon_bounds(Adjacency::Replace, sigma / 2.0, conditional_q, log_mass_truncation_bound),
    };
    // Seeding with the first range and then revisiting it in the loop leaves the result unchanged.
    EpsilonBounds bounds = ranges[0];
    for (const EpsilonBounds& range : ranges) {
        bounds.first = std::fmin(bounds.first, range.first);
        bounds.second = std::fmax(bounds.second, range.second);
    }
    return bounds;
}

Result<PrivacyLossDistribution> truncated_poisson_gaussian_pld(double noise_multiplier, double q,
                                                               std::uint64_t batch_size_max,
                                                               std::uint64_t dataset_size,
                                                               const DiscretizationConfig& config) {
    KESTO_TRY(validate_noise_multiplier(noise_multiplier));
    KESTO_TRY(validate_rate(q));
    if (batch_size_max == 0) return fail(PldError::invalid_parameter("batch_size_max must be > 0"));
    if (dataset_size == 0) return fail(PldError::invalid_parameter("dataset_size must be > 0"));

    const double truncation = truncation_probability(batch_size_max, dataset_size, q);
    // The mixture then equals the plain Poisson-subsampled Gaussian, which poisson_pld builds
    // directly.
    if (truncation == 0.0) {
        // Subsampling rebuilds the Gaussian from its exact loss: its own masses are never needed.
        auto base = KESTO_TRY(plan_gaussian_pld(noise_multiplier, config));
        return poisson_pld(base, q);
    }
    const double conditional_q = conditional_sampling_probability(batch_size_max, dataset_size, q, truncation);

    const EpsilonBounds bounds =
        truncated_epsilon_bounds(noise_multiplier, q, conditional_q, config.log_mass_truncation_bound);
    // Captures by value and fixes the sensitivity at 1.
    const auto delta = [=](Adjacency direction, double epsilon) -> Result<double> {
        return truncated_get_delta(direction, epsilon, noise_multiplier, 1.0, q, truncation, conditional_q);
    };
    // The same bounds serve both directions, and the work estimate is charged per grid point.
    return curve_pld(config, bounds, bounds, truncated_poisson_operations_per_point, "truncated_poisson_gaussian_pld",
                     "max_grid_size, or use a coarser discretization", delta);
}

}  // namespace kesto
