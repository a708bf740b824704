#pragma once
// The privacy loss distribution: a remove-direction PMF, an optional
// add-direction PMF (absent = symmetric), an optional Gaussian source and
// Monte Carlo metadata.

#include <cstdint>
#include <optional>

#include "base/error.hpp"
#include "pld/pmf/dense.hpp"

namespace kesto {

// The Gaussian mechanism a PLD was built from: noise multiplier and the
// one-sided tail probability exp(log_mass_truncation_bound) / 2.
struct GaussianSource {
    double sigma;
    double tail_probability;
};

struct PrivacyLossDistribution {
    std::optional<GaussianSource> gaussian_source;
    Pmf remove;
    std::optional<Pmf> add;
    double estimation_failure_probability = 0.0;  // > 0 marks a Monte Carlo PLD
    double mc_resolution = 0.0;

    static PrivacyLossDistribution new_asymmetric(Pmf remove, Pmf add);
    static PrivacyLossDistribution new_symmetric(Pmf pmf);

    // Both budgets set on remove, and on add when present; negative or NaN budgets become 0.
    PrivacyLossDistribution with_tail_budgets(double upper, double lower) const;

    bool is_symmetric() const { return !add.has_value(); }
    bool is_monte_carlo() const { return estimation_failure_probability > 0.0; }
    // The add direction (remove for a symmetric PLD).
    const Pmf& add_or_remove() const { return add ? *add : remove; }

    double estimation_confidence() const { return 1.0 - estimation_failure_probability; }
    double infinity_mass() const;

    double delta_at(double epsilon) const;
    double epsilon_at(double delta) const;
    double advantage() const;
    double beta_at(double alpha) const;
    // Rejects a prior outside [0, 1] (or NaN): no risk bound exists there.
    Result<double> risk_at(double prior) const;

    Result<PrivacyLossDistribution> compose(const PrivacyLossDistribution& other) const;
    // Refuses a self-composition whose estimated work exceeds the limit of one call
    // (base/work_limit.hpp) before it starts.
    Result<PrivacyLossDistribution> self_compose(std::uint64_t count) const;
};

}  // namespace kesto
