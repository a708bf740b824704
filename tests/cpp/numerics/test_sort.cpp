/*
 * Checks that sort_by_total_order reports success and leaves the same bit patterns as std::sort
 * with std::strong_order. That order puts negative NaNs first, then -inf, the negatives, -0.0,
 * +0.0, the positives and positive NaNs. Comparing bits is needed because == would treat -0.0 as
 * 0.0 and reject every NaN.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <vector>

#include "numerics/random.hpp"
#include "numerics/sort.hpp"

namespace kesto {
namespace {

std::vector<std::uint64_t> bits_of(const std::vector<double>& values) {
    std::vector<std::uint64_t> bits;
    for (const double v : values) bits.push_back(std::bit_cast<std::uint64_t>(v));
    return bits;
}

TEST(SortByTotalOrder, MatchesTheTotalOrderWithTiesZerosInfinitiesAndNaNs) {
    ChaCha12 rng(3);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, std::size_t{300001}}) {
        std::vector<double> values(n);
        for (double& v : values) {
            const std::uint64_t pick = rng.below(10);
            // The mix produces heavy ties through quarter-rounded normals, along with both zeros,
            // -inf, NaNs of both signs and subnormals.
            v = pick == 0   ? -0.0
                : pick == 1 ? 0.0
                : pick == 2 ? -INFINITY
                : pick == 3 ? (rng.below(2) ? nan : -nan)
                : pick == 4 ? std::ldexp(standard_normal(rng), -1070)  // subnormal
                            : std::round(standard_normal(rng) * 4) / 4;
        }
        std::vector<double> expected = values;
        std::sort(expected.begin(), expected.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
        ASSERT_TRUE(sort_by_total_order(values));
        EXPECT_EQ(bits_of(values), bits_of(expected)) << "n " << n;
    }
    std::vector<double> same(5, 2.5);
    // An all-equal input checks that ties alone leave the values in place.
    ASSERT_TRUE(sort_by_total_order(same));
    EXPECT_EQ(same, std::vector<double>(5, 2.5));
}

}  // namespace
}  // namespace kesto
