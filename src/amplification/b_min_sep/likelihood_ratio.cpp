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

void WarmLogLikelihoodRatio::write_gains(const double* y, std::size_t n, double* dp) const {
    // Accumulating column by column keeps every dot product in ascending j (the
    // same sums as term by term per t) while the inner loop runs over independent t.
    const std::size_t k = coef_.size();
    std::fill_n(dp, n, 0.0);
    for (std::size_t j = 0; j < k && j < n; ++j) {
        const double c = coef_[j];
        const double* const shifted = y + j;
        for (std::size_t t = 0; t + j < n; ++t) dp[t] += c * shifted[t];
    }
    for (std::size_t t = 0; t < n; ++t) {
        const std::size_t m = std::min(k, n - t);
        dp[t] = (dp[t] + (-0.5) * cum_sq_[m - 1]) / sigma_sq_;
    }
}

inline void WarmLogLikelihoodRatio::step_back(double* dp, std::size_t t) const {
    // Reads the gain at t before overwriting it; dp[t + 1] and dp[t + k] are final.
    const double stay = dp[t + 1] + ln_1mp_;
    const double go = (dp[t] + ln_p_) + dp[t + coef_.size()];
    dp[t] = log_add(stay, go);
}

double WarmLogLikelihoodRatio::from_start(const double* dp) const {
    // Eligible at once, or first eligible at step 1 .. k - 1.
    const std::size_t k = coef_.size();
    const double delayed = log_sumexp(std::span<const double>(dp + 1, k - 1)) + ln_p_;
    return log_add(dp[0], delayed) - ln_norm_;
}

double WarmLogLikelihoodRatio::evaluate(std::span<const double> y) {
    const std::size_t n = y.size();
    const std::size_t k = coef_.size();
    if (k == 0) return 0.0;
    dp_.assign(n + k, 0.0);  // dp[n ..] = ln 1: nothing happens beyond the horizon
    write_gains(y.data(), n, dp_.data());
    for (std::size_t t = n; t-- > 0;) step_back(dp_.data(), t);
    return from_start(dp_.data());
}

void WarmLogLikelihoodRatio::evaluate_many(std::span<const double> ys, std::size_t n, std::span<double> out) {
    const std::size_t k = coef_.size();
    std::size_t first = 0;
    if (k != 0 && n != 0) {
        // One dp of n + k entries per lane, laid end to end.
        const std::size_t stride = n + k;
        dp_.assign(kLanes * stride, 0.0);
        for (; first + kLanes <= out.size(); first += kLanes) {
            for (std::size_t lane = 0; lane < kLanes; ++lane) {
                write_gains(ys.data() + (first + lane) * n, n, dp_.data() + lane * stride);
                std::fill_n(dp_.data() + lane * stride + n, k, 0.0);
            }
            for (std::size_t t = n; t-- > 0;) {
                for (std::size_t lane = 0; lane < kLanes; ++lane) step_back(dp_.data() + lane * stride, t);
            }
            for (std::size_t lane = 0; lane < kLanes; ++lane) out[first + lane] = from_start(dp_.data() + lane * stride);
        }
    }
    for (; first < out.size(); ++first) out[first] = evaluate(ys.subspan(first * n, n));
}

}  // namespace kesto
