/*
 * Computes closed-form privacy losses, inverse losses and hockey-stick deltas for a Gaussian
 * mechanism under Poisson subsampling with rate q, for remove, add and replace adjacency. The
 * privacy_loss_* functions take an output x with sensitivity 1, and the epsilon bounds evaluate
 * them at the Gaussian quantiles set by the mass truncation bound. Each get_delta_* finds the
 * output threshold at which the subsampled loss crosses epsilon by inverting the loss, then forms
 * P mass minus e^epsilon times Q mass from normal CDFs, partly in log space. A q within 1e-15 of 1
 * falls back to the unsubsampled Gaussian delta.
 */
#include "amplification/poisson_gaussian_curves.hpp"

#include <cmath>
#include <limits>

#include "numerics/constants.hpp"
#include "numerics/gaussian.hpp"
#include "numerics/logspace.hpp"
#include "numerics/special.hpp"
#include "base/panic.hpp"

namespace kesto {

namespace {

// q within this distance of 1 is treated as no subsampling at all.
bool is_full_sampling(double q) { return std::fabs(q - 1.0) < 1e-15; }

// ln(q e^v + 1 - q).
double subsampled_log(double v, double q) { return log_a_times_exp_b_plus_c(q, v, 1.0 - q); }

// ln((e^x - (1 - q)) / q) for e^x > 1 - q, kept in log space so that a large x
// does not overflow e^x; -inf when e^x = 1 - q.
double log_threshold_ratio(double x, double log_one_minus_q, double q) {
    // log_sub fails only for x below ln(1 - q); both callers return before that case.
    const LogSubResult difference = log_sub(x, log_one_minus_q);
    KESTO_ASSERT(difference.ok, "threshold ratio of a loss below ln(1 - q)");
    return difference.value - std::log(q);
}

}  // namespace

double privacy_loss_remove(double x, double sigma, double q) {
    // Unsubsampled loss at unit sensitivity. For example, sigma 1 and x 2 give 1.5, and q 0.5 then
    // gives ln(0.5 e^1.5 + 0.5), about 1.008.
    const double unsampled = (x - 0.5) / (sigma * sigma);
    if (is_full_sampling(q)) return unsampled;
    return subsampled_log(unsampled, q);
}

double privacy_loss_add(double x, double sigma, double q) { return -privacy_loss_remove(x, sigma, q); }

double privacy_loss_replace(double x, double sigma, double q) {
    const double two_variance = 2.0 * sigma * sigma;
    // The replace loss is the difference of two subsampled terms, whose arguments are the shifted
    // Gaussian log ratios at x + 1/2 and x - 1/2.
    return subsampled_log(-(2.0 * x + 1.0) / two_variance, q) - subsampled_log((2.0 * x - 1.0) / two_variance, q);
}

EpsilonBounds poisson_gaussian_epsilon_bounds(Adjacency direction, double sigma, double q,
                                              double log_mass_truncation_bound) {
    // A one-sided tail of half the truncated mass; the assertion catches bounds above ln 2.
    const double p = std::exp(log_mass_truncation_bound) * 0.5;
    KESTO_ASSERT(p >= 0.0 && p <= 1.0, "one-sided tail probability outside [0, 1]");
    const double x0 = normal_quantile(p) * sigma;  // lower p-quantile of N(0, sigma^2)
    switch (direction) {
        case Adjacency::Remove:
            // The remove loss increases in x, so the lower quantile gives the lower bound and 1 -
            // x0 gives the upper one. The add loss decreases in x, so the two are swapped.
            return {privacy_loss_remove(x0, sigma, q), privacy_loss_remove(1.0 - x0, sigma, q)};
        case Adjacency::Add:
            return {privacy_loss_add(1.0 - x0, sigma, q), privacy_loss_add(x0, sigma, q)};
        case Adjacency::Replace:
            return {privacy_loss_replace(1.0 - x0, sigma, q), privacy_loss_replace(x0 - 1.0, sigma, q)};
    }
    panic("unknown adjacency direction");
}

double inverse_privacy_loss_gaussian(double loss, double sigma, double sensitivity) {
    // Inverts loss = (s x - s^2 / 2) / sigma^2. For example, sigma 1, s 1 and loss 1.5 give x = 2.
    return sigma * sigma * loss / sensitivity + sensitivity / 2.0;
}

double inverse_privacy_loss_replace(double epsilon, double sigma, double sensitivity, double q) {
    // At epsilon 0 the equation holds at x = 0, and a zero epsilon would also make log_sinh take
    // log 0.
    if (epsilon == 0.0) return 0.0;
    // sinh(a + epsilon/2) = -((1 - q)/q) e^k sinh(epsilon/2) with a = x delta_s / sigma^2
    // and k = delta_s^2 / (2 sigma^2), solved through asinh without forming e^k.
    const double ratio = sensitivity / sigma;
    // y is the log of the right side's magnitude, k + ln((1 - q) / q) + ln sinh(|epsilon| / 2);
    // sign carries its side.
    const double y = 0.5 * ratio * ratio + std::log1p(-q) - std::log(q) + log_sinh(std::fabs(epsilon) / 2.0);
    const double sign = epsilon > 0.0 ? -1.0 : 1.0;
    return (sigma * sigma / sensitivity) * (-epsilon / 2.0 + arcsinh_exp(y, sign));
}

double gaussian_cdf(double y) { return normal_cdf(y); }

double base_gaussian_get_delta(double epsilon, double mu) { return gaussian_delta_at(mu, epsilon); }

double get_delta_remove(double epsilon, double sigma, double sensitivity, double q) {
    const double log_one_minus_q = std::log1p(-q);
    // Every output has loss at least ln(1 - q) >= epsilon.
    const double below_minimum = std::fmax(-std::expm1(epsilon), 0.0);
    // Then P/Q >= e^epsilon everywhere and delta is 1 - e^epsilon, clamped at 0. For example, q
    // 0.5 and epsilon -1 give 1 - e^-1, about 0.632.
    if (log_one_minus_q >= epsilon) return below_minimum;
    // The unsubsampled loss at which the subsampled loss equals epsilon.
    const double log_j = log_threshold_ratio(epsilon, log_one_minus_q, q);
    if (log_j == -kInf) return below_minimum;
    const double threshold = inverse_privacy_loss_gaussian(log_j, sigma, sensitivity);  // loss > epsilon above it
    const double log_s0 = std::log(gaussian_cdf(-threshold / sigma));
    const double log_s1 = std::log(gaussian_cdf((sensitivity - threshold) / sigma));
    // The mixture mass above the threshold, q times the N(s, sigma^2) tail plus (1 - q) times the
    // N(0, sigma^2) tail.
    const double log_p = log_add(log_one_minus_q + log_s0, std::log(q) + log_s1);
    return std::exp(log_p) - std::exp(epsilon + log_s0);
}

double get_delta_add(double epsilon, double sigma, double sensitivity, double q) {
    const double log_one_minus_q = std::log1p(-q);
    // The add loss never exceeds -ln(1 - q).
    if (epsilon >= -1e-10 - log_one_minus_q) return 0.0;
    const double log_i = log_threshold_ratio(-epsilon, log_one_minus_q, q);
    if (log_i == -kInf) return 0.0;
    const double threshold = inverse_privacy_loss_gaussian(log_i, sigma, sensitivity);  // loss > epsilon below it
    // These are masses below the threshold, where the add loss exceeds epsilon. c0 is under N(0,
    // sigma^2) and c1 is under N(s, sigma^2).
    const double c0 = gaussian_cdf(threshold / sigma);
    const double c1 = gaussian_cdf((threshold - sensitivity) / sigma);
    const double log_q_mass = log_add(log_one_minus_q + std::log(c0), std::log(q) + std::log(c1));
    return c0 - std::exp(epsilon + log_q_mass);
}

double get_delta_replace(double epsilon, double sigma, double sensitivity, double q) {
    const double threshold = inverse_privacy_loss_replace(epsilon, sigma, sensitivity, q);  // loss > epsilon below it
    // CDFs of the three centres 0, -s and +s at the threshold. Each side mixes the shifted centre
    // with weight q and the centre at 0 with weight 1 - q.
    const double o = gaussian_cdf(threshold / sigma);
    const double r = gaussian_cdf((threshold + sensitivity) / sigma);
    const double u = gaussian_cdf((threshold - sensitivity) / sigma);
    const double p_mass = q * r + (1.0 - q) * o;
    const double q_mass = q * u + (1.0 - q) * o;
    // e^epsilon Q_t in log space: e^epsilon alone overflows beyond epsilon = 709.
    return p_mass - std::exp(epsilon + std::log(q_mass));
}

double poisson_gaussian_get_delta(Adjacency direction, double epsilon, double sigma, double sensitivity, double q) {
    if (is_full_sampling(q)) {
        // Replace uses twice the sensitivity.
        const double mu = direction == Adjacency::Replace ? 2.0 * sensitivity / sigma : sensitivity / sigma;
        return base_gaussian_get_delta(epsilon, mu);
    }
    double delta = 0.0;
    switch (direction) {
        case Adjacency::Remove: delta = get_delta_remove(epsilon, sigma, sensitivity, q); break;
        case Adjacency::Add: delta = get_delta_add(epsilon, sigma, sensitivity, q); break;
        case Adjacency::Replace: delta = get_delta_replace(epsilon, sigma, sensitivity, q); break;
    }
    // Round-off negatives become 0, and so does NaN, since NaN > 0 is false.
    return delta > 0.0 ? delta : 0.0;  // a NaN gives 0
}

}  // namespace kesto
