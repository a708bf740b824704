/*
 * Finds the smallest sample count n whose resolution 1 - (p / 2n)^(1/n) is at most mc_resolution,
 * by doubling n to an upper bracket and then searching [1, n].
 */
#include "amplification/monte_carlo/sample_count.hpp"

#include <cmath>

#include "base/format.hpp"
#include "numerics/search.hpp"

namespace kesto {

namespace {

// e(n) = 1 - (p / 2n)^(1/n): the resolution that n samples reach at failure probability p.
double resolution_of(std::uint64_t n, double failure_probability) {
    const double count = static_cast<double>(n);
    // expm1 keeps precision when the resolution is tiny.
    return -std::expm1(std::log(failure_probability / (2.0 * count)) / count);
}

}  // namespace

Result<std::uint64_t> resolved_num_mc_samples(const DiscretizationConfig& config) {
    KESTO_TRY(config.validate_mc_parameters());
    const double r = config.mc_resolution;
    const double p = config.mc_failure_probability;
    std::uint64_t n = 1;
    while (resolution_of(n, p) > r) {
        // Doubling past 2^63 would overflow the count.
        if (n >= (std::uint64_t{1} << 63)) {
            return fail(PldError::invalid_parameter("requested mc_resolution=" + format_f64(r) +
                                                    " requires too many samples"));
        }
        n *= 2;
    }
    // Search from 1 up to the first power of two that meets the resolution.
    return first_satisfying(1, n, [&](std::uint64_t m) { return r >= resolution_of(m, p); });
}

}  // namespace kesto
