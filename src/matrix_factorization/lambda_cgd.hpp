#pragma once
// DP-lambda-CGD: the strategy C_lambda is lower-triangular Toeplitz with
// entries lambda^(t - s); momentum beta turns its first column into
// m_u = sum_{v <= u} beta^(u - v) lambda^v. Every column inner product has a
// closed form, so no matrix is ever built.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "matrix_factorization/nonnegative_triangular.hpp"
#include "numerics/powers.hpp"

namespace kesto {

namespace lambda_cgd {

// Largest exponent the integer powers accept: every exponent is at most n_steps.
inline constexpr std::uint64_t max_steps = 2147483647;

// lambda in [0, 1), n_steps >= 1, min_sep >= 1, momentum in [0, 1), then
// n_steps <= max_steps.
Status validate_params(std::uint64_t n, std::uint64_t min_sep, double lambda, double momentum);

// 1 + x + ... + x^(L-1).
double geom_sum(double x, std::uint64_t terms);

// <column i, column j> over rows below n without momentum, lambda != 0, i <= j.
double column_inner_product(std::uint64_t n, std::uint64_t i, std::uint64_t j, double lambda);

// Column inner products of the momentum strategy over rows below n. With both
// rates non-zero they run a recurrence of non-negative terms, stable for every
// gap between lambda and momentum, whose powers are squared once here and
// shared by every pair.
class ColumnInnerProducts {
public:
    ColumnInnerProducts(std::uint64_t n, double lambda, double momentum);

    // <column i, column j>, i <= j < n.
    double operator()(std::uint64_t i, std::uint64_t j) const;

private:
    std::uint64_t n_;
    double lambda_;
    double momentum_;
    std::vector<NonnegativeTriangular<2>> column_powers_;   // step^(2^t) on (m[u], lambda^(u+1))
    std::vector<NonnegativeTriangular<5>> product_powers_;  // step^(2^t) on the products and their sum
};

// One inner product, <column i, column j> over rows below n, i <= j.
double column_inner_product_momentum(std::uint64_t n, std::uint64_t i, std::uint64_t j, double lambda,
                                     double momentum);

// Weighted operations of one column_inner_product_momentum over L shared rows.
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
