/*
 * Folds the noise multiplier z, the quantile noise sigma_b and K groups into one sensitivity. K =
 * 4, sigma_b = 1 and z = 1 give sqrt(1 + 1) = sqrt(2).
 */
#include "matrix_factorization/adaclip.hpp"

#include <cmath>

namespace kesto {

double adaclip_sensitivity(double noise_multiplier, double quantile_noise_std, std::uint32_t num_groups) {
    const double z = noise_multiplier;
    const double sigma_b = quantile_noise_std;
    return std::sqrt(static_cast<double>(num_groups) / ((4.0 * sigma_b) * sigma_b) + 1.0 / (z * z));
}

}  // namespace kesto
