#pragma once
// Small fixtures shared by the PLD tests.

#include <cstdint>
#include <vector>

#include "pld/pmf/dense.hpp"

namespace kesto::testing {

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

}  // namespace kesto::testing
