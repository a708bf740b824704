#pragma once
// Limits on the work and memory of one call. The loops of this family run on
// the calling thread and poll for a stop request between rows or passes; a
// call whose loops would run for more than about two minutes of one core, or
// whose buffers would crowd the machine's memory, is refused before it starts,
// with the estimate in the message.

#include <string_view>

#include "base/error.hpp"

namespace kesto {

// Weighted operations one call may run, each weighted to cost about a
// nanosecond of one core: two minutes of arithmetic.
inline constexpr double max_mf_operations = 1.2e11;
// Values one buffer (or one returned list) may hold: 512 MiB of doubles.
inline constexpr double max_buffer_entries = 67108864.0;

// Operations per unit of each loop, measured (see the calibration note in work_limits.cpp).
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

// InvalidParameter "<operation> would run about N weighted operations (about S s on one core),
// above the limit of M for one call; reduce <remedy>" when `operations` exceeds the limit.
Status check_loop_work(double operations, std::string_view operation, std::string_view remedy);

// InvalidParameter "<operation> would hold about N values in one buffer, above the
// limit of M for one call; reduce <remedy>" when `entries` exceeds the limit.
Status check_buffer_entries(double entries, std::string_view operation, std::string_view remedy);

}  // namespace kesto
