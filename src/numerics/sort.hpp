#pragma once
// Sorting reals by the IEEE total order.

#include <span>

#include "base/error.hpp"

namespace kesto {

// Sorts ascending by the IEEE total order (-0.0 before +0.0, NaNs by sign and
// payload at the ends). The order is total, so the result is unique. A stop
// request of the running call ends the sort with PldError::interrupted(),
// the values then in an unspecified order.
Status sort_by_total_order(std::span<double> values);

}  // namespace kesto
