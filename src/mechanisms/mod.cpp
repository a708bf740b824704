#include "mechanisms/mod.hpp"

#include "format.hpp"

namespace kesto {

Status validate_noise_multiplier(double noise_multiplier) {
    constexpr double smallest = 0.000001;
    // Written as smallest > sigma so that NaN and +inf pass here and are refused by the bound check.
    if (smallest > noise_multiplier) {
        return fail(PldError::invalid_parameter("noise_multiplier must be >= " + format_f64(smallest) + ", got " +
                                                format_f64(noise_multiplier)));
    }
    return {};
}

}  // namespace kesto
