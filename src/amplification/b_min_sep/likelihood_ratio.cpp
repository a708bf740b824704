#include "amplification/b_min_sep/likelihood_ratio.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "numerics/logspace.hpp"
#include "base/interrupt.hpp"

namespace kesto {

namespace {

constexpr double kAbandoned = std::numeric_limits<double>::quiet_NaN();

}  // namespace

WarmLogLikelihoodRatio::WarmLogLikelihoodRatio(std::span<const double> coef, double p, double sigma_sq)
    : coef_(coef),
      sigma_sq_(sigma_sq),
      ln_p_(std::log(p)),
      ln_1mp_(std::log1p(-p)),
      ln_norm_(std::log1p(static_cast<double>(coef.empty() ? 0 : coef.size() - 1) * p)) {}

void WarmLogLikelihoodRatio::extend_cum_sq(std::size_t m) {
    // The running sum in index order, continued where the last horizon left it.
    const std::size_t target = std::min(m, coef_.size());
    double running = cum_sq_.empty() ? 0.0 : cum_sq_.back();
    for (std::size_t j = cum_sq_.size(); j < target; ++j) {
        running += coef_[j] * coef_[j];
        cum_sq_.push_back(running);
    }
}

bool WarmLogLikelihoodRatio::write_gains(const double* y, std::size_t n, double* dp, StopPoller& poller) const {
    // Accumulating column by column keeps every dot product in ascending j (the
    // same sums as term by term per t) while the inner loop runs over independent t.
    const std::size_t k = coef_.size();
    std::fill_n(dp, n, 0.0);
    for (std::size_t j = 0; j < k && j < n; ++j) {
        const double c = coef_[j];
        const double* const shifted = y + j;
        for (std::size_t t = 0; t + j < n; ++t) dp[t] += c * shifted[t];
        if (poller.stopped(n - j)) return false;
    }
    for (std::size_t t = 0; t < n; ++t) {
        const std::size_t m = std::min(k, n - t);
        dp[t] = (dp[t] + (-0.5) * cum_sq_[m - 1]) / sigma_sq_;
    }
    return true;
}

inline void WarmLogLikelihoodRatio::step_back(double* dp, std::size_t t, std::size_t n) const {
    // Reads the gain at t before overwriting it; dp[t + 1] and the entry k steps on
    // (ln 1 past the horizon, kept in dp[n]) are final.
    const double stay = dp[t + 1] + ln_1mp_;
    const double go = (dp[t] + ln_p_) + dp[std::min(t + coef_.size(), n)];
    dp[t] = log_add(stay, go);
}

double WarmLogLikelihoodRatio::from_start(const double* dp, std::size_t n) const {
    // Eligible at once, or first eligible at step 1 .. k - 1; the steps of those
    // past the horizon contribute ln 1 each.
    const std::size_t k = coef_.size();
    const std::size_t within = std::min(k, n);
    const double delayed = log_sumexp_then_zeros(std::span<const double>(dp + 1, within - 1), k - within) + ln_p_;
    return log_add(dp[0], delayed) - ln_norm_;
}

double WarmLogLikelihoodRatio::evaluate(std::span<const double> y) {
    const std::size_t n = y.size();
    if (coef_.empty()) return 0.0;
    extend_cum_sq(n);
    StopPoller poller;
    dp_.assign(n + 1, 0.0);  // dp[n] = ln 1: nothing happens beyond the horizon
    if (!write_gains(y.data(), n, dp_.data(), poller)) return kAbandoned;
    for (std::size_t t = n; t-- > 0;) {
        step_back(dp_.data(), t, n);
        if (poller.stopped()) return kAbandoned;
    }
    return from_start(dp_.data(), n);
}

void WarmLogLikelihoodRatio::evaluate_many(std::span<const double> ys, std::size_t n, std::span<double> out) {
    const std::size_t k = coef_.size();
    std::size_t first = 0;
    if (k != 0 && n != 0) {
        extend_cum_sq(n);
        StopPoller poller;
        // One dp of n + 1 entries per lane, laid end to end; the last of each stays ln 1.
        const std::size_t stride = n + 1;
        dp_.assign(kLanes * stride, 0.0);
        for (; first + kLanes <= out.size(); first += kLanes) {
            for (std::size_t lane = 0; lane < kLanes; ++lane) {
                if (!write_gains(ys.data() + (first + lane) * n, n, dp_.data() + lane * stride, poller)) return;
            }
            for (std::size_t t = n; t-- > 0;) {
                for (std::size_t lane = 0; lane < kLanes; ++lane) step_back(dp_.data() + lane * stride, t, n);
                if (poller.stopped(kLanes)) return;
            }
            for (std::size_t lane = 0; lane < kLanes; ++lane) out[first + lane] = from_start(dp_.data() + lane * stride, n);
        }
    }
    for (; first < out.size(); ++first) out[first] = evaluate(ys.subspan(first * n, n));
}

}  // namespace kesto
