#pragma once
// The neighbouring relation a privacy loss is taken over, and a loss range.
// Kept apart from the discretization so that curve code can name them alone.

#include <cstdint>
#include <utility>

namespace kesto {

enum class Adjacency : std::uint8_t { Remove = 0, Add = 1, Replace = 2 };

// The loss range [first, second] a discretization covers.
using EpsilonBounds = std::pair<double, double>;

}  // namespace kesto
