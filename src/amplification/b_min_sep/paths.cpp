/*
 * Draws the sample paths of one example for the b-min-sep Monte Carlo: a participation pattern
 * from a cooldown chain, plain or sigma-scaled standard normals, and y built by adding the banded
 * strategy columns onto scaled noise. Every draw comes from the caller's ChaCha12 stream, so one
 * seed yields the same paths.
 */
#include "amplification/b_min_sep/paths.hpp"

#include <algorithm>
#include <cstddef>

namespace kesto {

void sample_x_under_p(ChaCha12& rng, std::uint64_t n, std::uint64_t k, double p, std::span<double> x) {
    std::fill_n(x.begin(), n, 0.0);
    std::uint64_t cooldown = 0;
    if (k >= 2) {
        // Stationary start: eligible at step 0 with probability 1 / (1 + (k-1) p),
        // otherwise first eligible at a step uniform in 1 .. k-1.
        const double u = rng.uniform();
        // The start is ineligible with probability (k-1)p / (1 + (k-1)p); for k = 3 and p = 0.5
        // that is u >= 0.5, and the cooldown then starts at 1 or 2.
        if (u * (1.0 + static_cast<double>(k - 1) * p) >= 1.0) cooldown = 1 + rng.below(k - 1);
    }
    for (std::uint64_t t = 0; t < n; ++t) {
        if (cooldown > 0) {
            --cooldown;
            continue;
        }
        if (rng.uniform() < p) {
            x[t] = 1.0;
            // Blocks the next k - 1 steps; with k = 1 the cooldown stays 0, so every step is an
            // independent coin.
            cooldown = k - 1;
        }
    }
}

void sample_eta_under_q(ChaCha12& rng, std::uint64_t n, std::span<double> out) {
    for (std::uint64_t i = 0; i < n; ++i) out[i] = standard_normal(rng);
}

void sample_y_under_q(ChaCha12& rng, std::uint64_t n, double sigma, std::span<double> out) {
    for (std::uint64_t i = 0; i < n; ++i) out[i] = standard_normal(rng) * sigma;
}

void y_from_x_and_zeta(std::span<const double> coef, std::uint64_t n, std::span<const double> x,
                       std::span<const double> zeta, double sigma, std::span<double> y) {
    for (std::uint64_t i = 0; i < n; ++i) y[i] = zeta[i] * sigma;
    const std::uint64_t k = coef.size();
    for (std::uint64_t t = 0; t < n; ++t) {
        if (x[t] == 0.0) continue;
        // Columns starting near the horizon are cut short: for n = 10, k = 3 and t = 9, m is 1.
        const std::uint64_t m = std::min(k, n - t);
        for (std::uint64_t j = 0; j < m; ++j) y[t + j] += coef[j] * x[t];
    }
}

}  // namespace kesto
