#pragma once
// Linear convolution and windowed n-fold self-convolution by real FFTs.

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace kesto {

// Largest FFT length self-convolution may use (2^25).
inline constexpr std::uint64_t kMaxSelfConvolutionFftLength = std::uint64_t{1} << 25;
// Largest count self-convolution accepts.
inline constexpr std::uint64_t kMaxSelfConvolutionCount = 4294967295ULL;

// Full linear convolution, length len(a) + len(b) - 1 (empty if either is
// empty), every entry lifted by a rigorous bound on the transforms' round-off
// so that none is below the exact value; negative inputs count as 0. A call
// asked to stop (stop_requested()) returns unfinished values to be discarded.
std::vector<double> convolve(std::span<const double> a, std::span<const double> b);

// (count - 1)(len - 1) + len, or NumericalError on 64-bit overflow.
Result<std::uint64_t> self_convolution_full_result_len(std::uint64_t len, std::uint64_t count);

// The FFT length for a self-convolution: the windowed length when a truncation
// budget is active and it pays, else the full one (ConvolutionTooLarge beyond 2^25).
Result<std::uint64_t> select_self_convolution_strategy(std::uint64_t full_len, std::uint64_t window_len,
                                                       std::uint64_t input_len, bool truncation_active);

// The errors self_convolve_with_bounds gives for a vector of length len
// whatever its window (the count, the lengths), known before the window is.
Status check_self_convolution_size(std::uint64_t len, std::uint64_t count, bool truncation_active);

// An upper bound on every entry of the count-fold self-convolution of probs
// (length >= 2) on indices lo..hi inclusive: the transform's value lifted by a
// rigorous round-off bound, and where one of the positive `tilts` (dyadic
// rationals of at most 21 significant bits, at most 128 / len) gives a smaller
// bound, that one. Negative entries of probs count as 0. With a positive
// tail_level, where the upper tail down to that mass is still mostly round-off
// charge, further transforms tilted towards it (of the law truncated above
// the outputs they bound) tighten it.
Result<std::vector<double>> self_convolve_with_bounds(std::span<const double> probs, std::uint64_t count,
                                                      std::uint64_t lo, std::uint64_t hi, bool truncation_active,
                                                      std::span<const double> tilts = {}, double tail_level = 0.0);

}  // namespace kesto
