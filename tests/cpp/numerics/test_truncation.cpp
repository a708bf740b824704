/*
 * Tests compute_self_convolve_bounds_asymmetric, which returns an index range [lo, hi] over the
 * count-fold self-convolution of a probability vector. The mass left above hi must fit the upper
 * budget, and the mass left below lo must fit the lower budget. The results are checked against an
 * exact long-double convolution. Budgets that are zero, negative or NaN keep the whole support, 0
 * to (size - 1) · count, and that top index saturates instead of wrapping.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "numerics/truncation.hpp"

namespace kesto {
namespace {

// The count-fold self-convolution by repeated direct convolution, in long double.
std::vector<long double> exact_self_convolution(const std::vector<double>& p, std::uint64_t count) {
    std::vector<long double> out(p.begin(), p.end());
    for (std::uint64_t c = 1; c < count; ++c) {
        // Each pass widens the support by size - 1. For example, three entries with count 40 give
        // 81 entries, indices 0 to 80.
        std::vector<long double> next(out.size() + p.size() - 1, 0.0L);
        for (std::size_t i = 0; i < out.size(); ++i) {
            for (std::size_t j = 0; j < p.size(); ++j) next[i + j] += out[i] * p[j];
        }
        out = std::move(next);
    }
    return out;
}

TEST(SelfConvolveBounds, NoBudgetKeepsTheWholeSupport) {
    struct Case { std::vector<double> probs; std::uint64_t count; double upper, lower; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {{0.5, 0.5}, 10, 0, 0},
        {{0.2, 0.3, 0.5}, 7, 0, 0},
        {{1.0}, 1000, 0, 0},
        {{0.1, 0.9}, 3, -1e-3, nan},  // neither budget is positive
    };
    for (const Case& c : cases) {
        const auto [lo, hi] = compute_self_convolve_bounds_asymmetric(c.probs, c.count, c.upper, c.lower);
        EXPECT_EQ(lo, 0U);
        // For example, {0.2, 0.3, 0.5} with count 7 keeps 0 to 14, and {1.0} with count 1000 keeps
        // only index 0.
        EXPECT_EQ(hi, (c.probs.size() - 1) * c.count);
    }
}

TEST(SelfConvolveBounds, TopSaturatesInsteadOfWrapping) {
    const auto [lo, hi] = compute_self_convolve_bounds_asymmetric(std::vector<double>{0.5, 0.2, 0.3},
                                                                  std::numeric_limits<std::uint64_t>::max(), 0, 0);
    EXPECT_EQ(lo, 0U);
    EXPECT_EQ(hi, std::numeric_limits<std::uint64_t>::max());
}

TEST(SelfConvolveBounds, NeverCutMoreThanTheBudgets) {
    struct Case { std::vector<double> probs; std::uint64_t count; double upper, lower; };
    const std::vector<Case> cases = {
        {{0.2, 0.5, 0.3}, 40, 1e-6, 1e-4},
        {{0.2, 0.5, 0.3}, 40, 1e-3, 0},
        {{0.2, 0.5, 0.3}, 40, 0, 1e-3},
        {{0.6, 0, 0, 0.1, 0.3}, 60, 1e-8, 1e-8},           // gaps in the support
        {{0.05, 0.1, 0.2, 0.3, 0.2, 0.1, 0.05}, 25, 1e-10, 1e-2},
        {{0.9, 0.0999}, 200, 1e-12, 1e-6},                   // sub-probability, skewed
        {{-1e-18, 0.5, 0.5}, 30, 1e-5, 1e-5},                // a round-off negative is ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "len " << c.probs.size() << " count " << c.count << " budgets " << c.upper
                                        << " " << c.lower);
        const auto [lo, hi] = compute_self_convolve_bounds_asymmetric(c.probs, c.count, c.upper, c.lower);
        const std::vector<long double> exact = exact_self_convolution(c.probs, c.count);
        // The top index is (size - 1) · count, the same full-support end as in the no-budget test.
        const std::uint64_t top = exact.size() - 1;
        ASSERT_LE(lo, hi);
        ASSERT_LE(hi, top);
        long double above = 0;
        long double below = 0;
        for (std::uint64_t i = 0; i <= top; ++i) {
            // The cut tails are summed in long double so the comparison with the budgets is not
            // itself spoiled by rounding.
            if (i > hi) above += exact[i];
            if (i < lo) below += exact[i];
        }
        EXPECT_LE(above, c.upper);
        EXPECT_LE(below, c.lower);
        // A positive budget on a wide support actually cuts; a zero one never does.
        if (c.upper > 0) {
            // Each row here is wide enough that any positive budget removes at least the top
            // index.
            EXPECT_LT(hi, top);
        } else {
            EXPECT_EQ(hi, top);
        }
        if (c.lower > 0) {
            EXPECT_GT(lo, 0U);
        } else {
            EXPECT_EQ(lo, 0U);
        }
    }
}

}  // namespace
}  // namespace kesto
