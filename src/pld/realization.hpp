#pragma once
// The normal privacy-loss law of a Gaussian mechanism and its pessimistic
// discretization onto a uniform grid (a realization of the loss).

#include <cstdint>

#include "base/error.hpp"
#include "pld/pmf/dense.hpp"

namespace kesto {

// Lower and upper end of a range of losses.
struct LossRange {
    double lower;
    double upper;
};

// A normal distribution of the privacy loss.
struct NormalLoss {
    double mean;
    double std;  // > 0

    // ln(P/Q) of the Gaussian mechanism (sensitivity 1, noise multiplier sigma) under P.
    static NormalLoss gaussian(double sigma);
    // The same loss under Q.
    static NormalLoss gaussian_neg_dual(double sigma);

    // ln P[L <= x].
    double log_cdf(double x) const;
    // ln P[L > x].
    double log_survival(double x) const;
    // The p-quantile of L.
    double quantile(double p) const;
    // The losses a discretization with tail probability beta spans: from the beta
    // quantile to its mirror image about the mean, beta first clamped to
    // [smallest normal double, 1/2] (NaN passes through).
    LossRange tail_range(double beta) const;
};

// e^a - e^b for a >= b given as logarithms; 0 when b >= a.
double exp_log_difference(double a, double b);

// The loss on the grid of step alpha: every interval's mass on its upper grid
// point, the mass below the first point on the first point, and the mass above
// the last point at +inf. The grid spans tail_range(e^(ln beta)).
Result<Pmf> disc_dist(const NormalLoss& loss, std::uint64_t max_grid_size, double alpha, double beta);

}  // namespace kesto
