#pragma once
// The Gaussian mechanism whose sensitivity is a random count: the output
// sum_c w_c N(-+s_c, sigma^2) against N(0, sigma^2). Its hockey-stick curve is
// found by solving for the loss threshold (bracketing and bisection).

#include <vector>

#include "base/error.hpp"
#include "pld/adjacency.hpp"

namespace kesto {

// Operations per grid point and mixture component of evaluating the curve, measured
// (see the calibration note in amplification/work_limits.hpp).
inline constexpr double mixture_operations_per_point_and_component = 1000.0;

struct MixtureConstants {
    std::vector<double> log_weights;    // normalised over the components
    std::vector<double> sensitivities;
    std::vector<double> remove_terms;   // lw_c - s_c^2 / (2 sigma^2)
    std::vector<double> add_terms;      // the same values, for the add direction
    double sigma = 0.0;
    double sigma_squared = 0.0;
    double positive_mass = 0.0;         // P[s > 0], at most 1

    // Sensitivities 0, 1, ..., one per log weight.
    static MixtureConstants from_log_probs(std::vector<double> log_weights, double sigma);
    static MixtureConstants create(std::vector<double> log_weights, std::vector<double> sensitivities, double sigma);

    // The largest sensitivity (ignoring NaN, never below 0).
    double max_sensitivity() const;
    // The smallest positive sensitivity (ignoring NaN); +inf if there is none.
    double min_positive_sensitivity() const;
};

// The loss at noise coordinate x: remove L_R(x) or add L_A(x), both decreasing in x.
Result<double> mixture_privacy_loss(Adjacency direction, const MixtureConstants& constants, double x);

// s / 2 - sigma^2 epsilon / s: the threshold of a single component of sensitivity s.
double inverse_privacy_loss_single_gaussian(double sensitivity, double sigma, double epsilon);

// The x at which the loss of `direction` equals epsilon.
Result<double> mixture_inverse_privacy_loss(Adjacency direction, const MixtureConstants& constants, double epsilon);

// delta(epsilon) of the mixture in [0, 1].
Result<double> mixture_gaussian_get_delta(Adjacency direction, const MixtureConstants& constants, double epsilon);

// (epsilon_lo, epsilon_hi) covering every loss except a tail of probability
// exp(log_mass_truncation_bound) / 2 on each side.
Result<EpsilonBounds> mixture_gaussian_epsilon_bounds(const MixtureConstants& constants, Adjacency direction,
                                                      double log_mass_truncation_bound);

// sum_c w_c Phi((s_c + x) / sigma): the mixture's probability below x, remove direction.
double mixture_mu_upper_cdf(const MixtureConstants& constants, double x);
// ln sum_c w_c Phi((x - s_c) / sigma): the mixture's log probability below x, add direction.
double mixture_mu_lower_log_cdf(const MixtureConstants& constants, double x);

}  // namespace kesto
