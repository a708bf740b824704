#pragma once
// Special functions with careful tails.

#include <cstdint>

namespace kesto {

// ln(sinh x) for x > 0 (a violation panics).
double log_sinh(double x);

// asinh(c * e^t) without forming e^t.
double arcsinh_exp(double t, double c);

// sum_{k=0}^{n-1} a r^k; n may be +inf; a second-order expansion near r = 1.
double geometric_sum(double a, double r, double n, double tolerance);

// Standard normal distribution function, 0.5 * erfc(-x / sqrt 2).
double normal_cdf(double x);

// Standard normal quantile; p = 0 gives -inf and p = 1 gives +inf, never an exception.
double normal_quantile(double p);

// P[X <= k] for X ~ Binomial(n, p); NaN for arguments outside the domain, never an exception.
double binomial_cdf(std::uint64_t k, std::uint64_t n, double p);

}  // namespace kesto
