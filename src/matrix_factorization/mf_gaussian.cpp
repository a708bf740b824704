/*
 * Checks the noise multiplier and sensitivity of a matrix-factorization run, divides one by the
 * other, and builds the Gaussian PLD of that ratio with gaussian_curve_pld. Both inputs must be
 * positive and finite. The ratio must lie in the working range, or an invalid-parameter error
 * quotes the ratio and both inputs.
 */
#include "matrix_factorization/mf_gaussian.hpp"

#include <cmath>
#include <string>

#include "base/format.hpp"
#include "mechanisms/basic.hpp"

namespace kesto {

namespace {

// The working range of the effective noise multiplier, both ends included.
constexpr double min_effective_sigma = 0.01;
constexpr double max_effective_sigma = 1000.0;

// Ends with a period so that the remedy sentence appended after it reads on.
std::string effective_sigma_context(double sigma, double sensitivity) {
    return " (noise_multiplier=" + format_f64(sigma) + ", sensitivity=" + format_f64(sensitivity) + ").";
}

}  // namespace

Result<PrivacyLossDistribution> mf_gaussian_pld(double noise_multiplier, double sensitivity,
                                                const DiscretizationConfig& config) {
    KESTO_TRY(check_positive_finite(noise_multiplier, "noise_multiplier"));
    KESTO_TRY(check_positive_finite(sensitivity, "sensitivity"));
    // For example, sigma 2 and S 4 give 0.5, which is in range and passed on.
    const double effective_sigma = noise_multiplier / sensitivity;
    if (effective_sigma < min_effective_sigma) {
        return fail(PldError::invalid_parameter(
            "effective noise multiplier σ/S = " + format_scientific(effective_sigma) + " is below minimum " +
            format_scientific(min_effective_sigma) + effective_sigma_context(noise_multiplier, sensitivity) +
            " The mechanism provides too little privacy for accurate accounting."));
    }
    if (effective_sigma > max_effective_sigma) {
        return fail(PldError::invalid_parameter(
            "effective noise multiplier σ/S = " + format_scientific(effective_sigma) + " exceeds maximum " +
            format_scientific(max_effective_sigma) + effective_sigma_context(noise_multiplier, sensitivity) +
            " Consider using identity_pld() for near-perfect privacy."));
    }
    // gaussian_curve_pld does not check the noise multiplier, so the range tests above are the
    // only bounds applied to it.
    return gaussian_curve_pld(effective_sigma, config);
}

}  // namespace kesto
