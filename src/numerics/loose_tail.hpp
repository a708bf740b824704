#pragma once
// Where the upper tail of a window of bounds is mostly round-off charge.

#include <cstddef>
#include <optional>
#include <span>

namespace kesto {

// The lowest index j whose upper tail, sum_{i >= j} bounds_i, holds at least
// `relevance` and of which more than `tolerance` is round-off charge
// (sum_{i >= j} charges_i, charges_i being how far bounds_i was lifted above
// the estimate it came from); nothing if there is none. Only a guide to where
// one more tilted transform would pay: no bound depends on it.
std::optional<std::size_t> first_loose_tail(std::span<const double> bounds, std::span<const double> charges,
                                            double relevance, double tolerance);

}  // namespace kesto
