#include "numerics/grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/saturating.hpp"

namespace kesto {

std::uint32_t coarsening_exponent(std::uint64_t n, std::uint64_t limit) {
    const double exponent =
        std::ceil(std::log2(std::ceil(static_cast<double>(n) / static_cast<double>(limit))));
    const double largest = std::numeric_limits<std::uint32_t>::max();
    const double clamped = std::isnan(exponent) ? 0.0 : std::clamp(exponent, 0.0, largest);
    const auto k = static_cast<std::uint32_t>(clamped);
    return k < 2 ? 1 : k;
}

double grid_step(double discretization, std::uint64_t max_grid_size, double epsilon_lower, double epsilon_upper) {
    const std::uint64_t n = saturating_u64(std::ceil((epsilon_upper - epsilon_lower) / discretization));
    if (n <= max_grid_size) return discretization;
    if (n == UINT64_MAX) {
        // The count saturated (a step like 5e-324 over a range of losses), so the exponent
        // from it would not coarsen enough. Taken from logarithms instead, plus one doubling
        // for their round-off, the grid again fits; a coarser grid only rounds losses up further.
        const double exponent = std::ceil(std::log2(epsilon_upper - epsilon_lower) - std::log2(discretization) -
                                          std::log2(static_cast<double>(max_grid_size))) + 1.0;
        if (exponent > static_cast<double>(coarsening_exponent(n, max_grid_size))) {
            // 2^exponent alone may overflow where the scaled step does not (subnormal steps).
            return std::ldexp(discretization, static_cast<int>(std::fmin(exponent, 1e6)));
        }
    }
    return discretization * std::exp2(static_cast<double>(coarsening_exponent(n, max_grid_size)));
}

}  // namespace kesto
