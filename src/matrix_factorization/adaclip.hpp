#pragma once
// Adaptive clipping: the gradient query and K noisy quantile estimates
// composed into one effective sensitivity.

#include <cstdint>

namespace kesto {

// sqrt(K / (4 sigma_b^2) + 1 / z^2), with no validation: z = 0 gives +inf.
double adaclip_sensitivity(double noise_multiplier, double quantile_noise_std, std::uint32_t num_groups);

}  // namespace kesto
