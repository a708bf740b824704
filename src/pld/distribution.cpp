#include "pld/distribution.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "base/format.hpp"
#include "base/work_limit.hpp"
#include "parallel/pool.hpp"
#include "pld/metrics.hpp"
#include "pld/pmf/self_composition_work.hpp"

namespace kesto {

namespace {

// A probability query's result clamped to [0, 1]; NaN passes through.
double clamp_unit(double value) { return std::isnan(value) ? value : std::clamp(value, 0.0, 1.0); }

// Union bound of two failure probabilities, capped at certainty.
double combined_failure_probability(double a, double b) {
    const double sum = a + b;
    return std::isnan(sum) ? 1.0 : std::min(sum, 1.0);
}

}  // namespace

PrivacyLossDistribution PrivacyLossDistribution::new_asymmetric(Pmf remove, Pmf add) {
    PrivacyLossDistribution pld;
    pld.remove = std::move(remove);
    pld.add = std::move(add);
    return pld;
}

PrivacyLossDistribution PrivacyLossDistribution::new_symmetric(Pmf pmf) {
    PrivacyLossDistribution pld;
    pld.remove = std::move(pmf);
    return pld;
}

namespace {

// A budget is mass that self-composition may discard and then charges to the
// infinities. A negative budget would lower the infinity mass and a NaN one
// would poison every result, so both mean "no truncation". More than the whole
// mass cannot be discarded, and charging it would push the infinity mass past 1:
// a budget is at most 1 (a smaller budget only cuts, and charges, less).
double usable_budget(double budget) { return budget > 0.0 ? std::fmin(budget, 1.0) : 0.0; }

}  // namespace

PrivacyLossDistribution PrivacyLossDistribution::with_tail_budgets(double upper_budget, double lower_budget) const {
    const double upper = usable_budget(upper_budget);
    const double lower = usable_budget(lower_budget);
    PrivacyLossDistribution result = *this;
    result.remove.upper_tail_budget = upper;
    result.remove.lower_tail_budget = lower;
    if (result.add) {
        result.add->upper_tail_budget = upper;
        result.add->lower_tail_budget = lower;
    }
    return result;
}

double PrivacyLossDistribution::infinity_mass() const { return kesto::infinity_mass(*this); }

double PrivacyLossDistribution::delta_at(double epsilon) const { return clamp_unit(delta(*this, epsilon)); }

double PrivacyLossDistribution::epsilon_at(double delta) const {
    // An estimated PLD cannot resolve a delta at or below its unresolved mass.
    if (is_monte_carlo() && infinity_mass() >= delta) return std::numeric_limits<double>::infinity();
    return epsilon(*this, delta);
}

double PrivacyLossDistribution::advantage() const { return clamp_unit(kesto::advantage(*this)); }

double PrivacyLossDistribution::beta_at(double alpha) const {
    if (is_monte_carlo()) return 0.0;
    return clamp_unit(beta(*this, alpha));
}

Result<double> PrivacyLossDistribution::risk_at(double prior) const {
    if (!(prior >= 0.0 && prior <= 1.0)) {
        return fail(PldError::invalid_parameter("prior must be in [0, 1], got " + format_f64(prior)));
    }
    if (is_monte_carlo()) return 0.0;
    const double risk = bayes_risk(*this, prior);
    return std::isnan(risk) ? risk : std::clamp(risk, 0.0, std::min(prior, 1.0 - prior));
}

namespace {

// The two directions of a composition are independent: run them at once on
// the pool (each is deterministic on its own, so the values do not depend on
// it). The remove direction's error, if any, is the one reported.
Result<PrivacyLossDistribution> compose_directions(const std::function<Result<Pmf>()>& remove,
                                                   const std::function<Result<Pmf>()>* add) {
    std::optional<Result<Pmf>> composed_remove;
    std::optional<Result<Pmf>> composed_add;
    if (add == nullptr) {
        composed_remove.emplace(remove());
    } else {
        parallel_invoke([&] { composed_remove.emplace(remove()); }, [&] { composed_add.emplace((*add)()); });
    }
    PrivacyLossDistribution result;
    result.remove = KESTO_TRY(std::move(*composed_remove));
    if (composed_add) result.add = KESTO_TRY(std::move(*composed_add));
    return result;
}

}  // namespace

Result<PrivacyLossDistribution> PrivacyLossDistribution::compose(const PrivacyLossDistribution& other) const {
    const std::function<Result<Pmf>()> remove_direction = [&] { return remove.compose(other.remove); };
    const std::function<Result<Pmf>()> add_direction = [&] { return add_or_remove().compose(other.add_or_remove()); };
    auto composed = compose_directions(remove_direction, add || other.add ? &add_direction : nullptr);
    if (!composed) return composed;
    PrivacyLossDistribution& result = *composed;
    result.estimation_failure_probability =
        combined_failure_probability(estimation_failure_probability, other.estimation_failure_probability);
    result.mc_resolution = (mc_resolution + other.mc_resolution) - mc_resolution * other.mc_resolution;
    return composed;
}

Result<PrivacyLossDistribution> PrivacyLossDistribution::self_compose(std::uint64_t count) const {
    const double work =
        self_composition_operations(remove, count) + (add ? self_composition_operations(*add, count) : 0.0);
    KESTO_TRY(check_call_work(work, "self_compose", "the PLD's grid (a coarser discretization)"));
    const std::function<Result<Pmf>()> remove_direction = [&] { return remove.self_compose(count); };
    const std::function<Result<Pmf>()> add_direction = [&] { return add->self_compose(count); };
    auto composed = compose_directions(remove_direction, add ? &add_direction : nullptr);
    if (!composed) return composed;
    PrivacyLossDistribution& result = *composed;
    result.estimation_failure_probability = estimation_failure_probability;
    result.mc_resolution =
        mc_resolution == 0.0 ? mc_resolution : -std::expm1(static_cast<double>(count) * std::log1p(-mc_resolution));
    return composed;
}

}  // namespace kesto
