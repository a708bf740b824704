#include "mechanisms/basic.hpp"

namespace kesto {

// All mass at +inf: the (0, 1) mechanism, one stored zero mass at loss 0.
Result<PrivacyLossDistribution> non_private_pld(const DiscretizationConfig& config) {
    return eps_delta_pld(0.0, 1.0, config);
}

}  // namespace kesto
