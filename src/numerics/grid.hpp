#pragma once
// Loss-grid arithmetic: the step that keeps a loss range within a grid-size limit.

#include <cstdint>

namespace kesto {

// Grid step for the loss range [epsilon_lower, epsilon_upper] that keeps the grid
// within max_grid_size points: `discretization` times a power of two.
double grid_step(double discretization, std::uint64_t max_grid_size, double epsilon_lower, double epsilon_upper);

// ceil(log2(ceil(n / limit))) clamped to [0, 2^32 - 1], with 0 raised to 1: the
// smallest power-of-two coarsening exponent that brings n points within limit.
std::uint32_t coarsening_exponent(std::uint64_t n, std::uint64_t limit);

}  // namespace kesto
