#include "amplification/exact_poisson_gaussian.hpp"

#include <cmath>
#include <optional>

#include "discretization/curve_pld.hpp"
#include "amplification/rate.hpp"
#include "amplification/poisson_gaussian_curves.hpp"
#include "amplification/truncated_poisson.hpp"
#include "amplification/work_limits.hpp"
#include "base/format.hpp"
#include "discretization/connect_the_dots.hpp"
#include "mechanisms/basic.hpp"
#include "parallel/pool.hpp"

namespace kesto {

namespace {

// gaussian_pld reports a NaN or infinite noise multiplier through its epsilon
// bounds; the exact curves name the argument instead.
Status validate_finite_noise_multiplier(double noise_multiplier) {
    KESTO_TRY(validate_noise_multiplier(noise_multiplier));
    if (std::isfinite(noise_multiplier)) return {};
    return fail(PldError::invalid_parameter("noise_multiplier must be finite, got " + format_f64(noise_multiplier)));
}

}  // namespace

Result<PrivacyLossDistribution> exact_poisson_gaussian_pld(double noise_multiplier, double q, double sensitivity,
                                                           const DiscretizationConfig& config) {
    KESTO_TRY(validate_finite_noise_multiplier(noise_multiplier));
    KESTO_TRY(validate_rate(q));
    KESTO_TRY(check_positive_finite(sensitivity, "sensitivity"));

    // The loss ranges scale with sensitivity / sigma only; the curves take both as given.
    const double unit_sigma = noise_multiplier / sensitivity;
    const EpsilonBounds remove_bounds =
        poisson_gaussian_epsilon_bounds(Adjacency::Remove, unit_sigma, q, config.log_mass_truncation_bound);
    const EpsilonBounds add_bounds =
        poisson_gaussian_epsilon_bounds(Adjacency::Add, unit_sigma, q, config.log_mass_truncation_bound);

    // The curves are evaluated in double precision as a difference of two masses, which
    // loses digits in the far tails (a relative 2e-13 seen at delta 4e-15); scaling them
    // up by 1e-9 keeps every sampled point at or above the truth down to the truncated
    // tail, moves epsilon by about 1e-9 relative, and a curve scaled by a constant is
    // still a hockey-stick curve.
    const auto delta = [=](Adjacency direction, double epsilon) -> Result<double> {
        return with_curve_slack(poisson_gaussian_get_delta(direction, epsilon, noise_multiplier, sensitivity, q));
    };
    return curve_pld(config, remove_bounds, add_bounds, exact_poisson_gaussian_operations_per_point,
                     "exact_poisson_gaussian_pld", "max_grid_size, or use a coarser discretization", delta);
}

Result<PrivacyLossDistribution> exact_truncated_poisson_gaussian_pld(double noise_multiplier, double q,
                                                                     std::uint64_t batch_size_max,
                                                                     std::uint64_t dataset_size,
                                                                     const DiscretizationConfig& config) {
    KESTO_TRY(validate_finite_noise_multiplier(noise_multiplier));
    const bool untruncated = validate_rate(q) &&
                             batch_size_max > 0 && dataset_size > 0 &&
                             truncation_probability(batch_size_max, dataset_size, q) == 0.0;
    if (untruncated) return exact_poisson_gaussian_pld(noise_multiplier, q, 1.0, config);
    return truncated_poisson_gaussian_pld(noise_multiplier, q, batch_size_max, dataset_size, config);
}

Result<std::vector<PrivacyLossDistribution>> exact_poisson_gaussian_plds(std::span<const double> noise_multipliers,
                                                                         std::span<const double> qs,
                                                                         double sensitivity,
                                                                         const DiscretizationConfig& config) {
    if (noise_multipliers.size() != qs.size()) {
        return fail(PldError::invalid_parameter("noise_multipliers and sampling_probs must have the same length"));
    }
    std::vector<std::optional<Result<PrivacyLossDistribution>>> built(qs.size());
    parallel_for(qs.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            built[i].emplace(exact_poisson_gaussian_pld(noise_multipliers[i], qs[i], sensitivity, config));
        }
    });
    std::vector<PrivacyLossDistribution> plds;
    plds.reserve(built.size());
    for (auto& pld : built) plds.push_back(KESTO_TRY(std::move(*pld)));
    return plds;
}

Result<PrivacyLossDistribution> exact_poisson_gaussian_replace_pld(double noise_multiplier, double q,
                                                                   double sensitivity,
                                                                   const DiscretizationConfig& config) {
    KESTO_TRY(validate_finite_noise_multiplier(noise_multiplier));
    KESTO_TRY(validate_rate(q));
    KESTO_TRY(check_positive_finite(sensitivity, "sensitivity"));

    const double unit_sigma = noise_multiplier / sensitivity;
    const auto [lower, upper] =
        poisson_gaussian_epsilon_bounds(Adjacency::Replace, unit_sigma, q, config.log_mass_truncation_bound);
    const double points = discretized_grid_points(config, {lower, upper}, {lower, upper}) / 2.0;
    KESTO_TRY(check_work_and_grid_bytes(points * exact_poisson_gaussian_operations_per_point, points,
                                        "exact_poisson_gaussian_replace_pld",
                                        "max_grid_size, or use a coarser discretization"));
    // Swapping the two records mirrors the noise coordinate, so both directions share this curve.
    auto pld = KESTO_TRY(discretize_symmetric_mechanism(config, lower, upper, [=](double epsilon) {
        const double curve = poisson_gaussian_get_delta(Adjacency::Replace, epsilon, noise_multiplier, sensitivity, q);
        return with_curve_slack(curve);
    }));
    const double budget = config.tail_mass_truncation / 2.0;
    return pld.with_tail_budgets(budget, budget);
}

}  // namespace kesto
