#pragma once
// Small fixtures and slow reference computations shared by the C++ tests.

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/discretization_config.hpp"
#include "numerics/constants.hpp"
#include "pld/pmf/dense.hpp"

namespace kesto::fixtures {

// The PMF of a sum of independent losses computed the slow way, for comparison with FFTs.
inline std::vector<double> direct_convolution(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.empty() || b.empty()) return {};
    std::vector<double> out(a.size() + b.size() - 1, 0.0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t j = 0; j < b.size(); ++j) out[i + j] += a[i] * b[j];
    }
    return out;
}

inline std::vector<double> direct_self_convolution(const std::vector<double>& p, std::uint64_t count) {
    std::vector<double> out = p;
    for (std::uint64_t i = 1; i < count; ++i) out = direct_convolution(out, p);
    return out;
}

inline Pmf pmf_of(std::vector<double> probs, double h, std::int64_t offset, double infinity_mass = 0.0,
                  std::uint64_t max_grid_size = 1000000) {
    return Pmf::create(std::move(probs), h, offset, infinity_mass, max_grid_size);
}

// Randomised response with e^eps = 3: losses -ln 3 and +ln 3 with masses 1/4 and 3/4.
inline Pmf randomized_response() {
    return pmf_of({0.25, 0.0, 0.75}, 1.0986122886681098, -1);
}

// The standard normal CDF, written independently of the library's special functions.
inline double phi(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// The default configuration with a coarser step, so that PLDs stay small.
inline DiscretizationConfig config_with_step(double step) {
    DiscretizationConfig config;
    config.discretization = step;
    return config;
}
inline DiscretizationConfig coarse_config() { return config_with_step(1e-2); }

// The largest value of `value_at` over [lo, hi] (and at least 0): a grid of 20000
// steps, refined twice around the best point. With value_at(t) a hockey-stick
// value over the half-line ending at t this maximises over half-lines, which is
// the hockey-stick divergence whenever the privacy loss is monotone.
inline double maximise_over_thresholds(const std::function<double(double)>& value_at, double lo, double hi) {
    double best = 0.0;
    double best_t = lo;
    for (int pass = 0; pass < 3; ++pass) {
        const int steps = 20000;
        const double width = (hi - lo) / steps;
        for (int i = 0; i <= steps; ++i) {
            const double t = lo + i * width;
            const double value = value_at(t);
            if (value > best) {
                best = value;
                best_t = t;
            }
        }
        lo = best_t - 2 * width;
        hi = best_t + 2 * width;
    }
    return best;
}

}  // namespace kesto::fixtures
