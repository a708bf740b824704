#pragma once
// The worst min-separated participation pattern of the momentum lambda-CGD
// strategy, where it is not known to be the earliest one.

#include <cstdint>

#include "base/error.hpp"

namespace kesto::lambda_cgd {

// Whether the columns enter as they are or divided by their norms.
enum class Columns { Plain, Normalized };

// An upper bound on the largest squared norm of the sum of the (plain or
// normalized) columns of a pattern of at most k steps below n, pairwise at
// least min_sep apart, for lambda, momentum > 0 and k <= ceil(n / min_sep).
// It equals the earliest pattern's value whenever every column pair of that
// pattern is the largest pair its position admits (see the .cpp).
Result<double> worst_pattern_bound(std::uint64_t n, std::uint64_t min_sep, std::uint64_t k, double lambda,
                                   double momentum, Columns columns);

}  // namespace kesto::lambda_cgd
