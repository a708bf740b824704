#pragma once
// Sample paths of BandMF under warm-start b-min-sep sampling: the participation
// pattern x of one example, standard-normal noise, and the released vector
// y = C x + sigma zeta of the banded Toeplitz strategy C with first column coef.

#include <cstdint>
#include <span>

#include "numerics/random.hpp"

namespace kesto {

// x (n entries, each 0.0 or 1.0) drawn from the participation chain started in
// its stationary state: eligible steps participate with probability p, and a
// participation makes the next k - 1 steps ineligible.
void sample_x_under_p(ChaCha12& rng, std::uint64_t n, std::uint64_t k, double p, std::span<double> x);

// n standard normals, in index order.
void sample_eta_under_q(ChaCha12& rng, std::uint64_t n, std::span<double> out);

// n normals scaled by sigma: a draw of y under Q = N(0, sigma^2 I).
void sample_y_under_q(ChaCha12& rng, std::uint64_t n, double sigma, std::span<double> out);

// y = zeta * sigma + C x, the band columns truncated at the horizon n.
void y_from_x_and_zeta(std::span<const double> coef, std::uint64_t n, std::span<const double> x,
                       std::span<const double> zeta, double sigma, std::span<double> y);

}  // namespace kesto
