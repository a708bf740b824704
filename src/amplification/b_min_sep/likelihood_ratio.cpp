#include "amplification/b_min_sep/likelihood_ratio.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "numerics/logspace.hpp"

namespace kesto {

WarmLogLikelihoodRatio::WarmLogLikelihoodRatio(std::span<const double> coef, double p, double sigma_sq)
    : coef_(coef),
      sigma_sq_(sigma_sq),
      ln_p_(std::log(p)),
      ln_1mp_(std::log1p(-p)),
      ln_norm_(std::log1p(static_cast<double>(coef.empty() ? 0 : coef.size() - 1) * p)) {
    cum_sq_.reserve(coef.size());
    double running = 0.0;
    for (const double c : coef) {
        running += c * c;
        cum_sq_.push_back(running);
    }
}

double WarmLogLikelihoodRatio::evaluate(std::span<const double> y) {
    const std::size_t n = y.size();
    const std::size_t k = coef_.size();
    if (k == 0) return 0.0;
    dp_.assign(n + k, 0.0);  // dp[n ..] = ln 1: nothing happens beyond the horizon

    // First pass: the gain of one participation at t, ln of its likelihood ratio
    // with the column truncated at the horizon, stored in dp[t]. Accumulating
    // column by column keeps every dot product in ascending j (the same sums as
    // term by term per t) while the inner loop runs over independent t.
    double* const gain = dp_.data();
    for (std::size_t j = 0; j < k && j < n; ++j) {
        const double c = coef_[j];
        const double* const shifted = y.data() + j;
        for (std::size_t t = 0; t + j < n; ++t) gain[t] += c * shifted[t];
    }
    for (std::size_t t = 0; t < n; ++t) {
        const std::size_t m = std::min(k, n - t);
        gain[t] = (gain[t] + (-0.5) * cum_sq_[m - 1]) / sigma_sq_;
    }

    // Backward pass: dp[t] = ln E[ratio of steps t.. | eligible at t]. Step t
    // reads its own gain before overwriting it, and dp[t + 1], dp[t + k] are final.
    for (std::size_t t = n; t-- > 0;) {
        const double stay = dp_[t + 1] + ln_1mp_;
        const double go = (gain[t] + ln_p_) + dp_[t + k];
        dp_[t] = log_add(stay, go);
    }

    // Stationary start: eligible at once, or first eligible at step 1 .. k - 1.
    const double delayed = log_sumexp(std::span<const double>(dp_).subspan(1, k - 1)) + ln_p_;
    return log_add(dp_[0], delayed) - ln_norm_;
}

}  // namespace kesto
