/*
 * Rejects sampling rates outside the open interval (0, 1); NaN fails the comparison too.
 */
#include "amplification/rate.hpp"

#include "base/format.hpp"

namespace kesto {

Status validate_rate(double q) {
    if (!(q > 0.0 && q < 1.0)) {
        return fail(PldError::invalid_parameter("sampling rate must be in (0, 1), got " + format_f64(q)));
    }
    return {};
}

}  // namespace kesto
