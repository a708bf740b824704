#include <cmath>
#include <map>

#include "base/format.hpp"
#include "mechanisms/basic.hpp"
#include "base/saturating.hpp"
#include "pld/pmf/sparse.hpp"

namespace kesto {

Result<PrivacyLossDistribution> eps_delta_pld(double epsilon, double delta, const DiscretizationConfig& config) {
    // NaN and +inf would land on index 0 or on the last representable index; neither is a loss.
    if (!(epsilon >= 0.0) || std::isinf(epsilon)) {
        return fail(PldError::invalid_parameter("epsilon must be non-negative, got " + format_f64(epsilon)));
    }
    if (!(delta >= 0.0 && delta <= 1.0)) {
        return fail(PldError::invalid_parameter("delta must be in [0, 1], got " + format_f64(delta)));
    }
    const double step = config.discretization;
    // Rounding up keeps the finite mass at or above epsilon, never below. An index
    // that saturated would put the mass below epsilon, so that is refused instead.
    const double grid_index = std::ceil(epsilon / step);
    if (!(grid_index < 9223372036854775808.0)) {
        return fail(PldError::invalid_parameter("epsilon " + format_f64(epsilon) + " lies beyond the grid of step " +
                                                format_f64(step)));
    }
    const std::int64_t index = saturating_i64(grid_index);
    const std::map<std::int64_t, double> masses{{index, 1.0 - delta}};
    return PrivacyLossDistribution::new_symmetric(from_sparse(masses, config.max_grid_size, step, delta));
}

}  // namespace kesto
