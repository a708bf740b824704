#pragma once
// DP-lambda-CGD: the strategy C_lambda is lower-triangular Toeplitz with
// entries lambda^(t - s); momentum beta turns its first column into
// m_u = sum_{v <= u} beta^(u - v) lambda^v. Every column inner product has a
// closed form, so no matrix is ever built.

#include <cstdint>
#include <optional>

#include "error.hpp"

namespace kesto {

namespace lambda_cgd {

// Largest exponent the integer powers accept: every exponent is at most n_steps.
inline constexpr std::uint64_t max_steps = 2147483647;

// lambda in [0, 1), n_steps >= 1, min_sep >= 1, momentum in [0, 1), then
// n_steps <= max_steps.
Status validate_params(std::uint64_t n, std::uint64_t min_sep, double lambda, double momentum);

// x^e by binary exponentiation from the lowest bit; a negative e gives the reciprocal.
double powi(double x, std::int32_t e);

// 1 + x + ... + x^(L-1).
double geom_sum(double x, std::uint64_t terms);

// <column i, column j> over rows below n without momentum, lambda != 0, i <= j.
double column_inner_product(std::uint64_t n, std::uint64_t i, std::uint64_t j, double lambda);

// <column i, column j> over rows below n of the momentum strategy, i <= j.
// With both rates non-zero it runs a recurrence of non-negative terms, stable
// for every gap between lambda and momentum.
double column_inner_product_momentum(std::uint64_t n, std::uint64_t i, std::uint64_t j, double lambda,
                                     double momentum);

// Loop iterations of one column_inner_product_momentum over L shared rows.
double inner_product_work(std::uint64_t shared_rows, double lambda, double momentum);

}  // namespace lambda_cgd

// Squared sensitivity under min-separation participation: the earliest
// pattern's value where it is proved the worst (lambda + momentum <= 1),
// otherwise an upper bound over every pattern.
Result<double> lambda_cgd_sensitivity_squared(std::uint64_t n_steps, std::uint64_t min_sep,
                                              std::optional<std::uint64_t> max_participations, double lambda,
                                              double momentum);

// Squared sensitivity of the column-normalized strategy C D^{-1}: exact with a
// single rate (lambda or momentum 0), otherwise an upper bound over every pattern.
Result<double> lambda_cgd_normalized_sensitivity_squared(std::uint64_t n_steps, std::uint64_t min_sep,
                                                         std::optional<std::uint64_t> max_participations,
                                                         double lambda, double momentum);

// The norm of column 0, the largest: sqrt((1 - lambda^(2n)) / (1 - lambda^2)).
Result<double> lambda_cgd_max_column_norm(double lambda, std::uint64_t n_steps);

}  // namespace kesto
