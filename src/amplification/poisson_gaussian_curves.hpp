#pragma once
// Closed-form hockey-stick curves of the Poisson-subsampled Gaussian mechanism
// (noise multiplier sigma, sensitivity delta_s, sampling probability q) in the
// three adjacency directions, and a covering range of their privacy losses.
// Pure functions: sigma > 0, delta_s > 0 and 0 < q <= 1 are the caller's to ensure.

#include "pld/adjacency.hpp"

namespace kesto {

// Privacy losses at the noise coordinate x, for sensitivity 1.
double privacy_loss_remove(double x, double sigma, double q);
double privacy_loss_add(double x, double sigma, double q);
double privacy_loss_replace(double x, double sigma, double q);

// (epsilon_lo, epsilon_hi) covering every loss except a tail of probability
// exp(log_mass_truncation_bound) / 2 on each side, for sensitivity 1.
EpsilonBounds poisson_gaussian_epsilon_bounds(Adjacency direction, double sigma, double q,
                                              double log_mass_truncation_bound);

// The x at which the unsubsampled remove loss (x - delta_s / 2) delta_s / sigma^2 equals `loss`.
double inverse_privacy_loss_gaussian(double loss, double sigma, double sensitivity);
// The x at which the replace loss equals epsilon.
double inverse_privacy_loss_replace(double epsilon, double sigma, double sensitivity, double q);

// delta(epsilon) >= 0 of one direction (never NaN).
double poisson_gaussian_get_delta(Adjacency direction, double epsilon, double sigma, double sensitivity, double q);
// delta of the unsubsampled Gaussian mechanism with mu = sensitivity / sigma.
double base_gaussian_get_delta(double epsilon, double mu);

// The standard normal distribution function.
double gaussian_cdf(double y);

// The unclamped delta of one direction, for q < 1.
double get_delta_remove(double epsilon, double sigma, double sensitivity, double q);
double get_delta_add(double epsilon, double sigma, double sensitivity, double q);
double get_delta_replace(double epsilon, double sigma, double sensitivity, double q);

}  // namespace kesto
