/*
 * Three validators, each returning an empty Status on success or an invalid-parameter error naming
 * the argument, and for scalars its value.
 */
#include "mechanisms/basic.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/format.hpp"

namespace kesto {

Status validate_noise_multiplier(double noise_multiplier) {
    constexpr double smallest = kSmallestNoiseMultiplier;
    // Written as smallest > sigma so that NaN and +inf pass here and are refused by the bound check.
    if (smallest > noise_multiplier) {
        // For example, 5e-7 is refused here.
        return fail(PldError::invalid_parameter("noise_multiplier must be >= " + format_f64(smallest) + ", got " +
                                                format_f64(noise_multiplier)));
    }
    return {};
}

Status check_positive_finite(double value, const char* name) {
    // NaN fails the first comparison, so NaN, zero, negatives and both infinities are all refused.
    if (value > 0.0 && std::isfinite(value)) return {};
    return fail(PldError::invalid_parameter(std::string(name) + " must be a positive finite number, got " +
                                            format_f64(value)));
}

Status check_all_finite(std::span<const double> values, const char* name) {
    // An empty span passes, since all_of holds on an empty range.
    if (std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); })) return {};
    return fail(PldError::invalid_parameter(std::string(name) + " must contain only finite values"));
}

}  // namespace kesto
