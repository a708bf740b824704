#include "matrix_factorization/work_limits.hpp"

#include <cmath>
#include <string>

#include "base/format.hpp"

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

namespace {

std::string whole(double value) { return format_f64(std::round(value)); }

}  // namespace

// A NaN estimate fails the comparisons and is refused as well.
Status check_loop_work(double operations, std::string_view operation, std::string_view remedy) {
    if (operations <= max_mf_operations) return {};
    std::string detail(operation);
    detail += " would run about " + whole(operations) + " weighted operations (about " + whole(operations * 1e-9) +
              " s on one core), above the limit of " + whole(max_mf_operations) + " for one call; reduce ";
    detail += remedy;
    return fail(PldError::invalid_parameter(std::move(detail)));
}

Status check_buffer_entries(double entries, std::string_view operation, std::string_view remedy) {
    if (entries <= max_buffer_entries) return {};
    std::string detail(operation);
    detail += " would hold about " + whole(entries) + " values in one buffer, above the limit of " +
              whole(max_buffer_entries) + " for one call; reduce ";
    detail += remedy;
    return fail(PldError::invalid_parameter(std::move(detail)));
}

}  // namespace kesto
