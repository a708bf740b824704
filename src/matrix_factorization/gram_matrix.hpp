#pragma once
// Balls-in-bins Gram matrices: b x b, flat row-major (entry (i, j) at
// i * b + j), symmetric. Bin i collects the strategy columns i, i + b, i + 2b,
// ... of the first k epochs that lie below n_steps; entry (i, j) sums the
// inner products of every column of bin i with every column of bin j.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace kesto {

// BISR with momentum, from absolute column inner products; `normalized` divides
// each column by its norm.
Result<std::vector<double>> bisr_gram_matrix(std::span<const double> coefficients, std::uint64_t n_steps,
                                             std::uint64_t min_sep, std::optional<std::uint64_t> max_participations,
                                             bool normalized, double momentum);

// A banded Toeplitz strategy given by its forward coefficients (their absolute values are used).
Result<std::vector<double>> toeplitz_gram_matrix(std::span<const double> strategy_coef, std::uint64_t n_steps,
                                                 std::uint64_t min_sep,
                                                 std::optional<std::uint64_t> max_participations, bool normalized);

// DP-lambda-CGD with momentum, from closed-form column inner products.
Result<std::vector<double>> lambda_cgd_gram_matrix(double lambda, std::uint64_t n_steps, std::uint64_t min_sep,
                                                   std::optional<std::uint64_t> max_participations,
                                                   bool normalized, double momentum);

// Learning-rate-weighted Gram matrices are not supported: these always return
// the migration error.
Result<std::vector<double>> bisr_gram_matrix_lr();
Result<std::vector<double>> lambda_cgd_gram_matrix_lr();

}  // namespace kesto
