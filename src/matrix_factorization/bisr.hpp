#pragma once
// BISR strategies: C^{-1} is lower-triangular Toeplitz with a banded first
// column (the inverse coefficients c~_0 ... c~_{p-1}); C is Toeplitz too, with
// a dense first column found by forward substitution. Optimizer momentum beta
// replaces that column by its momentum-accumulated version m.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace kesto {

namespace bisr {

// Bandwidth >= 2, finite coefficients, |c~_0| >= 1e-30.
Status validate_coefficients(std::span<const double> coefficients);
// validate_coefficients, then n_steps >= 1, min_sep >= 1 and momentum in [0, 1).
Status validate_common(std::span<const double> coefficients, std::uint64_t n, std::uint64_t min_sep,
                       double momentum);

}  // namespace bisr

// The first n entries of the first column of C (coefficients already validated);
// PldError::interrupted() on a stop request of the running call.
Result<std::vector<double>> bisr_column_zero(std::span<const double> coefficients, std::uint64_t n);

// m_0 = s_0, m_i = m_{i-1} * momentum + s_i; NumericalError at the first non-finite entry.
Result<std::vector<double>> bisr_effective_column_zero(std::span<const double> coefficients, std::uint64_t n,
                                                       double momentum);

// <column a, column c> of the effective strategy over rows below n: the
// plain sum of m[t + d] * m[t], and the sum of their absolute values.
double bisr_column_inner_product_momentum(std::span<const double> m, std::uint64_t a, std::uint64_t c,
                                          std::uint64_t n);
double bisr_abs_column_inner_product_momentum(std::span<const double> m, std::uint64_t a, std::uint64_t c,
                                              std::uint64_t n);

// u[i] = max(|v[i]|, u[i + 1]), ending in max(|v_last|, 0): the smallest
// non-negative, non-increasing sequence that dominates |v|.
std::vector<double> absolute_nonincreasing_majorant(std::span<const double> values);

// Toeplitz sensitivity bound of the majorant of `column`, k participations.
Result<double> toeplitz_majorant_sensitivity_squared(std::span<const double> column, std::uint64_t n,
                                                     std::uint64_t min_sep, std::uint64_t k);

// validate_common(c~, n, 1, 0), then the effective column with momentum 0 (which is s).
Result<std::vector<double>> try_bisr_column_zero(std::span<const double> coefficients, std::uint64_t n);

// Squared sensitivity bound under min-separation participation: exact for one
// participation, and whenever m is non-negative and non-increasing.
Result<double> bisr_sensitivity_squared(std::span<const double> coefficients, std::uint64_t n_steps,
                                        std::uint64_t min_sep, std::optional<std::uint64_t> max_participations,
                                        double momentum);

// Squared sensitivity bound of the column-normalized strategy C D^{-1}.
Result<double> bisr_normalized_sensitivity_squared(std::span<const double> coefficients, std::uint64_t n_steps,
                                                   std::uint64_t min_sep,
                                                   std::optional<std::uint64_t> max_participations,
                                                   double momentum);

}  // namespace kesto
