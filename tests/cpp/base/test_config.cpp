/*
 * Checks the validation order and messages of DiscretizationConfig::create, SipHash-1-3 against
 * fixed digests, and that config equality and digest ignore the sign of zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "base/discretization_config.hpp"
#include "numerics/constants.hpp"
#include "base/siphash.hpp"

namespace kesto {
namespace {

TEST(DiscretizationConfig, ValidationOrderAndMessages) {
    // Each row breaks the reported field and often later ones too. The messages fix the check
    // order: discretization, log bound, max_grid_size, mc_resolution, mc_failure_probability. NaN
    // fails the positivity check before the finiteness one, and -0 counts as not negative.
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
    // Valid arguments are accepted even with NaN as the fourth argument.
    auto config = DiscretizationConfig::create(1e-4, -50.0, 10000000, kNaN, 42, 1e-5, 1e-6);
    ASSERT_TRUE(config.has_value());
    // The max_grid_size of 10000000 is not copied into max_conv_grid, which comes out as 32768.
    EXPECT_EQ(config->max_conv_grid, 32768u);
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
    // Lengths 1, 7, 8, 15 and 64 cover inputs shorter than one 8-byte word, exactly one word, and
    // several words with and without a partial tail.
    for (std::size_t i = 0; i < 64; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    for (const auto& c : cases) EXPECT_EQ(siphash13(0, 0, {bytes, c.length}), c.digest) << c.length;
}

TEST(DiscretizationConfig, DigestTreatsSignedZerosAlike) {
    DiscretizationConfig positive;
    positive.tail_mass_truncation = 0.0;
    DiscretizationConfig negative = positive;
    // 0.0 and -0.0 compare equal but differ in their bits, and equality and digest must still
    // agree for both.
    negative.tail_mass_truncation = -0.0;
    EXPECT_EQ(positive, negative);
    EXPECT_EQ(positive.digest(), negative.digest());
}

}  // namespace
}  // namespace kesto
