#pragma once
// Integer powers by binary exponentiation: the multiplications run from the
// lowest bit up, so a power is the same product wherever it is taken. A third
// variant, raising FFT spectra to a power, lives in fft.cpp on purpose: it works
// on blocks of complex bins and starts from the lowest set bit instead of from
// 1 + 0i, because a complex product with 1 + 0i is not exact for infinite,
// NaN or signed-zero parts.

#include <cstdint>

namespace kesto {

// x^n for an unsigned exponent.
double pow_usize(double x, std::uint64_t n);

// x^e for a signed exponent: the same product as pow_usize for |e|, and its
// reciprocal when e is negative.
double powi(double x, std::int32_t e);

}  // namespace kesto
