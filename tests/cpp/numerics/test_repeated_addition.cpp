// Repeated addition in few steps against the additions taken one by one.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "numerics/logspace.hpp"
#include "numerics/random.hpp"
#include "numerics/repeated_addition.hpp"

namespace kesto {
namespace {

double one_by_one(double sum, double term, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) sum += term;
    return sum;
}

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

TEST(AddRepeatedly, MatchesTheAdditionsOneByOne) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double sum;
        double term;
        std::uint64_t count;
    };
    const Case cases[] = {
        {-0.0, 1.0, 1000000},           // a count of ones
        {-0.0, 0.0, 5},                 // -0.0 + 0.0 is +0.0
        {-0.0, -0.0, 5},
        {0.3, 0.1, 777777},
        {0x1p53, 1.0, 1000},            // every addition a tie, rounded to even
        {0x1p53 + 2.0, 3.0, 1001},      // ties at 2^53 + odd multiples of 1
        {0x1p52 + 1.0, 0.5, 999},       // ties from an odd start
        {1.0, 0x1p-60, 1000000},        // too small to move the sum
        {1.0, 0x1p-53, 100},            // exactly half a spacing: stays (even)
        {1.0 + 0x1p-52, 0x1p-53, 100},  // half a spacing from an odd sum: one step up, then stays
        {5e-324, 5e-324, 100000},       // subnormals into the normals
        {0.0, 1e-310, 300000},
        {1e300, 1e300, 1000000},        // overflows to infinity
        {1.0, inf, 3},
        {nan, 1.0, 3},
        {1.0, 0.0, 1u << 22},
        {-5.0, 0.7, 40},                // negative sums take the additions one by one
        {7.0, -0.25, 60},
        {2.0, 3.0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bits(add_repeatedly(c.sum, c.term, c.count)), bits(one_by_one(c.sum, c.term, c.count)))
            << c.sum << " + " << c.term << " x " << c.count;
    }
    // Counts no loop could take: exact while below 2^53, then stuck there (2^53 + 1 ties to even).
    EXPECT_EQ(add_repeatedly(0.0, 1.0, std::uint64_t{1} << 50), 0x1p50);
    EXPECT_EQ(add_repeatedly(0.0, 1.0, std::uint64_t{1} << 60), 0x1p53);
    // 0.1 rounds to a spacing of 0.125 in [2^49, 2^50) and to nothing above.
    EXPECT_EQ(add_repeatedly(0.0, 0.1, std::uint64_t{1} << 62), 0x1p50);
    ChaCha12 rng(11);
    for (int trial = 0; trial < 3000; ++trial) {
        const double sum = trial % 3 == 0 ? 0.0 : std::ldexp(rng.uniform(), static_cast<int>(rng.below(120)) - 60);
        const double term = std::ldexp(rng.uniform(), static_cast<int>(rng.below(80)) - 60);
        const std::uint64_t count = rng.below(20000);
        EXPECT_EQ(bits(add_repeatedly(sum, term, count)), bits(one_by_one(sum, term, count)))
            << sum << " + " << term << " x " << count;
    }
}

TEST(LogSumexpThenZeros, MatchesLogSumexpOverThePaddedValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::vector<double>> value_sets = {
        {}, {-3.0}, {2.5}, {-0.0}, {1.0, -2.0, 0.5}, {-700.0, -800.0}, {-inf, -inf}, {inf, -1.0}, {NAN, -1.0},
    };
    for (const auto& values : value_sets) {
        for (const std::uint64_t zeros : {0u, 1u, 2u, 3u, 1000u, 250001u}) {
            std::vector<double> padded = values;
            padded.resize(values.size() + zeros, 0.0);
            EXPECT_EQ(bits(log_sumexp_then_zeros(values, zeros)), bits(log_sumexp(padded)))
                << values.size() << " values, " << zeros << " zeros";
        }
    }
}

}  // namespace
}  // namespace kesto
