#pragma once
// Truncated Poisson subsampling: a Poisson sample of rate q from N records,
// cut down to at most B records when it is larger.

#include <cstdint>

#include "base/discretization_config.hpp"
#include "base/error.hpp"
#include "pld/adjacency.hpp"
#include "pld/distribution.hpp"

namespace kesto {

Result<PrivacyLossDistribution> truncated_poisson_gaussian_pld(double noise_multiplier, double q,
                                                               std::uint64_t batch_size_max,
                                                               std::uint64_t dataset_size,
                                                               const DiscretizationConfig& config);

// P[Binomial(N - 1, q) >= B]: the other records alone fill the batch (0 when B >= N).
double truncation_probability(std::uint64_t batch_size_max, std::uint64_t dataset_size, double q);

// B (1 - F_{N,q}(B)) / N / tau: the sampling probability of the record when truncation can touch it.
double conditional_sampling_probability(std::uint64_t batch_size_max, std::uint64_t dataset_size, double q,
                                        double truncation);

// tau times the replace curve at sigma / 2 and q_t, plus 1 - tau times the plain curve
// (for remove and add the worse of the two directions).
double truncated_get_delta(Adjacency direction, double epsilon, double sigma, double sensitivity, double q,
                           double truncation, double conditional_q);

// The union of the loss ranges of the three curves that truncated_get_delta mixes.
EpsilonBounds truncated_epsilon_bounds(double sigma, double q, double conditional_q,
                                       double log_mass_truncation_bound);

}  // namespace kesto
