#pragma once
// The distribution of how often a record enters m independent Poisson samples:
// C ~ Binomial(m, q), in log space, cut to the components that matter.

#include <cstdint>
#include <span>
#include <vector>

namespace kesto {

// ln P[C = i] for i = 0 .. min(count, m + 1) - 1, by the ratio recursion from ln P[C = 0].
std::vector<double> binomial_log_probs(std::uint64_t m, double q, std::uint64_t count);

// The components C = 0 .. t kept after cutting the upper tail.
struct TruncatedTail {
    std::size_t kept = 0;            // t + 1
    double log_mass = 0.0;           // log_sumexp of the kept log-probabilities
    double remaining_bound = 0.0;    // upper bound on P[C > t] (0 when nothing was cut)
    bool tail_reached = false;       // false: every given entry is kept and more may follow
};

// The shortest prefix of `log_probs` (ln P[C = i], ratios P[C = i + 1] / P[C = i]
// decreasing in i) after which the remaining mass is provably at most `tail`.
// `complete` says whether the entries run up to C = m.
TruncatedTail truncate_upper_tail(std::span<const double> log_probs, double tail, bool complete);

}  // namespace kesto
