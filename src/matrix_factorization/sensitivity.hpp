#pragma once
// L2 sensitivity of matrix-factorization strategies under min-separation,
// fixed-epoch and single participation. Column t of the strategy matrix C is
// training step t; a Gram matrix X = C^T C arrives flattened row-major.

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.hpp"

namespace kesto {

// ceil(n / min_sep), capped by max_participations when given. Requires min_sep >= 1.
std::uint64_t effective_k(std::uint64_t n, std::uint64_t min_sep, std::optional<std::uint64_t> max_participations);

// effective_k, refusing min_sep = 0.
Result<std::uint64_t> minsep_true_max_participations(std::uint64_t n, std::uint64_t min_sep,
                                                     std::optional<std::uint64_t> max_participations);

// The largest sum of x over min-separated patterns of at most k steps (the empty pattern included).
Result<double> max_participation_for_linear_fn(std::span<const double> x, std::uint64_t min_sep,
                                               std::optional<std::uint64_t> max_participations);

// The largest column norm.
Result<double> single_participation_sensitivity(std::span<const double> column_norms);

// Exact sensitivity (not squared) of a banded strategy whose band is at most min_sep wide.
Result<double> banded_sensitivity(std::span<const double> gram_diag, std::uint64_t min_sep,
                                  std::optional<std::uint64_t> max_participations);

// Upper bound on the sensitivity (not squared) from any Gram matrix.
Result<double> general_sensitivity_upper_bound(std::span<const double> gram_matrix, std::uint64_t n,
                                               std::uint64_t min_sep, std::optional<std::uint64_t> max_participations);

// Sensitivity (not squared) when an example takes part once per epoch at a fixed offset.
Result<double> fixed_epoch_sensitivity(std::span<const double> gram_matrix, std::uint64_t n, std::uint64_t epochs);

// Squared norm of the first column of a BLT strategy over n rows (n = inf: all rows).
Result<double> blt_sensitivity_squared(std::span<const double> buf_decay, std::span<const double> output_scale,
                                       double n);

// Squared sensitivity of a lower-triangular Toeplitz strategy with non-negative,
// non-increasing first column, whose worst pattern is the earliest one.
Result<double> toeplitz_minsep_sensitivity_squared(std::span<const double> strategy_coef, std::uint64_t n,
                                                   std::uint64_t min_sep,
                                                   std::optional<std::uint64_t> max_participations);

}  // namespace kesto
