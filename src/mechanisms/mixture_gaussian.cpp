/*
 * Computes the privacy loss, its inverse, delta(epsilon) and the epsilon range of a Gaussian whose
 * mean is drawn from a weighted set of sensitivities. MixtureConstants precomputes each
 * component's log weight minus s^2 / (2 sigma^2). MixtureLoss turns those terms into a log-sum-exp
 * at a noise coordinate x. solve_threshold brackets and bisects that decreasing loss to find the x
 * where it equals epsilon, and mixture_gaussian_get_delta combines that x with normal CDFs to get
 * the curve. Every public entry point refuses Replace adjacency.
 */
#include "mechanisms/mixture_gaussian.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "numerics/constants.hpp"
#include "numerics/logspace.hpp"
#include "numerics/search.hpp"
#include "numerics/special.hpp"
#include "base/panic.hpp"

namespace kesto {

namespace {

constexpr int kBracketRounds = 20;
constexpr int kBisectionRounds = 100;

PldError replace_unsupported() {
    return PldError::invalid_parameter("REPLACE adjacency not supported for mixture Gaussian");
}

// The loss of one direction (remove or add), evaluated many times over one scratch buffer.
class MixtureLoss {
public:
    MixtureLoss(Adjacency direction, const MixtureConstants& constants)
        : remove_(direction == Adjacency::Remove), constants_(constants),
          exponents_(constants.sensitivities.size()) {}

    // Each call costs one pass over the components. It overwrites exponents_, so an instance
    // serves one evaluator at a time, and constants_ is a reference that must outlive it.
    double operator()(double x) {
        const std::vector<double>& terms = remove_ ? constants_.remove_terms : constants_.add_terms;
        for (std::size_t c = 0; c < exponents_.size(); ++c) {
            const double shift = constants_.sensitivities[c] * x / constants_.sigma_squared;
            // The remove side gives ln sum_c w_c e^{-s_c^2/(2 sigma^2) - s_c x / sigma^2}, the log
            // density ratio of the shifted mixture to N(0, sigma^2); add flips the shift and the
            // sign. Both fall as x grows when some s_c > 0.
            exponents_[c] = remove_ ? terms[c] - shift : terms[c] + shift;
        }
        const double log_sum = log_sumexp(exponents_);
        return remove_ ? log_sum : -log_sum;
    }

private:
    bool remove_;
    const MixtureConstants& constants_;
    std::vector<double> exponents_;
};

// The x with loss(x) = epsilon for a decreasing loss: bracket from the thresholds of
// the extreme single components, widen, then bisect.
double solve_threshold(MixtureLoss& loss, const MixtureConstants& constants, double epsilon) {
    // These formulas serve only as seed points. A zero sensitivity yields an infinite or NaN
    // value, which the loop below skips.
    const double x1 = inverse_privacy_loss_single_gaussian(constants.max_sensitivity(), constants.sigma, epsilon);
    const double x2 =
        inverse_privacy_loss_single_gaussian(constants.min_positive_sensitivity(), constants.sigma, epsilon);
    double smallest = kInf;
    double largest = -kInf;
    for (const double x : {x1, x2}) {
        if (!std::isfinite(x)) continue;
        smallest = std::min(smallest, x);
        largest = std::max(largest, x);
    }
    if (smallest > largest) smallest = largest = 0.0;  // neither is finite: start around 0
    // The bracket is at least 1 wide: seeds 1 and 3 give a half width of 1, so lo = 0 and hi = 4.
    const double half_width = std::max(std::fabs(largest - smallest), 1.0) * 0.5;
    double lo = smallest - half_width;
    double hi = largest + half_width;

    for (int round = 0; round < kBracketRounds; ++round) {
        const double loss_lo = loss(lo);
        const double loss_hi = loss(hi);
        if (loss_lo >= epsilon && epsilon >= loss_hi) break;
        // Each failing side moves out by the current width, at least 1, so the interval roughly
        // doubles per round.
        if (loss_lo < epsilon) lo -= std::max(std::fabs(hi - lo), 1.0);
        if (epsilon < loss_hi) hi += std::max(std::fabs(hi - lo), 1.0);
    }
    // The loss decreases, so the predicate holds left of the threshold and fails right of it.
    return bisect(lo, hi, kBisectionRounds, [&](double x) { return epsilon < loss(x); });
}

}  // namespace

MixtureConstants MixtureConstants::from_log_probs(std::vector<double> log_weights, double sigma) {
    std::vector<double> sensitivities(log_weights.size());
    for (std::size_t c = 0; c < sensitivities.size(); ++c) sensitivities[c] = static_cast<double>(c);
    return create(std::move(log_weights), std::move(sensitivities), sigma);
}

MixtureConstants MixtureConstants::create(std::vector<double> log_weights, std::vector<double> sensitivities,
                                          double sigma) {
    KESTO_ASSERT(log_weights.size() == sensitivities.size(), "mixture weights and sensitivities differ in length");
    MixtureConstants constants;
    constants.sigma = sigma;
    constants.sigma_squared = sigma * sigma;
    constants.remove_terms.resize(log_weights.size());
    double positive = 0.0;
    for (std::size_t c = 0; c < log_weights.size(); ++c) {
        const double s = sensitivities[c];
        constants.remove_terms[c] = -0.5 * s * s / constants.sigma_squared + log_weights[c];
        // The weights of positive sensitivities add up to P[s > 0]. Rounding can push that sum
        // past 1, which the cap below removes.
        if (s > 0.0) positive += std::exp(log_weights[c]);
    }
    constants.add_terms = constants.remove_terms;
    constants.positive_mass = std::min(positive, 1.0);
    // log_weights moves only here, after the loop has read it.
    constants.log_weights = std::move(log_weights);
    constants.sensitivities = std::move(sensitivities);
    return constants;
}

double MixtureConstants::max_sensitivity() const {
    double largest = 0.0;
    // fmax returns 0 rather than NaN, and the start value keeps the result at or above 0.
    for (const double s : sensitivities) largest = std::fmax(largest, s);
    return largest;
}

double MixtureConstants::min_positive_sensitivity() const {
    double smallest = kInf;
    for (const double s : sensitivities) {
        if (s > 0.0) smallest = std::fmin(smallest, s);
    }
    return smallest;
}

Result<double> mixture_privacy_loss(Adjacency direction, const MixtureConstants& constants, double x) {
    if (direction == Adjacency::Replace) return fail(replace_unsupported());
    MixtureLoss loss(direction, constants);
    return loss(x);
}

double inverse_privacy_loss_single_gaussian(double sensitivity, double sigma, double epsilon) {
    return sensitivity / 2.0 - sigma * sigma * epsilon / sensitivity;
}

Result<double> mixture_inverse_privacy_loss(Adjacency direction, const MixtureConstants& constants, double epsilon) {
    if (direction == Adjacency::Replace) return fail(replace_unsupported());
    MixtureLoss loss(direction, constants);
    return solve_threshold(loss, constants, epsilon);
}

double mixture_mu_upper_cdf(const MixtureConstants& constants, double x) {
    double sum = -0.0;
    for (std::size_t c = 0; c < constants.sensitivities.size(); ++c) {
        sum += std::exp(constants.log_weights[c]) * normal_cdf((constants.sensitivities[c] + x) / constants.sigma);
    }
    return sum;
}

double mixture_mu_lower_log_cdf(const MixtureConstants& constants, double x) {
    std::vector<double> terms(constants.sensitivities.size());
    for (std::size_t c = 0; c < terms.size(); ++c) {
        terms[c] = std::log(normal_cdf((x - constants.sensitivities[c]) / constants.sigma)) + constants.log_weights[c];
    }
    return log_sumexp(terms);
}

Result<double> mixture_gaussian_get_delta(Adjacency direction, const MixtureConstants& constants, double epsilon) {
    if (direction == Adjacency::Replace) return fail(replace_unsupported());
    const bool remove = direction == Adjacency::Remove;
    // 1 - e^epsilon, the value when epsilon lies below every loss. It is clamped at 0 for epsilon
    // >= 0.
    const double below_minimum = std::max(-std::expm1(epsilon), 0.0);
    if (constants.positive_mass < 1.0) {
        // Losses are at least ln P[C = 0] (remove) and at most -ln P[C = 0] (add).
        const double log_zero_mass = std::log1p(-constants.positive_mass);
        // With positive_mass 0.75 the zero component weighs 0.25 and ln 0.25 is about -1.386. Any
        // remove epsilon at or below that returns 1 - e^epsilon, at least 0.75.
        if (remove && epsilon <= log_zero_mass) return below_minimum;
        if (!remove && epsilon >= -1e-10 - log_zero_mass) return 0.0;
    }
    // Without a positive component both outputs are N(0, sigma^2): the identity's curve.
    if (constants.min_positive_sensitivity() == kInf) return below_minimum;

    MixtureLoss loss(direction, constants);
    const double x = solve_threshold(loss, constants, epsilon);
    const double below = normal_cdf(x / constants.sigma);  // N(0, sigma^2) below the threshold
    // e^epsilon times a probability is formed in log space: e^epsilon alone overflows beyond 709.
    const double delta = remove ? mixture_mu_upper_cdf(constants, x) - std::exp(epsilon + std::log(below))
                                : below - std::exp(epsilon + mixture_mu_lower_log_cdf(constants, x));
    if (std::isnan(delta)) return 1.0;  // an undefined value is charged as complete leakage
    // The clamp keeps round-off from pushing delta outside [0, 1].
    return std::clamp(delta, 0.0, 1.0);
}

Result<EpsilonBounds> mixture_gaussian_epsilon_bounds(const MixtureConstants& constants, Adjacency direction,
                                                      double log_mass_truncation_bound) {
    if (direction == Adjacency::Replace) return fail(replace_unsupported());
    const double p = std::exp(log_mass_truncation_bound) * 0.5;
    const double z = normal_quantile(p);  // < 0
    const double s_max = constants.max_sensitivity();
    const double sigma = constants.sigma;
    MixtureLoss loss(direction, constants);
    // The arguments sit |z| deviations beyond the extreme component means. Since the loss
    // decreases, the larger x gives the lower bound.
    if (direction == Adjacency::Remove) return EpsilonBounds{loss(-z * sigma), loss(z * sigma - s_max)};
    return EpsilonBounds{loss(s_max - z * sigma), loss(z * sigma)};
}

}  // namespace kesto
