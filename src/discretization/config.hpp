#pragma once
// The numeric settings every PLD-producing function receives.

#include <cstdint>

#include "error.hpp"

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

    // Smallest sample count n with 1 - (p / 2n)^(1/n) <= mc_resolution.
    Result<std::uint64_t> resolved_num_mc_samples() const;

    // SipHash-1-3 (zero key) over the eight fields as little-endian 64-bit words.
    std::uint64_t digest() const;

    bool operator==(const DiscretizationConfig&) const = default;
};

// Grid step for the loss range [epsilon_lower, epsilon_upper] that keeps the grid
// within max_grid_size points: `discretization` times a power of two.
double grid_step(double discretization, std::uint64_t max_grid_size, double epsilon_lower, double epsilon_upper);

// ceil(log2(ceil(n / limit))) clamped to [0, 2^32 - 1], with 0 raised to 1: the
// smallest power-of-two coarsening exponent that brings n points within limit.
std::uint32_t coarsening_exponent(std::uint64_t n, std::uint64_t limit);

}  // namespace kesto
