#pragma once
// The numeric settings every PLD-producing function receives.

#include <cstdint>

#include "base/error.hpp"

namespace kesto {

struct DiscretizationConfig {
    double discretization = 1e-4;
    double log_mass_truncation_bound = -50.0;
    std::uint64_t max_grid_size = 10000000;
    double tail_mass_truncation = 1e-15;
    std::uint64_t max_conv_grid = 32768;
    std::uint64_t seed = 42;
    double mc_resolution = 1e-5;
    double mc_failure_probability = 1e-6;

    // Validated construction; `max_conv_grid` starts at its default.
    static Result<DiscretizationConfig> create(double discretization, double log_mass_truncation_bound,
                                               std::uint64_t max_grid_size, double tail_mass_truncation,
                                               std::uint64_t seed, double mc_resolution,
                                               double mc_failure_probability);

    DiscretizationConfig with_max_conv_grid(std::uint64_t value) const;

    Status validate_mc_parameters() const;

    // SipHash-1-3 (zero key) over the eight fields as little-endian 64-bit words.
    std::uint64_t digest() const;

    bool operator==(const DiscretizationConfig&) const = default;
};

}  // namespace kesto
