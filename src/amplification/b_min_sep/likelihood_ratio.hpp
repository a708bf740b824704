#pragma once
// The exact log-likelihood ratio ln(P(y) / Q(y)) of BandMF under warm-start
// b-min-sep Poisson sampling, P the law of y = C x + sigma xi with x drawn from
// the participation chain and Q = N(0, sigma^2 I).
//
// Participations are at least k steps apart, so their band columns never
// overlap: the ratio factorises along the chain and a backward dynamic
// programme over the steps gives it exactly in O(n k) time.

#include <cstddef>
#include <span>
#include <vector>

namespace kesto {

class WarmLogLikelihoodRatio {
public:
    // `coef` (the k band coefficients c_0 .. c_{k-1}) is borrowed and must outlive
    // the evaluator; 0 < p <= 1 and sigma_sq > 0 are the caller's checks.
    WarmLogLikelihoodRatio(std::span<const double> coef, double p, double sigma_sq);

    // ln(P(y) / Q(y)) for a released vector y of n = y.size() steps. Only the
    // scratch buffer changes, so successive evaluations are independent.
    double evaluate(std::span<const double> y);

    // Vectors evaluated side by side by evaluate_many.
    static constexpr std::size_t kLanes = 4;

    // out[i] = evaluate(vector i) for the out.size() vectors of n entries laid end
    // to end in `ys`, bit for bit. The backward pass is one long chain of
    // dependent exp and log1p calls per vector; running kLanes chains side by
    // side lets the processor overlap them.
    void evaluate_many(std::span<const double> ys, std::size_t n, std::span<double> out);

private:
    // dp[t] = the gain of one participation at t (column cut at the horizon), t < n.
    void write_gains(const double* y, std::size_t n, double* dp) const;
    // One step of the backward pass over dp (gain at t in, ln E[ratio | eligible at t] out).
    void step_back(double* dp, std::size_t t) const;
    // The stationary start over the finished dp.
    double from_start(const double* dp) const;

    std::vector<double> cum_sq_;  // c_0^2 + ... + c_j^2
    std::vector<double> dp_;      // scratch of n + k entries
    std::span<const double> coef_;
    double sigma_sq_;
    double ln_p_;
    double ln_1mp_;
    double ln_norm_;  // ln(1 + (k - 1) p): normalises the stationary start
};

}  // namespace kesto
