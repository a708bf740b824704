#pragma once
// Building PMFs from sparse masses, and grid-index arithmetic.

#include <cstdint>
#include <map>

#include "pld/pmf/dense.hpp"

namespace kesto {

// Dense PMF from an ordered map grid index -> mass (empty map: empty probs, offset 0).
Pmf from_sparse(const std::map<std::int64_t, double>& masses, std::uint64_t max_grid_size, double discretization,
                double infinity_mass);

// Integer division rounding toward -inf.
std::int64_t floor_div(std::int64_t a, std::int64_t b);

}  // namespace kesto
