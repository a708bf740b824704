#pragma once
// Rigorous per-output round-off bounds of FFT convolution, so that a composed
// PMF can be made an upper bound in every bin (a mass the transform rounded
// below its true value could only lower delta).
//
// The model: a power-of-two transform (either direction, unnormalised) of x
// returns every output within transform_error_factor(n) * ||x||_1 of the exact
// one (for the inverse, x is all n bins of the Hermitian spectrum). Each
// transform library derives its factor beside its code: fft_radix4.hpp for
// ours, fft_backend_fftw.cpp for FFTW.

#include <cmath>
#include <cstdint>

namespace kesto {

inline constexpr double kUnitRoundoff = 0x1p-53;

// Bound on |computed - exact| of each output of a length-n transform, per unit of ||input||_1.
double transform_error_factor(std::uint64_t n);

// Relative error of a complex product without or with fused multiply-add
// (sqrt(2) gamma_2 < 3u), hence of z^n by any chain of n - 1 products:
// (1 + 3u)^(n-1) - 1 <= expm1(3u (n - 1)).
inline double power_relative_error(std::uint64_t n) {
    return std::expm1(3.0 * kUnitRoundoff * static_cast<double>(n - 1));
}

}  // namespace kesto
