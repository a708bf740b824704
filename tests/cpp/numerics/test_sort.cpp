#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <cstdint>
#include <vector>

#include "numerics/random.hpp"
#include "parallel/sort.hpp"

namespace kesto {
namespace {

std::vector<std::uint64_t> bits_of(const std::vector<double>& values) {
    std::vector<std::uint64_t> bits;
    for (const double v : values) bits.push_back(std::bit_cast<std::uint64_t>(v));
    return bits;
}

TEST(ParallelSort, MatchesTheTotalOrderForAnySize) {
    ChaCha12 rng(3);
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, std::size_t{65537},
                                std::size_t{300001}}) {
        std::vector<double> values(n);
        // Few distinct values, both zeros, and infinities: ties are common.
        for (double& v : values) {
            const std::uint64_t pick = rng.below(8);
            v = pick == 0 ? -0.0 : pick == 1 ? 0.0 : pick == 2 ? -INFINITY : std::round(standard_normal(rng) * 4) / 4;
        }
        std::vector<double> expected = values;
        std::sort(expected.begin(), expected.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
        parallel_sort(values);
        EXPECT_EQ(bits_of(values), bits_of(expected)) << "n " << n;
    }
}

}  // namespace
}  // namespace kesto
