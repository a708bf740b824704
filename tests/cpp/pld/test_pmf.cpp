/*
 * Tests the Pmf grid type: a dense vector of masses starting at an integer offset, with loss
 * (offset + index) * discretization, plus separate +inf and -inf masses, upper and lower tail
 * budgets, and a grid-size limit. Sparse construction, floor division and loss lookup are checked
 * first. Coarsen moves each mass up to the next coarse point, and maybe_coarsen picks the smallest
 * power of two that fits the limit. validate_composable decides which side to coarsen before
 * compose. Compose and self_compose are compared against the fixtures' direct convolutions for
 * tail-mass union, budget charging, grid-limit coarsening and overflow errors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "numerics/truncation.hpp"
#include "pld/pmf/sparse.hpp"
#include "base/allocation.hpp"
#include "test_support.hpp"

namespace kesto {
namespace {

using fixtures::direct_convolution;
using fixtures::direct_self_convolution;
using fixtures::pmf_of;

// A composition's masses: upper bounds on the exact ones (up to the reference's
// own rounding), above them by at most the transforms' round-off bound.
void expect_composed_probs(const std::vector<double>& actual, const std::vector<double>& expected) {
    // The lower bound allows only relative rounding of 1e-15 below the reference; the upper bound
    // allows an absolute 1e-12 above it.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_GE(actual[i], expected[i] * (1 - 1e-15)) << "index " << i;
        EXPECT_LE(actual[i], expected[i] + 1e-12) << "index " << i;
    }
}

TEST(FromSparse, WritesEachMassAtItsKeyFromTheSmallestKey) {
    // Arguments are the key-to-mass map, grid limit, step and +inf mass. The offset is the
    // smallest key, -2, and keys -2..1 fill four slots, with zeros in the gaps at -1 and 0.
    const Pmf pmf = from_sparse({{-2, 0.25}, {1, 0.5}}, 77, 0.01, 0.125);
    EXPECT_EQ(pmf.offset, -2);
    EXPECT_EQ(pmf.probs, (std::vector<double>{0.25, 0.0, 0.0, 0.5}));
    EXPECT_EQ(pmf.discretization, 0.01);
    EXPECT_EQ(pmf.infinity_mass, 0.125);
    EXPECT_EQ(pmf.max_grid_size, 77u);
    EXPECT_EQ(pmf.neg_infinity_mass, 0.0);
}

// With no keys, the offset falls back to 0 and only the +inf mass is kept.
TEST(FromSparse, EmptyMapGivesEmptyProbsAtOffsetZero) {
    const Pmf pmf = from_sparse({}, 10, 0.5, 0.25);
    EXPECT_TRUE(pmf.probs.empty());
    EXPECT_EQ(pmf.offset, 0);
    EXPECT_EQ(pmf.infinity_mass, 0.25);
}

// Keys from int64 min to max span 2^64 = 18446744073709551616 points, 8 bytes each, so 2^67 bytes.
// The size is reported without wrapping, and the failure comes as a thrown AllocationError, not a
// Result.
TEST(FromSparse, SupportTooWideToAllocateIsRefusedWithItsSize) {
    const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    const std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    try {
        from_sparse({{lowest, 0.5}, {highest, 0.5}}, 10, 1.0, 0.0);
        FAIL() << "a support of 2^64 points was allocated";
    } catch (const AllocationError& error) {
        EXPECT_STREQ(error.what(),
                     "not enough memory for a loss grid of 18446744073709551616 points, 147573952589676412928 bytes");
    }
}

// Unlike C++ division, which truncates toward zero, -7 / 2 gives -4 here, not -3. Dividing int64
// min by 2 is exact, so it checks the extreme value does not overflow.
TEST(FloorDiv, RoundsTowardNegativeInfinity) {
    struct Case { std::int64_t a, b, expected; };
    for (const Case c : {Case{7, 2, 3}, Case{-7, 2, -4}, Case{7, -2, -4}, Case{-7, -2, 3}, Case{-8, 2, -4},
                         Case{0, 3, 0}, Case{-1, 4, -1}, Case{std::numeric_limits<std::int64_t>::min(), 2,
                                                               std::numeric_limits<std::int64_t>::min() / 2}}) {
        EXPECT_EQ(floor_div(c.a, c.b), c.expected) << c.a << " / " << c.b;
    }
}

TEST(LossAtIndex, IsGridIndexTimesStep) {
    // Loss (-3 + 0) * 0.25 = -0.75 and (-3 + 1) * 0.25 = -0.5.
    const Pmf pmf = pmf_of({0.5, 0.5}, 0.25, -3);
    EXPECT_EQ(pmf.loss_at_index(0), -0.75);
    EXPECT_EQ(pmf.loss_at_index(1), -0.5);
}

// Fine index i goes to coarse index floor(i / f) + 1, strictly above it. With f = 2, fine 0 and 1
// go to 1 and fine 2 goes to 2, giving offset 1 and {a + b, c}. Fine -3 and -2 go to -1 and 0,
// giving offset -1 and {a, b}.
TEST(Coarsen, ExamplesMoveEveryLossUp) {
    const double a = 0.1, b = 0.2, c = 0.3;
    const Pmf from_zero = pmf_of({a, b, c}, 0.5, 0).coarsen(2);
    EXPECT_EQ(from_zero.offset, 1);
    EXPECT_EQ(from_zero.probs, (std::vector<double>{a + b, c}));
    EXPECT_EQ(from_zero.discretization, 1.0);

    const Pmf from_negative = pmf_of({a, b}, 0.5, -3).coarsen(2);
    EXPECT_EQ(from_negative.offset, -1);
    EXPECT_EQ(from_negative.probs, (std::vector<double>{a, b}));
}

// Factors 0 and 1 both leave probabilities, offset and step unchanged.
TEST(Coarsen, FactorBelowTwoIsACopy) {
    const Pmf pmf = pmf_of({0.25, 0.75}, 0.5, -4, 0.01);
    for (const std::uint64_t factor : {0u, 1u}) {
        const Pmf copy = pmf.coarsen(factor);
        EXPECT_EQ(copy.probs, pmf.probs);
        EXPECT_EQ(copy.offset, pmf.offset);
        EXPECT_EQ(copy.discretization, pmf.discretization);
    }
}

// Each fine index i must land on the coarse point strictly above it and at
// most one coarse step higher: i < coarse_index * f <= i + f.
TEST(Coarsen, EachEntryLandsOnTheNextCoarsePointAbove) {
    // Puts a unit mass at every position of small grids, across signed offsets and several
    // factors, and checks where it lands.
    for (const std::uint64_t factor : {2u, 3u, 4u, 8u}) {
        for (std::int64_t offset = -9; offset <= 9; ++offset) {
            for (std::size_t len = 1; len <= 6; ++len) {
                for (std::size_t i = 0; i < len; ++i) {
                    std::vector<double> probs(len, 0.0);
                    probs[i] = 1.0;
                    const Pmf coarse = pmf_of(probs, 1.0, offset).coarsen(factor);
                    const auto landed = std::find(coarse.probs.begin(), coarse.probs.end(), 1.0);
                    ASSERT_NE(landed, coarse.probs.end());
                    const std::int64_t coarse_index = coarse.offset + (landed - coarse.probs.begin());
                    const std::int64_t fine = offset + static_cast<std::int64_t>(i);
                    const auto f = static_cast<std::int64_t>(factor);
                    EXPECT_LT(fine, coarse_index * f) << "offset " << offset << " i " << i << " f " << f;
                    EXPECT_LE(coarse_index * f, fine + f) << "offset " << offset << " i " << i << " f " << f;
                }
            }
        }
    }
}

// Coarsening changes only the finite grid: both infinite masses, the limit and both budgets carry
// over, and the finite total stays 0.2 + 0.3 + 0.1 = 0.6.
TEST(Coarsen, KeepsTailMassesAndBudgets) {
    Pmf pmf = pmf_of({0.2, 0.3, 0.1}, 0.5, 1, 0.25, 99);
    pmf.neg_infinity_mass = 0.15;
    pmf.upper_tail_budget = 1e-9;
    pmf.lower_tail_budget = 2e-9;
    const Pmf coarse = pmf.coarsen(4);
    EXPECT_EQ(coarse.infinity_mass, 0.25);
    EXPECT_EQ(coarse.neg_infinity_mass, 0.15);
    EXPECT_EQ(coarse.max_grid_size, 99u);
    EXPECT_EQ(coarse.upper_tail_budget, 1e-9);
    EXPECT_EQ(coarse.lower_tail_budget, 2e-9);
    EXPECT_NEAR(std::accumulate(coarse.probs.begin(), coarse.probs.end(), 0.0), 0.6, 1e-15);
}

TEST(Coarsen, OffsetsNearTheSignedLimitsDoNotWrap) {
    const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    // The factor 2^63 is the largest power of two an unsigned 64-bit value holds, and fine indices
    // near int64 min must still divide without wrapping.
    const Pmf coarse = pmf_of({0.5, 0.5}, 1.0, lowest + 1).coarsen(std::uint64_t{1} << 63);
    // Index lowest + 1 lies in the block [lowest, 0), which rounds up to grid point 0.
    EXPECT_EQ(coarse.offset, 0);
    EXPECT_EQ(coarse.probs, (std::vector<double>{1.0}));
}

// Eleven points at offset 0: factor 2 gives coarse points 1..6 (six), factor 4 gives 1..3, factor
// 8 gives 1..2, and factor 16 gives only 1. So limits 10 and 6 take 2, limits 5 and 3 take 4,
// limit 2 takes 8 and limit 1 takes 16.
TEST(MaybeCoarsen, UsesTheSmallestSufficientPowerOfTwo) {
    struct Case { std::uint64_t limit; std::uint64_t factor; };
    const std::vector<double> probs(11, 1.0 / 11.0);
    for (const Case c : {Case{11, 1}, Case{12, 1}, Case{10, 2}, Case{6, 2}, Case{5, 4}, Case{3, 4}, Case{2, 8},
                         Case{1, 16}}) {
        const Pmf result = pmf_of(probs, 0.125, 0, 0.0, c.limit).maybe_coarsen();
        EXPECT_EQ(result.discretization, 0.125 * static_cast<double>(c.factor)) << "limit " << c.limit;
        EXPECT_LE(result.probs.size(), c.limit) << "limit " << c.limit;
    }
}

// Zero or NaN means no budget, so the other value wins. When both are set, the smaller one is
// kept.
TEST(CombineBudgets, ZeroMeansUnsetOtherwiseTheSmaller) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { double a, b, expected; };
    for (const Case c : {Case{0.0, 0.0, 0.0}, Case{0.0, 1e-9, 1e-9}, Case{1e-9, 0.0, 1e-9}, Case{1e-9, 3e-9, 1e-9},
                         Case{4e-9, 2e-9, 2e-9}, Case{nan, 2e-9, 2e-9}, Case{2e-9, nan, 2e-9}}) {
        EXPECT_EQ(combine_budgets(c.a, c.b), c.expected) << c.a << ", " << c.b;
    }
}

// Steps equal up to a relative 1e-11 count as equal. Exact power-of-two ratios (2, 8, 1024) are
// accepted, and the factor goes on the finer side, leaving 1 on the coarser one.
TEST(ValidateComposable, PowerOfTwoRatiosCoarsenTheFinerSide) {
    struct Case { double self_step, other_step; std::uint64_t self_factor, other_factor; };
    for (const Case c : {Case{0.001, 0.001, 1, 1}, Case{1.0, 1.0 + 1e-11, 1, 1}, Case{1.0 + 1e-11, 1.0, 1, 1},
                         Case{0.001, 0.002, 2, 1}, Case{0.002, 0.001, 1, 2}, Case{0.1, 0.8, 8, 1},
                         Case{1e-4, 1e-4 * 1024, 1024, 1}}) {
        const auto grid = validate_composable(pmf_of({1.0}, c.self_step, 0), pmf_of({1.0}, c.other_step, 0));
        ASSERT_TRUE(grid.has_value()) << c.self_step << " vs " << c.other_step;
        EXPECT_EQ(grid->self_factor, c.self_factor) << c.self_step << " vs " << c.other_step;
        EXPECT_EQ(grid->other_factor, c.other_factor) << c.self_step << " vs " << c.other_step;
    }
}

// A ratio of 3, 1.5 or 6, a zero step and a NaN step are all mismatches. Steps print in short form
// ("1", "NaN") with self's step first.
TEST(ValidateComposable, OtherRatiosAreAMismatchNamingSelfFirst) {
    struct Case { double self_step, other_step; const char* message; };
    for (const Case c : {Case{0.001, 0.003, "Discretization intervals differ: 0.001 != 0.003"},
                         Case{0.0003, 0.0001, "Discretization intervals differ: 0.0003 != 0.0001"},
                         Case{1.0, 1.5, "Discretization intervals differ: 1 != 1.5"},
                         Case{1.0, 6.0, "Discretization intervals differ: 1 != 6"},
                         Case{0.0, 1.0, "Discretization intervals differ: 0 != 1"},
                         Case{std::nan(""), 1.0, "Discretization intervals differ: NaN != 1"}}) {
        const auto grid = validate_composable(pmf_of({1.0}, c.self_step, 0), pmf_of({1.0}, c.other_step, 0));
        ASSERT_FALSE(grid.has_value()) << c.message;
        EXPECT_TRUE(grid.error().is<PldError::DiscretizationMismatch>());
        EXPECT_EQ(grid.error().message(), c.message);
    }
}

// Offsets add: -2 + 5 = 3. Infinite masses combine as a union: +inf is 1 - 0.9 * 0.8 = 0.28 and
// -inf is 1 - 0.95 * 1 = 0.05. The limit is the larger, 80. Each budget comes from
// combine_budgets, where the unset side yields to the set one, and nothing is charged during a
// plain compose.
TEST(Compose, IsTheConvolutionWithUnionTailMasses) {
    Pmf left = pmf_of({0.1, 0.2, 0.3, 0.15}, 0.01, -2, 0.1, 50);
    left.neg_infinity_mass = 0.05;
    left.upper_tail_budget = 1e-9;
    Pmf right = pmf_of({0.5, 0.1, 0.2}, 0.01, 5, 0.2, 80);
    right.neg_infinity_mass = 0.0;
    right.lower_tail_budget = 3e-9;

    const auto composed = left.compose(right);
    ASSERT_TRUE(composed.has_value());
    expect_composed_probs(composed->probs, direct_convolution(left.probs, right.probs));
    EXPECT_EQ(composed->offset, 3);
    EXPECT_EQ(composed->discretization, 0.01);
    EXPECT_NEAR(composed->infinity_mass, 0.28, 1e-16);
    EXPECT_EQ(composed->neg_infinity_mass, 0.05);
    EXPECT_EQ(composed->max_grid_size, 80u);
    EXPECT_EQ(composed->upper_tail_budget, 1e-9);
    EXPECT_EQ(composed->lower_tail_budget, 3e-9);
}

TEST(Compose, CoarsensTheFinerGridFirst) {
    const Pmf fine = pmf_of({0.1, 0.2, 0.3, 0.4}, 0.001, -1);
    const Pmf coarse = pmf_of({0.5, 0.5}, 0.002, 3);
    // Coarsening the 0.001 grid by 2 moves fine -1 and 0 to 0 and 1, fine 1 to 1 and fine 2 to 2,
    // giving offset 0. The composed offset is therefore 0 + 3 = 3.
    const Pmf fine_on_coarse_grid = fine.coarsen(2);
    for (const bool fine_first : {true, false}) {
        const auto composed = fine_first ? fine.compose(coarse) : coarse.compose(fine);
        ASSERT_TRUE(composed.has_value());
        EXPECT_EQ(composed->discretization, 0.002);
        EXPECT_EQ(composed->offset, fine_on_coarse_grid.offset + coarse.offset);
        expect_composed_probs(composed->probs, direct_convolution(fine_on_coarse_grid.probs, coarse.probs));
    }
}

TEST(Compose, MismatchedGridsFail) {
    // A step ratio of 3 cannot be bridged by coarsening, so composition fails.
    const auto composed = pmf_of({1.0}, 0.001, 0).compose(pmf_of({1.0}, 0.003, 0));
    ASSERT_FALSE(composed.has_value());
    EXPECT_EQ(composed.error().message(), "Discretization intervals differ: 0.001 != 0.003");
}

// Two 6-point grids give 11 points. The larger limit, 5, applies: factor 2 leaves coarse points
// 1..6 (six) and factor 4 leaves 1..3, so the step becomes 0.5 * 4 = 2.
TEST(Compose, CoarsensAResultBeyondTheGridLimit) {
    const std::vector<double> probs(6, 1.0 / 6.0);
    const auto composed = pmf_of(probs, 0.5, 0, 0.0, 5).compose(pmf_of(probs, 0.5, 0, 0.0, 4));
    ASSERT_TRUE(composed.has_value());
    // 11 points over a limit of 5 need a factor of 4 (2 would leave 6).
    EXPECT_EQ(composed->discretization, 2.0);
    EXPECT_LE(composed->probs.size(), 5u);
    EXPECT_NEAR(std::accumulate(composed->probs.begin(), composed->probs.end(), 0.0), 1.0, 1e-9);
}

TEST(Compose, EmptySideGivesEmptyProbs) {
    const auto composed = pmf_of({}, 0.5, 0, 0.3).compose(pmf_of({0.5, 0.5}, 0.5, 2));
    ASSERT_TRUE(composed.has_value());
    EXPECT_TRUE(composed->probs.empty());
    EXPECT_EQ(composed->infinity_mass, 0.3);
}

TEST(Compose, OffsetOverflowIsANumericalError) {
    const std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    // int64 max + 1 would wrap, so the offset sum is checked and reported as a NumericalError.
    const auto composed = pmf_of({1.0}, 1.0, highest).compose(pmf_of({1.0}, 1.0, 1));
    ASSERT_FALSE(composed.has_value());
    EXPECT_TRUE(composed.error().is<PldError::NumericalError>());
}

// A count of 1 copies every field, tail budgets included, with nothing charged.
TEST(SelfCompose, OnceIsAnIdenticalCopy) {
    Pmf pmf = pmf_of({0.25, 0.75}, 0.5, -3, 0.01, 123);
    pmf.neg_infinity_mass = 0.02;
    pmf.upper_tail_budget = 1e-10;
    pmf.lower_tail_budget = 1e-11;
    const auto once = pmf.self_compose(1);
    ASSERT_TRUE(once.has_value());
    EXPECT_EQ(once->probs, pmf.probs);
    EXPECT_EQ(once->offset, pmf.offset);
    EXPECT_EQ(once->discretization, pmf.discretization);
    EXPECT_EQ(once->infinity_mass, pmf.infinity_mass);
    EXPECT_EQ(once->neg_infinity_mass, pmf.neg_infinity_mass);
    EXPECT_EQ(once->max_grid_size, pmf.max_grid_size);
    EXPECT_EQ(once->upper_tail_budget, pmf.upper_tail_budget);
    EXPECT_EQ(once->lower_tail_budget, pmf.lower_tail_budget);
}

TEST(SelfCompose, EmptyProbsOnlyRepeatTheTailMasses) {
    Pmf pmf = pmf_of({}, 0.5, 7, 0.1, 9);
    pmf.neg_infinity_mass = 0.0;
    pmf.upper_tail_budget = 1e-3;
    const auto composed = pmf.self_compose(3);
    ASSERT_TRUE(composed.has_value());
    EXPECT_TRUE(composed->probs.empty());
    EXPECT_EQ(composed->offset, 7);
    EXPECT_NEAR(composed->infinity_mass, 0.271, 1e-15);
    EXPECT_EQ(composed->neg_infinity_mass, 0.0);
    EXPECT_FALSE(std::signbit(composed->neg_infinity_mass));
    EXPECT_EQ(composed->upper_tail_budget, 1e-3);
}

TEST(SelfCompose, OnePointIsRaisedToThePower) {
    // 0.5^3 = 0.125 at offset 2 * 3 = 6, and +inf is 1 - 0.125 = 0.875.
    const auto composed = pmf_of({0.5}, 0.25, 2, 0.5).self_compose(3);
    ASSERT_TRUE(composed.has_value());
    EXPECT_EQ(composed->probs, (std::vector<double>{0.125}));
    EXPECT_EQ(composed->offset, 6);
    EXPECT_NEAR(composed->infinity_mass, 0.875, 1e-15);
}

// With no budgets nothing is cut. The offset scales with the count, and +inf is 1 - 0.95^count.
TEST(SelfCompose, WithoutBudgetsMatchesRepeatedConvolution) {
    const Pmf pmf = pmf_of({0.1, 0.0, 0.3, 0.4, 0.15}, 0.1, -2, 0.05);
    for (const std::uint64_t count : {2u, 3u, 5u}) {
        const auto composed = pmf.self_compose(count);
        ASSERT_TRUE(composed.has_value());
        expect_composed_probs(composed->probs, direct_self_convolution(pmf.probs, count));
        EXPECT_EQ(composed->offset, -2 * static_cast<std::int64_t>(count));
        EXPECT_NEAR(composed->infinity_mass, 1.0 - std::pow(0.95, static_cast<double>(count)), 1e-15);
    }
}

TEST(SelfCompose, ChargesTheBudgetsInFullAndKeepsTheWindow) {
    Pmf pmf = pmf_of({0.2, 0.3, 0.3, 0.2}, 0.1, -1, 0.01);
    pmf.neg_infinity_mass = 1e-12;
    pmf.upper_tail_budget = 1e-10;
    pmf.lower_tail_budget = 3e-12;
    const std::uint64_t count = 20;
    // The lower budget still available is the budget minus the -inf mass already present: 3e-12 -
    // 1e-12.
    const double available_lower = 3e-12 - 1e-12;
    // The reference window [lo, hi] is taken from the full 20-fold convolution, whose index 0 sits
    // at offset -1 * 20.
    const auto [lo, hi] = compute_self_convolve_bounds_asymmetric(pmf.probs, count, 1e-10, available_lower);

    const auto composed = pmf.self_compose(count);
    ASSERT_TRUE(composed.has_value());
    EXPECT_EQ(composed->offset, -20 + static_cast<std::int64_t>(lo));
    ASSERT_EQ(composed->probs.size(), hi - lo + 1);
    const std::vector<double> full = direct_self_convolution(pmf.probs, count);
    for (std::uint64_t j = 0; j < composed->probs.size(); ++j) {
        EXPECT_NEAR(composed->probs[j], full[lo + j], 1e-12) << "window index " << j;
    }
    // The upper budget is charged in full on top of 1 - 0.99^20, however much mass the window
    // actually cut.
    EXPECT_NEAR(composed->infinity_mass, 1e-10 + (1.0 - std::pow(0.99, 20.0)), 1e-15);
    // 1 - (1 - 1e-12)^20 = 2e-11 - 1.9e-22.
    EXPECT_NEAR(composed->neg_infinity_mass, available_lower + 2e-11, 1e-21);
    // The budgets stay on the result unchanged after being charged, so later compositions see the
    // same values.
    EXPECT_EQ(composed->upper_tail_budget, 1e-10);
    EXPECT_EQ(composed->lower_tail_budget, 3e-12);
}

TEST(SelfCompose, ChargesTheUpperBudgetEvenWhenNothingIsCut) {
    // A single point needs no window, yet the 1e-10 upper budget is still added. Offset 4 * 7 =
    // 28, and the zero lower budget leaves -inf at 0.
    Pmf pmf = pmf_of({1.0}, 0.1, 4);
    pmf.upper_tail_budget = 1e-10;
    const auto composed = pmf.self_compose(7);
    ASSERT_TRUE(composed.has_value());
    EXPECT_EQ(composed->offset, 28);
    EXPECT_EQ(composed->infinity_mass, 1e-10);
    EXPECT_EQ(composed->neg_infinity_mass, 0.0);
}

// The existing -inf mass of 2e-10 already exceeds the 1e-10 lower budget, so the available lower
// budget is negative and nothing is charged.
TEST(SelfCompose, SpentLowerBudgetIsNotChargedAgain) {
    Pmf pmf = pmf_of({0.5, 0.5}, 0.1, 0);
    pmf.neg_infinity_mass = 2e-10;
    pmf.lower_tail_budget = 1e-10;
    const auto composed = pmf.self_compose(2);
    ASSERT_TRUE(composed.has_value());
    // 1 - (1 - 2e-10)^2 = 4e-10 - 4e-20, with nothing of the exhausted budget added.
    EXPECT_NEAR(composed->neg_infinity_mass, 4e-10, 1e-19);
}

TEST(SelfCompose, CoarsensAResultBeyondTheGridLimit) {
    // Four points composed four times give 13 points at offset 0. Factor 2 maps fine 0..12 to
    // coarse 1..7: seven points at offset 1 with step 1.0.
    const auto composed = pmf_of({0.25, 0.25, 0.25, 0.25}, 0.5, 0, 0.0, 8).self_compose(4);
    ASSERT_TRUE(composed.has_value());
    // 13 points over a limit of 8 need a factor of 2.
    EXPECT_EQ(composed->discretization, 1.0);
    EXPECT_EQ(composed->offset, 1);
    EXPECT_EQ(composed->probs.size(), 7u);
    EXPECT_NEAR(std::accumulate(composed->probs.begin(), composed->probs.end(), 0.0), 1.0, 1e-9);
}

TEST(SelfCompose, OffsetOverflowIsANumericalError) {
    // (int64 max / 2) * 3 exceeds int64 max, so the offset multiplication must be caught.
    const std::int64_t offset = std::numeric_limits<std::int64_t>::max() / 2;
    const auto composed = pmf_of({1.0}, 1.0, offset).self_compose(3);
    ASSERT_FALSE(composed.has_value());
    EXPECT_TRUE(composed.error().is<PldError::NumericalError>());
}

TEST(SelfCompose, ConvolutionErrorsPropagate) {
    // A count of 2^32 makes the convolution step fail, and its InvalidParameter kind reaches the
    // caller unchanged.
    const auto composed = pmf_of({0.5, 0.5}, 1.0, 0).self_compose(std::uint64_t{1} << 32);
    ASSERT_FALSE(composed.has_value());
    EXPECT_TRUE(composed.error().is<PldError::InvalidParameter>());
}


TEST(Compose, InfinityMassesNeverExceedOne) {
    // A charged upper budget on top of an infinity mass near 1 used to leave
    // 1.0000000000000004 after 1000 self-compositions.
    Pmf pmf = pmf_of({0.25, 0.25}, 0.01, 0, 0.5);
    pmf.upper_tail_budget = 5e-16;
    pmf.neg_infinity_mass = 0.5 - 1e-17;
    // About 0.4 of this lower budget remains beyond the -inf mass of nearly 0.5, and charging it
    // must not push -inf past 1.
    pmf.lower_tail_budget = 0.9;
    const auto composed = pmf.self_compose(1000);
    ASSERT_TRUE(composed);
    EXPECT_EQ(composed->infinity_mass, 1.0);
    EXPECT_LE(composed->neg_infinity_mass, 1.0);
    // Two +inf masses of 1 give the union 1 - 0 * 0 = 1, which must not exceed 1 either.
    const auto pair = pmf_of({1.0}, 0.01, 0, 1.0).compose(pmf_of({1.0}, 0.01, 0, 1.0));
    ASSERT_TRUE(pair);
    EXPECT_LE(pair->infinity_mass, 1.0);
}

}  // namespace
}  // namespace kesto
