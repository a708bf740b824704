#include "mechanisms/randomized_response.hpp"

#include <cmath>

#include "base/format.hpp"
#include "mechanisms/discrete_loss.hpp"
#include "mechanisms/basic.hpp"

namespace kesto {

Result<PrivacyLossDistribution> randomized_response_pld(double noise_parameter, std::uint64_t buckets,
                                                        const DiscretizationConfig& config) {
    const double p = noise_parameter;
    if (!(p >= 0.0 && p <= 1.0)) {
        return fail(PldError::invalid_parameter("noise parameter must be in [0, 1], got " + format_f64(p)));
    }
    if (buckets == 0) return fail(PldError::invalid_parameter("number of buckets must be a positive integer, got 0"));
    if (p == 1.0 || buckets == 1) return identity_pld(config);
    if (p == 0.0) return non_private_pld(config);
    // Output the first input's bucket: P = 1 - p + p / k against Q = p / k, and the
    // reverse for the second's; any other bucket has probability p / k under both.
    const double k = static_cast<double>(buckets);
    const double other = p / k;
    const double own = (1.0 - p) + other;
    const double loss = std::log1p(k * (1.0 - p) / p);
    DiscreteLoss discrete;
    discrete.atoms = {{loss_rounded_up(-loss), other}, {0.0, (k - 2.0) * other}, {loss_rounded_up(loss), own}};
    return discrete_loss_pld(discrete, config);
}

}  // namespace kesto
