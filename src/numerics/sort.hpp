#pragma once
// Sorting reals by the IEEE total order.

#include <span>

namespace kesto {

// Sorts ascending by the IEEE total order (-0.0 before +0.0, NaNs by sign and
// payload at the ends). The order is total, so the result is unique.
void sort_by_total_order(std::span<double> values);

}  // namespace kesto
