#pragma once
// Sorting on the worker pool.

#include <span>

namespace kesto {

// Sorts ascending by the IEEE total order (-0.0 before +0.0, NaNs by sign and
// payload at the ends). Runs of fixed length are sorted on the pool and then
// merged pairwise, level by level; since the order is total, the result is the
// same whatever the split.
void parallel_sort(std::span<double> values);

}  // namespace kesto
