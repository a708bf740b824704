/*
 * Builds and checks the discretization settings, derives a Monte Carlo sample count from a
 * resolution and failure probability, picks a grid step coarsened by a power of two, and hashes
 * the settings into one word. create checks the grid parameters itself and leaves the Monte Carlo
 * pair to validate_mc_parameters, which resolved_num_mc_samples also calls before it counts
 * samples.
 */
#include "discretization/config.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "format.hpp"
#include "numerics/saturating.hpp"
#include "numerics/search.hpp"
#include "util/siphash.hpp"

namespace kesto {

namespace {

// NaN and both endpoints fail, so 0 and 1 are rejected.
bool in_open_unit_interval(double value) { return std::isfinite(value) && value > 0.0 && value < 1.0; }

// e(n) = 1 - (p / 2n)^(1/n): the resolution that n samples reach at failure probability p.
double resolution_of(std::uint64_t n, double failure_probability) {
    const double count = static_cast<double>(n);
    // expm1 of a logarithm keeps precision when the root is near 1. For n = 1 and p = 0.5:
    // log(0.25) / 1 gives a resolution of 1 - 0.25 = 0.75.
    return -std::expm1(std::log(failure_probability / (2.0 * count)) / count);
}

}  // namespace

// tail_mass_truncation and seed are stored as given; the Monte Carlo pair is checked only after
// every other field has been set.
Result<DiscretizationConfig> DiscretizationConfig::create(double discretization, double log_mass_truncation_bound,
                                                          std::uint64_t max_grid_size, double tail_mass_truncation,
                                                          std::uint64_t seed, double mc_resolution,
                                                          double mc_failure_probability) {
    // Written as a negated comparison so that NaN fails here too.
    if (!(discretization > 0.0)) {
        return fail(PldError::invalid_parameter("Discretization must be positive, got " + format_f64(discretization)));
    }
    // An infinite step turns every grid point into NaN losses.
    if (!std::isfinite(discretization)) {
        return fail(PldError::invalid_parameter("Discretization must be finite, got " + format_f64(discretization)));
    }
    // NaN fails this test as well.
    if (!(log_mass_truncation_bound < 0.0)) {
        return fail(PldError::invalid_parameter("Log mass truncation bound must be negative, got " +
                                                format_f64(log_mass_truncation_bound)));
    }
    // A grid of zero points can hold no distribution, and coarsening towards it never ends.
    if (max_grid_size == 0) {
        return fail(PldError::invalid_parameter("max_grid_size must be positive, got 0"));
    }
    DiscretizationConfig config;
    config.discretization = discretization;
    config.log_mass_truncation_bound = log_mass_truncation_bound;
    config.max_grid_size = max_grid_size;
    config.tail_mass_truncation = tail_mass_truncation;
    config.seed = seed;
    config.mc_resolution = mc_resolution;
    config.mc_failure_probability = mc_failure_probability;
    // Any error from the Monte Carlo check is returned at once, and the filled config is dropped.
    KESTO_TRY(config.validate_mc_parameters());
    return config;
}

// Copies the config with one field replaced and leaves *this unchanged; the new value is not
// checked.
DiscretizationConfig DiscretizationConfig::with_max_conv_grid(std::uint64_t value) const {
    DiscretizationConfig copy = *this;
    copy.max_conv_grid = value;
    return copy;
}

Status DiscretizationConfig::validate_mc_parameters() const {
    if (!in_open_unit_interval(mc_resolution)) {
        return fail(PldError::invalid_parameter("mc_resolution must be finite and in (0, 1), got " +
                                                format_f64(mc_resolution)));
    }
    if (!in_open_unit_interval(mc_failure_probability)) {
        return fail(PldError::invalid_parameter("mc_failure_probability must be finite and in (0, 1), got " +
                                                format_f64(mc_failure_probability)));
    }
    return {};
}

Result<std::uint64_t> DiscretizationConfig::resolved_num_mc_samples() const {
    KESTO_TRY(validate_mc_parameters());
    const double r = mc_resolution;
    const double p = mc_failure_probability;
    std::uint64_t n = 1;
    // Doubling finds a count n that meets the resolution in a logarithmic number of steps; the
    // search below then narrows [1, n] to the smallest such count.
    while (resolution_of(n, p) > r) {
        // Stops before n *= 2 could wrap past 2^64.
        if (n >= (std::uint64_t{1} << 63)) {
            return fail(PldError::invalid_parameter("requested mc_resolution=" + format_f64(r) +
                                                    " requires too many samples"));
        }
        n *= 2;
    }
    return first_satisfying(1, n, [&](std::uint64_t m) { return r >= resolution_of(m, p); });
}

std::uint32_t coarsening_exponent(std::uint64_t n, std::uint64_t limit) {
    // For n = 10 and limit = 3: ceil(10 / 3) = 4, log2 gives 2, so k = 2 and the grid shrinks to
    // ceil(10 / 4) = 3 points. When limit is 0 and n is 0, 0 / 0 is NaN, which the next lines map
    // to 0.
    const double exponent =
        std::ceil(std::log2(std::ceil(static_cast<double>(n) / static_cast<double>(limit))));
    const double largest = std::numeric_limits<std::uint32_t>::max();
    const double clamped = std::isnan(exponent) ? 0.0 : std::clamp(exponent, 0.0, largest);
    const auto k = static_cast<std::uint32_t>(clamped);
    // 0 (already within limit) and 1 both give 1.
    return k < 2 ? 1 : k;
}

double grid_step(double discretization, std::uint64_t max_grid_size, double epsilon_lower, double epsilon_upper) {
    // For a range of 1.0 with step 1e-4 and max_grid_size 1000: n = 10000 is too many, the
    // exponent is ceil(log2 10) = 4, and the step becomes 1.6e-3, giving 625 points.
    const std::uint64_t n = saturating_u64(std::ceil((epsilon_upper - epsilon_lower) / discretization));
    if (n <= max_grid_size) return discretization;
    if (n == UINT64_MAX) {
        // The count saturated (a step like 5e-324 over a range of losses), so the exponent
        // from it would not coarsen enough. Taken from logarithms instead, plus one doubling
        // for their round-off, the grid again fits; a coarser grid only rounds losses up further.
        const double exponent = std::ceil(std::log2(epsilon_upper - epsilon_lower) - std::log2(discretization) -
                                          std::log2(static_cast<double>(max_grid_size))) + 1.0;
        // The logarithm-based exponent is used only when it coarsens more than the saturated count
        // would.
        if (exponent > static_cast<double>(coarsening_exponent(n, max_grid_size))) {
            // 2^exponent alone may overflow where the scaled step does not (subnormal steps).
            return std::ldexp(discretization, static_cast<int>(std::fmin(exponent, 1e6)));
        }
    }
    return discretization * std::exp2(static_cast<double>(coarsening_exponent(n, max_grid_size)));
}

std::uint64_t DiscretizationConfig::digest() const {
    // -0.0 and 0.0 compare equal, so they must hash alike: both hash as +0.0.
    const auto bits = [](double value) { return std::bit_cast<std::uint64_t>(value == 0.0 ? 0.0 : value); };
    // The field order fixes the byte layout, so reordering these words changes every digest.
    const std::array<std::uint64_t, 8> words{bits(discretization), bits(log_mass_truncation_bound),
                                             max_grid_size,        bits(tail_mass_truncation),
                                             max_conv_grid,        seed,
                                             bits(mc_resolution),  bits(mc_failure_probability)};
    std::array<std::uint8_t, 64> bytes{};
    for (std::size_t w = 0; w < words.size(); ++w) {
        // Low byte first, so the bytes are little-endian whatever the host order.
        for (std::size_t b = 0; b < 8; ++b) bytes[8 * w + b] = static_cast<std::uint8_t>(words[w] >> (8 * b));
    }
    return siphash13(0, 0, bytes);
}

}  // namespace kesto
