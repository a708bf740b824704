#pragma once
// Chernoff windows for n-fold self-convolution.

#include <cstdint>
#include <span>
#include <utility>

namespace kesto {

// (lo, hi) such that at most upper_budget of the count-fold self-convolution's
// mass lies above hi and at most lower_budget below lo.
std::pair<std::uint64_t, std::uint64_t> compute_self_convolve_bounds_asymmetric(std::span<const double> probs,
                                                                               std::uint64_t count,
                                                                               double upper_budget,
                                                                               double lower_budget);

}  // namespace kesto
