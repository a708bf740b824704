#pragma once
// Many different PLDs composed as a balanced tree: neighbours are paired level by
// level, so both operands of every convolution are of similar width (a left fold
// convolves an ever wider PLD with each new one), and the pairs of a level are
// composed at once on the pool, as many as fit a bounded working memory. Each
// pair is released as soon as it is composed, and no composed grid is longer
// than its two inputs together, so the masses held never exceed the inputs';
// the compositions in flight hold at most `in_flight_bytes` together (their
// composed masses and transforms), or one pair's alone when that is larger.
// Composition is associative and commutative, so the result bounds the same
// privacy loss as any other order; the pairing depends only on the list, never
// on scheduling or on how many pairs run at once, so the result is reproducible.

#include <vector>

#include "base/error.hpp"
#include "pld/distribution.hpp"

namespace kesto {

// Working memory the pairs composed at once may hold together: 1 GiB.
inline constexpr double kPairsInFlightBytes = 1073741824.0;

// InvalidParameter "compose_balanced needs at least one PLD" for an empty list;
// otherwise the first failure of a pair, in list order.
Result<PrivacyLossDistribution> compose_balanced(std::vector<PrivacyLossDistribution> plds,
                                                 double in_flight_bytes = kPairsInFlightBytes);

}  // namespace kesto
