#pragma once
// A sampled Gaussian mechanism given by its hockey-stick curves in both
// directions: refused up front when discretizing them would exceed the one-call
// work limit, else discretized once by connect-the-dots over the loss ranges
// that cover them, with the configured tail budgets.

#include <functional>
#include <string_view>

#include "discretization/config.hpp"
#include "error.hpp"
#include "pld/adjacency.hpp"
#include "pld/mod.hpp"

namespace kesto {

// `operations_per_point` weighs one grid point of either direction; `operation`
// and `remedy` name the call and what to reduce in the refusal's message.
Result<PrivacyLossDistribution> curve_pld(const DiscretizationConfig& config, EpsilonBounds remove_bounds,
                                          EpsilonBounds add_bounds, double operations_per_point,
                                          std::string_view operation, std::string_view remedy,
                                          const std::function<Result<double>(Adjacency, double)>& delta);

}  // namespace kesto
