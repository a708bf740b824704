#pragma once
// The weights of the work estimates of this family, held to the limit of
// base/work_limit.hpp. Its loops run on the calling thread and poll for a stop
// request between rows or passes.

// Calibration: each weight is the processor time of a call in a fresh
// interpreter (the 2-core reference machine) divided by its units, rounded to
// sit among the cases measured (benchmarks/bench_work_estimates.py lists them):
//   reading: a list of 5e7 values 19 ns each, a Gram matrix of 3.6e7 13 ns;
//   max_participation_for_linear_fn and banded_sensitivity, 6e4 values (k = n): 0.7 ns per cell;
//   BISR strategy column: 0.6 ns per row and band coefficient (bandwidth 1000); 34 to 40 ns per
//     row with bandwidth 2 (the sensitivity's bound, 4e7 rows, normalized the most), 106 ns
//     once the column has decayed to subnormal values (coefficients 1, -0.99);
//   bisr_gram_matrix: 0.9 ns per product (n = 3000, b = 100), 1.2 to 1.4 ns on columns of 2e7
//     and 6e7 rows;
//   balls-in-bins pairs 2.4 ns each (Toeplitz, bandwidth 1); Toeplitz products 0.55 ns
//     (bandwidth 1000), hypot of the norms about 20 ns;
//   lambda-CGD inner products (k^2 of the earliest pattern, or a Gram matrix's kept pairs):
//     closed forms 5 to 9 ns per bit, the momentum recurrence 12 to 15; a Gram pair's skip test
//     50 ns at 15 bits;
//   the lambda-CGD bound over every pattern: 2.2 ns per plain pair, 3 per normalized pair,
//     35 to 55 ns per pair whose lambda^d is subnormal (lambda 0.62, momentum 0.99 and 0.999),
//     about 16 ns per row of prefix sums (3e7 rows, their four buffers allocated and filled),
//     2.3 ns per step of a pattern of 2^31 - 1 steps;
//   blt_sensitivity_squared: 10 ns per pair of buffers (a pow), 2.3 ns when n is infinite.

namespace kesto {

// Operations per unit of each loop, measured (see the calibration note above).
// Per value of an input list: converted from Python and checked for NaN.
inline constexpr double mf_operations_per_value_read = 18.0;
// The participation-pattern programme: per cell of one pass over its buffer.
inline constexpr double pattern_sum_operations_per_cell = 0.8;
// BISR strategy column: per row (the recurrence, the momentum pass, and the bound
// built from the column), and per row and band coefficient of the forward substitution.
inline constexpr double bisr_column_operations_per_row = 50.0;
inline constexpr double bisr_column_operations_per_term = 0.7;
// BISR Gram matrix: per product of two column entries summed.
inline constexpr double bisr_gram_operations_per_product = 1.0;
// Balls-in-bins Gram matrices: per visited column pair.
inline constexpr double gram_operations_per_pair = 2.5;
// Toeplitz Gram matrix: per product within the band; per hypot of a column norm.
inline constexpr double toeplitz_gram_operations_per_product = 0.6;
inline constexpr double toeplitz_gram_operations_per_hypot = 20.0;
// Lambda-CGD column inner products, per bit of the shared rows or the distance:
// a closed form (integer powers), the momentum recurrence (matrix-vector products);
// and per bit of the integer power of a Gram pair's skip test.
inline constexpr double closed_form_operations_per_bit = 7.0;
inline constexpr double recurrence_operations_per_bit = 14.0;
inline constexpr double skip_test_operations_per_bit = 3.0;
// Lambda-CGD bound over every pattern: per pair scanned (plain, normalized, either
// at a distance where lambda^d is subnormal), per row of the column's prefix sums,
// per step of the pattern.
inline constexpr double pattern_bound_operations_per_plain_pair = 2.5;
inline constexpr double pattern_bound_operations_per_normalized_pair = 3.5;
inline constexpr double pattern_bound_operations_per_subnormal_pair = 40.0;
inline constexpr double pattern_bound_operations_per_prefix_row = 16.0;
inline constexpr double pattern_bound_operations_per_step = 2.5;
// BLT: per pair of buffers, a geometric sum over n terms (a pow), or its limit when n is infinite.
inline constexpr double blt_operations_per_pair = 10.0;
inline constexpr double blt_operations_per_infinite_pair = 2.5;

}  // namespace kesto
