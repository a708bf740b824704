/*
 * Checks that resolved_num_mc_samples returns the smallest sample count n whose resolution, as
 * recomputed by resolution_of, is at most the requested mc_resolution. It also checks the errors
 * for a resolution that needs too many samples or lies outside (0, 1).
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "amplification/monte_carlo/sample_count.hpp"

namespace kesto {
namespace {

DiscretizationConfig with_mc(double resolution, double failure_probability) {
    DiscretizationConfig config;
    config.mc_resolution = resolution;
    config.mc_failure_probability = failure_probability;
    return config;
}

// Computes 1 - (p / (2n))^(1/n) as -expm1 of a log, which keeps digits when the result is tiny.
// The value falls as n grows, so minimality is checked at n - 1.
double resolution_of(std::uint64_t n, double p) {
    const double count = static_cast<double>(n);
    return -std::expm1(std::log(p / (2.0 * count)) / count);
}

TEST(SampleCount, ResolvedSampleCountIsTheSmallestSufficient) {
    for (double r : {1e-2, 1e-3, 1e-5, 3.3e-6, 1e-7}) {
        for (double p : {1e-6, 1e-3, 0.5}) {
            auto n = resolved_num_mc_samples(with_mc(r, p));
            ASSERT_TRUE(n.has_value());
            EXPECT_LE(resolution_of(*n, p), r);
            if (*n > 1) {
                EXPECT_GT(resolution_of(*n - 1, p), r) << r << " " << p;
            }
        }
    }
    // With n = 1 the resolution is 1 - p / 2 = 1 - 5e-7, which meets the request, so one sample is
    // enough.
    EXPECT_EQ(*resolved_num_mc_samples(with_mc(1.0 - 5e-7, 1e-6)), 1u);
}

TEST(SampleCount, ResolvedSampleCountErrors) {
    auto tiny = resolved_num_mc_samples(with_mc(1e-300, 1e-6));
    ASSERT_FALSE(tiny.has_value());
    // The requested resolution is printed in full decimal, without an exponent.
    EXPECT_EQ(tiny.error().message(), "Invalid parameter: requested mc_resolution=" +
                                          std::string("0.") + std::string(299, '0') + "1 requires too many samples");
    auto invalid = resolved_num_mc_samples(with_mc(0.0, 1e-6));
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error().message(), "Invalid parameter: mc_resolution must be finite and in (0, 1), got 0");
}

}  // namespace
}  // namespace kesto
