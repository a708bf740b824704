/*
 * The PLD of a mechanism whose loss is always 0: all of its mass at grid index 0 and none at
 * infinity.
 */
#include <map>

#include "mechanisms/basic.hpp"
#include "pld/pmf/sparse.hpp"

namespace kesto {

Result<PrivacyLossDistribution> identity_pld(const DiscretizationConfig& config) {
    const std::map<std::int64_t, double> masses{{0, 1.0}};
    return PrivacyLossDistribution::new_symmetric(
        from_sparse(masses, config.max_grid_size, config.discretization, 0.0));
}

}  // namespace kesto
