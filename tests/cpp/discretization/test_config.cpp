/*
 * Tests the discretization configuration. It covers the order and wording of create's validation,
 * the Monte Carlo sample count derived from a resolution and a failure probability, how grid_step
 * coarsens by powers of two, the SipHash-1-3 used for digests, and that digests treat signed zeros
 * alike. with_mc builds a default config with only the two Monte Carlo fields set. resolution_of
 * maps a sample count back to the resolution it achieves, so the count can be checked from both
 * sides.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "discretization/config.hpp"
#include "numerics/constants.hpp"
#include "util/siphash.hpp"

namespace kesto {
namespace {

DiscretizationConfig with_mc(double resolution, double failure_probability) {
    DiscretizationConfig config;
    config.mc_resolution = resolution;
    config.mc_failure_probability = failure_probability;
    return config;
}

// r(n) = 1 - (p / 2n)^(1/n), written as -expm1(log(p / 2n) / n) to keep precision when r is tiny.
// For example n = 1 and p = 0.5 give 1 - 0.25 = 0.75.
double resolution_of(std::uint64_t n, double p) {
    const double count = static_cast<double>(n);
    return -std::expm1(std::log(p / (2.0 * count)) / count);
}

// Each row breaks several fields at once, so the message shows which check runs first. The order
// is discretization sign, its finiteness, the log bound, max_grid_size, mc_resolution, then
// mc_failure_probability. A NaN discretization fails the positivity check, and a log bound of -0
// is refused as not negative.
TEST(DiscretizationConfig, ValidationOrderAndMessages) {
    const struct {
        double discretization, log_bound;
        std::uint64_t max_grid;
        double resolution, failure;
        const char* message;
    } cases[] = {
        {-0.5, 1.0, 0, 2.0, 2.0, "Invalid parameter: Discretization must be positive, got -0.5"},
        {kNaN, -1.0, 1, 0.1, 0.1, "Invalid parameter: Discretization must be positive, got NaN"},
        {kInf, 1.0, 0, 2.0, 2.0, "Invalid parameter: Discretization must be finite, got inf"},
        {1e-4, -0.0, 0, 2.0, 2.0, "Invalid parameter: Log mass truncation bound must be negative, got -0"},
        {1e-4, kNaN, 1, 0.1, 0.1, "Invalid parameter: Log mass truncation bound must be negative, got NaN"},
        {1e-4, -50.0, 0, 2.0, 2.0, "Invalid parameter: max_grid_size must be positive, got 0"},
        {1e-4, -50.0, 1, 1.0, 2.0, "Invalid parameter: mc_resolution must be finite and in (0, 1), got 1"},
        {1e-4, -50.0, 1, 0.5, kInf, "Invalid parameter: mc_failure_probability must be finite and in (0, 1), got inf"},
    };
    for (const auto& c : cases) {
        auto config =
            DiscretizationConfig::create(c.discretization, c.log_bound, c.max_grid, 1e-15, 42, c.resolution, c.failure);
        ASSERT_FALSE(config.has_value()) << c.message;
        EXPECT_EQ(config.error().message(), c.message);
    }
    // A NaN in the fourth argument does not fail creation, and for these inputs max_conv_grid
    // comes out at 32768.
    auto config = DiscretizationConfig::create(1e-4, -50.0, 10000000, kNaN, 42, 1e-5, 1e-6);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->max_conv_grid, 32768u);
}

// For each pair, n must reach the resolution while n - 1 must not, so n is the smallest sufficient
// count. The check on n - 1 is skipped when n is 1.
TEST(DiscretizationConfig, ResolvedSampleCountIsTheSmallestSufficient) {
    for (double r : {1e-2, 1e-3, 1e-5, 3.3e-6, 1e-7}) {
        for (double p : {1e-6, 1e-3, 0.5}) {
            auto n = with_mc(r, p).resolved_num_mc_samples();
            ASSERT_TRUE(n.has_value());
            EXPECT_LE(resolution_of(*n, p), r);
            if (*n > 1) {
                EXPECT_GT(resolution_of(*n - 1, p), r) << r << " " << p;
            }
        }
    }
    // With n = 1 and p = 1e-6, r(1) = 1 - 1e-6 / 2 = 1 - 5e-7, so one sample exactly meets this
    // resolution.
    EXPECT_EQ(*with_mc(1.0 - 5e-7, 1e-6).resolved_num_mc_samples(), 1u);
}

TEST(DiscretizationConfig, ResolvedSampleCountErrors) {
    // The refusal prints the resolution in full fixed notation: "0.", then 299 zeros, then "1".
    auto tiny = with_mc(1e-300, 1e-6).resolved_num_mc_samples();
    ASSERT_FALSE(tiny.has_value());
    EXPECT_EQ(tiny.error().message(), "Invalid parameter: requested mc_resolution=" +
                                          std::string("0.") + std::string(299, '0') + "1 requires too many samples");
    // A zero resolution fails the range check before any count is attempted.
    auto invalid = with_mc(0.0, 1e-6).resolved_num_mc_samples();
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error().message(), "Invalid parameter: mc_resolution must be finite and in (0, 1), got 0");
}

// The step doubles until (upper - lower) / step points fit in M. The factor is therefore
// 2^ceil(log2(points / M)), and a grid that already fits keeps the base step.
TEST(GridStep, CoarsensByPowersOfTwo) {
    EXPECT_EQ(grid_step(0.5, 100, 0.0, 50.0), 0.5);   // exactly M points
    EXPECT_EQ(grid_step(0.5, 100, 0.0, 75.0), 1.0);   // 1.5 M: factor 2
    EXPECT_EQ(grid_step(0.5, 100, 0.0, 125.0), 2.0);  // 2.5 M: ceil(log2 3) = 2
    EXPECT_EQ(grid_step(0.5, 100, 0.0, 400.0), 4.0);  // 8 M: ceil(log2 8) = 3
}

// Reversed or NaN bounds leave the base step unchanged, and even a span of 2e300 yields a finite
// step.
TEST(GridStep, Saturates) {
    DiscretizationConfig config;
    EXPECT_EQ(grid_step(config.discretization, config.max_grid_size, 5.0, -5.0), config.discretization);
    EXPECT_EQ(grid_step(config.discretization, config.max_grid_size, kNaN, 1.0), config.discretization);
    EXPECT_TRUE(std::isfinite(grid_step(config.discretization, config.max_grid_size, -1e300, 1e300)));
}

TEST(DiscretizationConfig, EffectiveDiscretizationBeyondTwoToTheSixtyFourPoints) {
    // The point count saturates at 2^64; the step still grows until the grid fits.
    for (const double step : {5e-324, 1e-320, 1e-300}) {
        for (const std::uint64_t limit : {std::uint64_t{1}, std::uint64_t{10000000}, std::uint64_t{1} << 62}) {
            DiscretizationConfig config;
            config.discretization = step;
            config.max_grid_size = limit;
            // The span is 100 wide, so ceil(100 / coarse) is the point count the limit must cover.
            const double coarse = grid_step(config.discretization, config.max_grid_size, -40.0, 60.0);
            ASSERT_TRUE(std::isfinite(coarse) && coarse > 0.0) << step << " " << limit;
            EXPECT_LE(std::ceil(100.0 / coarse), static_cast<double>(limit)) << step << " " << limit;
            // Only by a power of two, and at most three doublings beyond what the limit needs.
            const double factor = std::log2(coarse / step);
            EXPECT_EQ(factor, std::round(factor));
            EXPECT_GT(8.0 * 100.0 / coarse, static_cast<double>(limit)) << step << " " << limit;
        }
    }
}

TEST(SipHash13, MatchesReferenceDigests) {
    // Digests of SipHash-1-3 with an all-zero key over the bytes 0, 1, ..., n-1,
    // as produced by CPython's bytes hash with PYTHONHASHSEED=0.
    const struct {
        std::size_t length;
        std::uint64_t digest;
    } cases[] = {
        {1, 0x68a914128e01e473ULL},
        {7, 0x2f098ab0c751325aULL},
        {8, 0xead411e67ebe2eeaULL},
        {15, 0xf30eb725bb91c9eaULL},
        {64, 0x75e05fd5bbc870c6ULL},
    };
    std::uint8_t bytes[64];
    // Each case hashes a prefix of bytes 0..63, covering lengths below, at and above one 8-byte
    // block.
    for (std::size_t i = 0; i < 64; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    for (const auto& c : cases) EXPECT_EQ(siphash13(0, 0, {bytes, c.length}), c.digest) << c.length;
}

// 0.0 == -0.0 is true, so the config compares equal. The digest must agree too, or equal configs
// would hash differently.
TEST(DiscretizationConfig, DigestTreatsSignedZerosAlike) {
    DiscretizationConfig positive;
    positive.tail_mass_truncation = 0.0;
    DiscretizationConfig negative = positive;
    negative.tail_mass_truncation = -0.0;
    EXPECT_EQ(positive, negative);
    EXPECT_EQ(positive.digest(), negative.digest());
}

}  // namespace
}  // namespace kesto
