#pragma once
// Rigorous per-output round-off bounds of FFT convolution, so that a composed
// PMF can be made an upper bound in every bin (a mass the transform rounded
// below its true value could only lower delta).
//
// The model: a power-of-two transform (either direction, unnormalised) of x
// returns every output within transform_error_factor(n) * ||x||_1 of the exact
// one. For radix-2 Cooley-Tukey this is the componentwise form of the classic
// normwise bound: each of the log2 n stages forms values that are sums, with
// coefficients of modulus 1, of disjoint groups of inputs, and rounds each one
// (complex product, twiddle error and sum) by at most about 5.3u times the
// absolute sum of its group; an error made at one stage reaches every output
// with coefficients of modulus 1, so the stages add at most 5.3u ||x||_1 each.
// FFTW's mixed-radix codelets take at most two rounding levels per factor of
// two, and the real-data transforms one pre- or post-processing level more:
// 16u (log2 n + 2) covers them with room to spare (measured errors are two to
// three orders of magnitude smaller; tests/cpp/numerics/test_fft.cpp checks).

#include <bit>
#include <cmath>
#include <cstdint>

namespace kesto {

inline constexpr double kUnitRoundoff = 0x1p-53;

// Bound on |computed - exact| of each output of a length-n transform, per unit of ||input||_1.
inline double transform_error_factor(std::uint64_t n) {
    return 16.0 * kUnitRoundoff * static_cast<double>(std::bit_width(n) + 1);
}

// Relative error of a complex product without or with fused multiply-add
// (sqrt(2) gamma_2 < 3u), hence of z^n by any chain of n - 1 products:
// (1 + 3u)^(n-1) - 1 <= expm1(3u (n - 1)).
inline double power_relative_error(std::uint64_t n) {
    return std::expm1(3.0 * kUnitRoundoff * static_cast<double>(n - 1));
}

}  // namespace kesto
