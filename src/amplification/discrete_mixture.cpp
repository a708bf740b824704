#include "amplification/discrete_mixture.hpp"

#include <cmath>

#include "numerics/logspace.hpp"

namespace kesto {

std::vector<double> binomial_log_probs(std::uint64_t m, double q, std::uint64_t count) {
    const std::uint64_t size = m < count ? m + 1 : count;
    std::vector<double> log_probs;
    log_probs.reserve(static_cast<std::size_t>(size));
    if (size == 0) return log_probs;
    // log1p keeps ln(1 - q) exact for small q; ln of the rounded 1 - q would
    // shift every entry by up to m ulp and misplace the cut of the tail.
    log_probs.push_back(static_cast<double>(m) * std::log1p(-q));
    const double log_odds = std::log(q / (1.0 - q));
    for (std::uint64_t i = 1; i < size; ++i) {
        const double ratio = static_cast<double>(m - i + 1) / static_cast<double>(i);
        log_probs.push_back((std::log(ratio) + log_probs.back()) + log_odds);
    }
    return log_probs;
}

TruncatedTail truncate_upper_tail(std::span<const double> log_probs, double tail, bool complete) {
    const std::size_t n = log_probs.size();
    TruncatedTail result;
    result.kept = n;
    result.tail_reached = complete;
    if (tail > 0.0) {
        for (std::size_t i = 0; i + 1 < n; ++i) {
            // Past the mode the ratio r of consecutive entries falls, so the mass
            // above i is at most P[C = i + 1] / (1 - r) with r = P[C = i + 2] / P[C = i + 1].
            double bound;
            if (i + 2 < n) {
                const double ratio = std::exp(log_probs[i + 2] - log_probs[i + 1]);
                if (!(ratio < 1.0)) continue;
                bound = std::exp(log_probs[i + 1]) / (1.0 - ratio);
            } else if (complete) {
                bound = std::exp(log_probs[i + 1]);  // the last component alone remains
            } else {
                break;
            }
            if (bound <= tail) {
                result.kept = i + 1;
                result.remaining_bound = bound;
                result.tail_reached = true;
                break;
            }
        }
    }
    result.log_mass = log_sumexp(log_probs.first(result.kept));
    return result;
}

}  // namespace kesto
