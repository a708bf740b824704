#pragma once
// The exact log-likelihood ratio ln(P(y) / Q(y)) of BandMF under warm-start
// b-min-sep Poisson sampling, P the law of y = C x + sigma xi with x drawn from
// the participation chain and Q = N(0, sigma^2 I).
//
// Participations are at least k steps apart, so their band columns never
// overlap: the ratio factorises along the chain and a backward dynamic
// programme over the steps gives it exactly in O(n min(n, k)) time. Steps
// past the horizon n are ineligible-or-idle alike, so coefficients past it
// are never read and a long band costs no more than a short one.

#include <cstddef>
#include <span>
#include <vector>

#include "base/interrupt.hpp"

namespace kesto {

class WarmLogLikelihoodRatio {
public:
    // `coef` (the k band coefficients c_0 .. c_{k-1}) is borrowed and must outlive
    // the evaluator; 0 < p <= 1 and sigma_sq > 0 are the caller's checks.
    WarmLogLikelihoodRatio(std::span<const double> coef, double p, double sigma_sq);

    // ln(P(y) / Q(y)) for a released vector y of n = y.size() steps. Only the
    // scratch buffers change, so successive evaluations are independent. A stop
    // request of the running call abandons the evaluation (its result is then
    // meaningless; the caller sees stop_requested()).
    double evaluate(std::span<const double> y);

    // Vectors evaluated side by side by evaluate_many.
    static constexpr std::size_t kLanes = 4;

    // out[i] = evaluate(vector i) for the out.size() vectors of n entries laid end
    // to end in `ys`, bit for bit. The backward pass is one long chain of
    // dependent exp and log1p calls per vector; running kLanes chains side by
    // side lets the processor overlap them.
    void evaluate_many(std::span<const double> ys, std::size_t n, std::span<double> out);

private:
    // Makes cum_sq_ cover the first min(m, k) coefficients.
    void extend_cum_sq(std::size_t m);
    // dp[t] = the gain of one participation at t (column cut at the horizon), t < n;
    // false when the call was asked to stop.
    bool write_gains(const double* y, std::size_t n, double* dp, StopPoller& poller) const;
    // One step of the backward pass over dp (gain at t in, ln E[ratio | eligible at t] out).
    void step_back(double* dp, std::size_t t, std::size_t n) const;
    // The stationary start over the finished dp of n steps.
    double from_start(const double* dp, std::size_t n) const;

    std::vector<double> cum_sq_;  // c_0^2 + ... + c_j^2, for j below the longest horizon seen
    std::vector<double> dp_;      // scratch of n + 1 entries, dp[n] = ln 1 standing for every step past n
    std::span<const double> coef_;
    double sigma_sq_;
    double ln_p_;
    double ln_1mp_;
    double ln_norm_;  // ln(1 + (k - 1) p): normalises the stationary start
};

}  // namespace kesto
