/*
 * Builds and checks the discretization settings, copies them with an overridden convolution grid,
 * and hashes them. create rejects a bad step, a non-negative log bound or a zero grid size before
 * it fills in any field. It then assigns every field and runs validate_mc_parameters, which reads
 * the stored members; tail_mass_truncation and seed are stored without checks. digest packs all
 * eight fields into 64 bytes in a fixed order and hashes them. Equal configs therefore give equal
 * digests, and so do configs that differ only in the sign of a zero.
 */
#include "base/discretization_config.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/format.hpp"
#include "base/siphash.hpp"

namespace kesto {

namespace {

// isfinite excludes NaN and infinities, and the strict bounds exclude 0 and 1.
bool in_open_unit_interval(double value) { return std::isfinite(value) && value > 0.0 && value < 1.0; }

}  // namespace

Result<DiscretizationConfig> DiscretizationConfig::create(double discretization, double log_mass_truncation_bound,
                                                          std::uint64_t max_grid_size, double tail_mass_truncation,
                                                          std::uint64_t seed, double mc_resolution,
                                                          double mc_failure_probability) {
    // The negated comparison rejects NaN, zero and negatives; +inf passes here and is caught next.
    if (!(discretization > 0.0)) {
        return fail(PldError::invalid_parameter("Discretization must be positive, got " + format_f64(discretization)));
    }
    // An infinite step turns every grid point into NaN losses.
    if (!std::isfinite(discretization)) {
        return fail(PldError::invalid_parameter("Discretization must be finite, got " + format_f64(discretization)));
    }
    // The negated comparison also rejects NaN and 0.
    if (!(log_mass_truncation_bound < 0.0)) {
        return fail(PldError::invalid_parameter("Log mass truncation bound must be negative, got " +
                                                format_f64(log_mass_truncation_bound)));
    }
    // A grid of zero points can hold no distribution, and coarsening towards it never ends.
    if (max_grid_size == 0) {
        return fail(PldError::invalid_parameter("max_grid_size must be positive, got 0"));
    }
    // max_conv_grid is not a parameter, so it keeps its member default.
    DiscretizationConfig config;
    config.discretization = discretization;
    config.log_mass_truncation_bound = log_mass_truncation_bound;
    config.max_grid_size = max_grid_size;
    config.tail_mass_truncation = tail_mass_truncation;
    config.seed = seed;
    config.mc_resolution = mc_resolution;
    config.mc_failure_probability = mc_failure_probability;
    // This must run after the assignments because it checks the stored members.
    KESTO_TRY(config.validate_mc_parameters());
    return config;
}

// The value is not validated here; a zero is refused later by its users, for example
// Accuracy::derive.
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

std::uint64_t DiscretizationConfig::digest() const {
    // -0.0 and 0.0 compare equal, so they must hash alike: both hash as +0.0.
    const auto bits = [](double value) { return std::bit_cast<std::uint64_t>(value == 0.0 ? 0.0 : value); };
    // The word order is part of the digest, so reordering the fields changes every hash.
    const std::array<std::uint64_t, 8> words{bits(discretization), bits(log_mass_truncation_bound),
                                             max_grid_size,        bits(tail_mass_truncation),
                                             max_conv_grid,        seed,
                                             bits(mc_resolution),  bits(mc_failure_probability)};
    std::array<std::uint8_t, 64> bytes{};
    for (std::size_t w = 0; w < words.size(); ++w) {
        // Byte b of word w goes to index 8w + b, least significant byte first, so the digest does
        // not depend on host byte order.
        for (std::size_t b = 0; b < 8; ++b) bytes[8 * w + b] = static_cast<std::uint8_t>(words[w] >> (8 * b));
    }
    return siphash13(0, 0, bytes);
}

}  // namespace kesto
