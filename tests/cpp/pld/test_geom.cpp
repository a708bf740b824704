/*
 * Checks GeomPmf, a distribution over values e^(log_start + i * log_ratio) plus masses at 0 and at
 * +infinity. It covers the directed-rounding helpers, conversion from loss PMFs by exp and by exp
 * of the negated loss, padding, and the index table that places pair sums. It checks conv and
 * self_conv against an exact reference, then conversion back onto a loss grid. The reference lists
 * every atom in long double with exact_law and exact_sum. expect_directed_bounds then compares the
 * computed distribution function against exact_cdf, so rounding must push mass only in the stated
 * direction, and by no more than a given number of steps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "base/format.hpp"
#include "base/panic.hpp"
#include "pld/pmf/geom.hpp"
#include "test_support.hpp"

namespace kesto {
namespace {

using fixtures::pmf_of;
using enum Rounding;

// Suffix for failure messages, so a failing case shows which rounding direction it used.
const char* text(Rounding rounding) { return rounding == Down ? " down" : " up"; }

// Aggregate order is probs, log_start, log_ratio, zero_mass, infinity_mass; the two special masses
// default to 0.
GeomPmf geom_of(std::vector<double> probs, double log_start, double log_ratio, double zero_mass = 0.0,
                double infinity_mass = 0.0) {
    return GeomPmf{std::move(probs), log_start, log_ratio, zero_mass, infinity_mass};
}

// std::get throws if the error is some other kind, which fails the calling test instead of
// comparing text.
std::string error_detail(const PldError& error) { return std::get<PldError::InvalidParameter>(error.kind()).detail; }

// ---------------------------------------------------------------- directed rounding

TEST(DirectedNext, IsIeeeNextUpAndNextDown) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double max = std::numeric_limits<double>::max();
    struct Case { double x; Rounding rounding; double expected; };
    // Below 1 the double spacing halves, so the step down from 1 is epsilon/2. Both zeros step to
    // the smallest denormal, max steps up to infinity, and -tiny steps up to a zero, whose sign
    // EXPECT_EQ cannot tell apart.
    for (const Case c : {Case{1.0, Up, 1.0 + std::numeric_limits<double>::epsilon()},
                         Case{1.0, Down, 1.0 - std::numeric_limits<double>::epsilon() / 2},
                         Case{0.0, Up, tiny}, Case{-0.0, Up, tiny}, Case{0.0, Down, -tiny},
                         Case{-0.0, Down, -tiny}, Case{kInf, Up, kInf}, Case{-kInf, Down, -kInf},
                         Case{max, Up, kInf}, Case{-kInf, Up, -max}, Case{kInf, Down, max},
                         Case{-tiny, Up, -0.0}}) {
        EXPECT_EQ(directed_next(c.x, c.rounding), c.expected) << c.x << text(c.rounding);
    }
    EXPECT_TRUE(std::isnan(directed_next(nan, Up)));
    EXPECT_TRUE(std::isnan(directed_next(nan, Down)));
}

TEST(DirectedIndex, MovesAnExactIntegerAWholeIndexAndSaturates) {
    struct Case { double position; Rounding rounding; std::int64_t expected; };
    // An exact integer moves a whole index in the rounding direction (3 goes to 4 up and 2 down),
    // while 2.5 goes to its neighbour. Huge positions saturate at the int64 ends, and NaN gives 0.
    for (const Case c : {Case{3.0, Up, 4}, Case{3.0, Down, 2}, Case{2.5, Up, 3}, Case{2.5, Down, 2},
                         Case{-2.0, Up, -1}, Case{-2.0, Down, -3}, Case{0.0, Up, 1}, Case{0.0, Down, -1},
                         Case{1e300, Up, std::numeric_limits<std::int64_t>::max()},
                         Case{-1e300, Down, std::numeric_limits<std::int64_t>::min()},
                         Case{std::numeric_limits<double>::quiet_NaN(), Up, 0}}) {
        EXPECT_EQ(directed_index(c.position, c.rounding), c.expected) << c.position << text(c.rounding);
    }
}

// ---------------------------------------------------------------- conversions

TEST(FromPmf, ExpKeepsTheGridAndExpNegReversesIt) {
    // Offset -2 at step 0.5 gives the losses -1, -0.5 and 0 for the three masses.
    Pmf pmf = pmf_of({0.1, 0.2, 0.3}, 0.5, -2, 0.25);
    pmf.neg_infinity_mass = 0.15;

    // exp keeps the order, so log values equal the losses and log_start is the lowest loss, -1.
    const GeomPmf up = *GeomPmf::from_pmf_exp(pmf);
    EXPECT_EQ(up.probs, pmf.probs);
    EXPECT_EQ(up.log_start, -1.0);
    EXPECT_EQ(up.log_ratio, 0.5);
    EXPECT_EQ(up.zero_mass, 0.15);      // loss -inf is the value 0
    EXPECT_EQ(up.infinity_mass, 0.25);

    // Negating the losses reverses the order, so the probs are flipped to keep log values
    // ascending: 0, 0.5, 1.
    const GeomPmf down = *GeomPmf::from_pmf_exp_neg(pmf);
    EXPECT_EQ(down.probs, (std::vector<double>{0.3, 0.2, 0.1}));
    EXPECT_EQ(down.log_start, -0.0);    // -(top loss 0)
    EXPECT_EQ(down.log_ratio, 0.5);
    EXPECT_EQ(down.zero_mass, 0.25);    // e^-inf = 0
    EXPECT_EQ(down.infinity_mass, 0.15);
    EXPECT_EQ(down.log_value(2), 1.0);  // the lowest loss -1, negated
}

TEST(FromPmf, EmptyPmfIsRefused) {
    const Pmf empty = pmf_of({}, 0.1, 0);
    for (const auto& result : {GeomPmf::from_pmf_exp(empty), GeomPmf::from_pmf_exp_neg(empty)}) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(), "Invalid parameter: empty PMF");
    }
}

TEST(PaddedTo, ExtendsWithZerosButNeverShortens) {
    const GeomPmf g = geom_of({0.5, 0.5}, 1.0, 0.25, 0.1, 0.2);
    // Padding only appends zeros, so zero_mass and infinity_mass carry over as they are.
    EXPECT_EQ(g.padded_to(4).probs, (std::vector<double>{0.5, 0.5, 0.0, 0.0}));
    EXPECT_EQ(g.padded_to(1).probs, g.probs);
    EXPECT_EQ(g.padded_to(4).zero_mass, 0.1);
}

// ---------------------------------------------------------------- index table

TEST(ConvolutionIndexTable, PlacesEachPairSumOnTheNextGridPointInTheRoundingDirection) {
    // Values 1, 2, 4 on both sides; the output grid starts at 2 (rounded) with ratio 2.
    const double r = std::log(2.0);
    // Both starts are ln 2 rounded in their direction: the grid value 2, the sum of the two
    // value-1 starts.
    const double up_start = directed_log_add(0.0, 0.0, Up);
    const double down_start = directed_log_add(0.0, 0.0, Down);
    // d = -2: 1 + 4 = 5 lands on 2 * 4 (up) or 2 * 2 (down) at j = 2, and so on.
    EXPECT_EQ(convolution_index_table(3, r, 0.0, 0.0, up_start, Up), (std::vector<std::int64_t>{0, 0, 0, 1, 2}));
    EXPECT_EQ(convolution_index_table(3, r, 0.0, 0.0, down_start, Down),
              (std::vector<std::int64_t>{-1, -1, 0, 0, 1}));
    // Zero length gives an empty table.
    EXPECT_TRUE(convolution_index_table(0, r, 0.0, 0.0, up_start, Up).empty());
}

// ---------------------------------------------------------------- conv against the exact sum

// The exact law of a sum: (natural log of the value, mass) atoms, plus the masses of 0 and +inf.
struct ExactLaw {
    // Atoms hold the natural log of each value, not the value, so sums of large values cannot
    // overflow. long double gives the reference precision beyond the double code under test.
    std::vector<std::pair<long double, long double>> atoms;
    long double zero = 0;
    long double infinity = 0;
};

ExactLaw exact_law(const GeomPmf& g) {
    // Zero-mass grid points are dropped, which keeps the atom lists of repeated sums smaller.
    ExactLaw law{{}, g.zero_mass, g.infinity_mass};
    for (std::size_t i = 0; i < g.n(); ++i) {
        if (g.probs[i] != 0.0) law.atoms.emplace_back(g.log_start + static_cast<long double>(i) * g.log_ratio, g.probs[i]);
    }
    return law;
}

long double log_add_exact(long double a, long double b) {
    const long double hi = std::max(a, b);
    // ln(e^a + e^b) computed through the larger term, so the exp never overflows; equal arguments
    // give a + ln 2.
    return hi + std::log1p(std::exp(std::min(a, b) - hi));
}

ExactLaw exact_sum(const ExactLaw& a, const ExactLaw& b) {
    ExactLaw sum;
    for (const auto& [x, p] : a.atoms) {
        for (const auto& [y, q] : b.atoms) sum.atoms.emplace_back(log_add_exact(x, y), p * q);
        // Adding the value 0 leaves x unchanged, so that atom keeps x with mass p times the other
        // zero mass.
        sum.atoms.emplace_back(x, p * b.zero);
    }
    for (const auto& [y, q] : b.atoms) sum.atoms.emplace_back(y, a.zero * q);
    sum.zero = a.zero * b.zero;
    // The sum is infinite when either side is: 1 - (1 - a)(1 - b), written out.
    sum.infinity = a.infinity + b.infinity - a.infinity * b.infinity;
    return sum;
}

// P[value <= e^x] of the exact law, counting atoms within `slack` above x.
long double exact_cdf(const ExactLaw& law, long double x, long double slack) {
    // The value 0 lies below every e^x, so the zero mass is always counted; the infinity mass
    // never is.
    long double total = law.zero;
    for (const auto& [v, p] : law.atoms) {
        if (v <= x + slack) total += p;
    }
    return total;
}

// Rounding up makes every value larger, so the computed law lies below the exact one
// in distribution function; and no value moves up more than `steps` grid steps. Downward
// is the mirror image. Masses are checked at every grid point and in total.
void expect_directed_bounds(const GeomPmf& result, const ExactLaw& exact, Rounding rounding, double steps) {
    const double r = result.log_ratio;
    const long double exact_total =
        std::accumulate(exact.atoms.begin(), exact.atoms.end(), exact.zero + exact.infinity,
                        [](long double s, const auto& atom) { return s + atom.second; });
    const double total = std::accumulate(result.probs.begin(), result.probs.end(), result.zero_mass + result.infinity_mass);
    // Rounding moves mass but must not create or lose any across the grid, 0 and infinity.
    EXPECT_NEAR(total, static_cast<double>(exact_total), 1e-14);

    double cdf = result.zero_mass;
    for (std::size_t m = 0; m < result.n(); ++m) {
        cdf += result.probs[m];
        const long double x = result.log_value(m);
        // P[V <= v_m] of the result against the exact law at v_m and one grid point on.
        const long double tie = 1e-9L * r;
        if (rounding == Up) {
            // Upward, the result may not hold more mass at or below v_m than the exact law, nor
            // less than the exact mass `steps` grid points lower.
            EXPECT_LE(cdf, exact_cdf(exact, x, tie) + 1e-14) << "grid point " << m;
            EXPECT_GE(cdf, exact_cdf(exact, x - steps * r, -tie) - 1e-14) << "grid point " << m;
        } else {
            // Downward, the mass at or below v_m covers the exact mass below v_(m+1).
            EXPECT_GE(cdf, exact_cdf(exact, x + r, -tie) - 1e-14) << "grid point " << m;
            // Downward, no mass may land more than `steps` points below where it was.
            EXPECT_LE(cdf, exact_cdf(exact, x + (steps + 1) * r, tie) + 1e-14) << "grid point " << m;
        }
    }
}

// Random masses summing to `mass`, with a run of zeros at both ends and scattered zeros inside.
std::vector<double> random_probs(std::size_t n, double mass, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> probs(n, 0.0);
    // The first n/20 and last n/10 entries stay zero, and about a tenth of the rest are zero. The
    // others lie in [0.01, 1.01), so the sum is positive for these lengths.
    for (std::size_t i = n / 20; i < n - n / 10; ++i) probs[i] = uniform(rng) < 0.1 ? 0.0 : 0.01 + uniform(rng);
    const double sum = std::accumulate(probs.begin(), probs.end(), 0.0);
    for (double& p : probs) p *= mass / sum;
    return probs;
}

TEST(Conv, TwoPointMassesAtOneStartSumOntoTheFirstPointOfTheShiftedGrid) {
    // A single point at e^0.3 added to itself gives 2e^0.3, whose log is 0.3 + ln 2, rounded up to
    // the next double.
    const GeomPmf point = geom_of({1.0}, 0.3, 0.01);
    const GeomPmf sum = *point.conv(point, Up);
    EXPECT_EQ(sum.probs, std::vector<double>{1.0});
    EXPECT_EQ(sum.log_start, directed_next(0.3 + std::log(2.0), Up));
    EXPECT_EQ(sum.zero_mass, 0.0);
    EXPECT_EQ(sum.infinity_mass, 0.0);
}

TEST(Conv, BoundsTheExactSumInBothDirections) {
    struct Case {
        std::size_t n_self, n_other;  // lengths: more than 64 chunks' worth and uneven splits
        double s_self, s_other, r;
        double zero_self, inf_self, zero_other, inf_other;
    };
    for (const Case& c : {Case{200, 200, 0.0, 0.0, 0.01, 0, 0, 0, 0},
                         Case{130, 61, -1.0, 0.4, 0.013, 0.05, 0.02, 0.1, 0.0},
                         Case{97, 150, 2.0, -3.0, 0.05, 0.0, 0.1, 0.03, 0.04},
                         Case{7, 3, 0.0, 0.0, 1.0, 0.2, 0.0, 0.0, 0.3},
                         // Starts far apart: one side's values vanish in the other's rounding.
                         Case{60, 80, 0.0, -100.0, 0.5, 0.0, 0.0, 0.0, 0.0},
                         Case{80, 60, -100.0, 3.0, 0.5, 0.1, 0.0, 0.0, 0.1}}) {
        // Seeds 1 and 2 give the two sides different shapes, and each side's finite mass leaves
        // room for its special masses.
        const GeomPmf a = geom_of(random_probs(c.n_self, 1 - c.zero_self - c.inf_self, 1), c.s_self, c.r,
                                  c.zero_self, c.inf_self);
        const GeomPmf b = geom_of(random_probs(c.n_other, 1 - c.zero_other - c.inf_other, 2), c.s_other, c.r,
                                  c.zero_other, c.inf_other);
        const ExactLaw exact = exact_sum(exact_law(a), exact_law(b));
        for (const Rounding rounding : {Up, Down}) {
            SCOPED_TRACE(::testing::Message() << c.n_self << "x" << c.n_other << text(rounding));
            const GeomPmf sum = *a.conv(b, rounding);
            // The output grid is as long as the longer input, and it starts at the directed
            // log-sum of the two starts.
            EXPECT_EQ(sum.n(), std::max(c.n_self, c.n_other));
            EXPECT_EQ(sum.log_start, directed_log_add(c.s_self, c.s_other, rounding));
            // A pair sum may land up to two grid steps from its exact value.
            expect_directed_bounds(sum, exact, rounding, 2.0);
        }
    }
}

TEST(Conv, RatiosMustAgreeWithinAnAbsoluteToleranceBelowOne) {
    struct Case { double r_self, r_other; bool accepted; };
    // The accepted gap is 1e-12 at ratio 1e-4 but 1e-11 at ratio 10, so the tolerance is fixed
    // below 1 and grows with the ratio above it.
    for (const Case c : {Case{1e-4, 1e-4 + 0.9e-12, true}, Case{1e-4, 1e-4 + 1.1e-12, false},
                         Case{10.0, 10.0 + 0.9e-11, true}, Case{10.0, 10.0 + 1.1e-11, false}}) {
        const auto result = geom_of({1.0}, 0.0, c.r_self).conv(geom_of({1.0}, 0.0, c.r_other), Up);
        EXPECT_EQ(result.has_value(), c.accepted) << c.r_self << " vs " << c.r_other;
        if (!result) {
            // The refusal message quotes both ratios through format_f64.
            EXPECT_EQ(error_detail(result.error()), "geometric grids must share a ratio: " + format_f64(c.r_self) +
                                                        " vs " + format_f64(c.r_other));
        }
    }
}

// ---------------------------------------------------------------- self_conv

TEST(SelfConv, OneIsACopyAndTwoIsOneConv) {
    const GeomPmf g = geom_of(random_probs(40, 0.9, 3), -0.5, 0.02, 0.06, 0.04);
    // t = 1 must return g unchanged; t = 2 must match one conv to within 1e-16.
    const GeomPmf once = g.self_conv(1, Up);
    EXPECT_EQ(once.probs, g.probs);
    EXPECT_EQ(once.log_start, g.log_start);
    EXPECT_EQ(once.zero_mass, g.zero_mass);
    const GeomPmf twice = g.self_conv(2, Down);
    const GeomPmf conv = *g.conv(g, Down);
    ASSERT_EQ(twice.n(), conv.n());
    for (std::size_t i = 0; i < conv.n(); ++i) EXPECT_NEAR(twice.probs[i], conv.probs[i], 1e-16) << i;
    EXPECT_EQ(twice.log_start, conv.log_start);
    EXPECT_EQ(twice.zero_mass, conv.zero_mass);
    EXPECT_EQ(twice.infinity_mass, conv.infinity_mass);
}

TEST(SelfConv, BoundsTheExactSumOfIndependentCopies) {
    const GeomPmf g = geom_of({0.0, 0.3, 0.1, 0.0, 0.35, 0.15}, 0.2, 0.07, 0.04, 0.06);
    for (const std::uint64_t t : {3u, 5u, 6u}) {
        ExactLaw exact = exact_law(g);
        for (std::uint64_t i = 1; i < t; ++i) exact = exact_sum(exact, exact_law(g));
        // Each convolution on the longest path of the powering chain moves a value by
        // at most a step and a bit.
        const double steps = static_cast<double>(std::bit_width(t) + std::popcount(t));
        for (const Rounding rounding : {Up, Down}) {
            SCOPED_TRACE(::testing::Message() << "t=" << t << text(rounding));
            expect_directed_bounds(g.self_conv(t, rounding), exact, rounding, steps);
        }
    }
}

TEST(SelfConv, HugeCountsKeepTheFiniteMass) {
    // A total a few ulps below 1: raised to the power 2^64 by powering it would vanish.
    GeomPmf g = geom_of({0.3, 0.4, 0.3 - 4e-16}, 0.0, 0.05, 0.0, 1e-30);
    const GeomPmf sum = g.self_conv(std::numeric_limits<std::uint64_t>::max(), Up);
    const double finite = std::accumulate(sum.probs.begin(), sum.probs.end(), 0.0);
    EXPECT_NEAR(finite, 1.0 - sum.infinity_mass, 1e-12);
    EXPECT_GT(sum.infinity_mass, 1e-12);  // 2^64 copies, each infinite with probability 1e-30
}

TEST(SelfConv, ZeroCountIsAProgrammingError) {
    try {
        // t = 0 is a broken precondition, so it panics with the assertion text rather than
        // returning an error.
        geom_of({1.0}, 0.0, 0.1).self_conv(0, Up);
        FAIL() << "no panic";
    } catch (const Panic& panic) {
        EXPECT_STREQ(panic.what(), "assertion failed: t >= 1");
    }
}

// ---------------------------------------------------------------- back to a loss grid

TEST(IntoPmfLog, MovesAValueOnAGridPointOneStepUnlessClampedAtTheEnd) {
    // Values e^0 and e^1 are losses 0 and 1, grid points 0 and 2 of the step 0.5.
    const auto make = [] { return geom_of({0.25, 0.75}, 0.0, 1.0, 0.125, 0.0625); };
    // The arguments are max_grid_size 10, rounding, scale 1 and step 0.5. Loss 0 moves up to 0.5.
    // Loss 1, the top grid point, stays clamped at 1, so only three points are used.
    const Pmf up = *make().into_pmf_log(10, Up, 1.0, 0.5);
    EXPECT_EQ(up.offset, 0);
    EXPECT_EQ(up.probs, (std::vector<double>{0.0, 0.25, 0.75}));
    EXPECT_EQ(up.discretization, 0.5);
    EXPECT_EQ(up.infinity_mass, 0.0625);
    // The value 0 has log -infinity, so zero_mass becomes the negative-infinity mass.
    EXPECT_EQ(up.neg_infinity_mass, 0.125);
    EXPECT_EQ(up.max_grid_size, 10u);
    EXPECT_EQ(up.upper_tail_budget, 0.0);
    EXPECT_EQ(make().into_pmf_log(10, Down, 1.0, 0.5)->probs, (std::vector<double>{0.25, 0.75, 0.0}));

    // The scale shifts the losses: ln(v / e) puts the values on -1 and 0.
    const Pmf scaled = *make().into_pmf_log(10, Up, std::exp(1.0), 0.5);
    EXPECT_EQ(scaled.offset, -2);
    EXPECT_EQ(scaled.probs.size(), 3u);
}

TEST(IntoPmfNegLog, NegatesTheLossesAndSwapsTheInfiniteMasses) {
    // Values e^0 and e^1 become losses 0 and -1; rounded down before negation, so up after.
    const Pmf pmf = *geom_of({0.25, 0.75}, 0.0, 1.0, 0.125, 0.0625).into_pmf_neg_log(10, 1.0, 0.5);
    EXPECT_EQ(pmf.offset, -2);
    // Loss -1 (value e^1) moves up to -0.5, while loss 0 is the top point and stays clamped.
    EXPECT_EQ(pmf.probs, (std::vector<double>{0.0, 0.75, 0.25}));  // losses -1, -0.5, 0
    EXPECT_EQ(pmf.infinity_mass, 0.125);                            // the value 0
    EXPECT_EQ(pmf.neg_infinity_mass, 0.0625);
}

TEST(IntoPmfLog, RoundTripOfALossPmfMovesEachMassAtMostOneStepUp) {
    // 300 losses from -0.15 in steps of 1e-3, with zero runs at both ends from random_probs.
    const Pmf pmf = pmf_of(random_probs(300, 1.0, 4), 1e-3, -150);
    const Pmf back = *(*GeomPmf::from_pmf_exp(pmf)).into_pmf_log(1000, Up, 1.0, 1e-3);
    const auto mass_at = [](const Pmf& p, std::int64_t index) {
        const std::int64_t i = index - p.offset;
        return i < 0 || i >= static_cast<std::int64_t>(p.probs.size()) ? 0.0 : p.probs[static_cast<std::size_t>(i)];
    };
    double cdf_original = 0.0;
    double cdf_back = 0.0;
    for (std::int64_t index = -160; index <= 160; ++index) {
        const double below = cdf_original;
        cdf_original += mass_at(pmf, index);
        cdf_back += mass_at(back, index);
        // Mass only moves up, so the returned CDF never exceeds the original. Since it moves at
        // most one step, the CDF is never below the original's value one index lower.
        EXPECT_LE(cdf_back, cdf_original + 1e-15) << index;
        EXPECT_GE(cdf_back + 1e-15, below) << index;
    }
    EXPECT_NEAR(cdf_back, 1.0, 1e-14);
}

TEST(IntoPmfLog, RefusesABadScaleAndAnOversizedGrid) {
    const auto make = [] { return geom_of({0.25, 0.75}, 0.0, 1.0); };
    // Zero, negative and NaN scales all get the same refusal.
    for (const double scale : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        const auto result = make().into_pmf_log(10, Up, scale, 0.5);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(error_detail(result.error()), "scale must be > 0");
    }
    // Losses 0 and 1 at step 0.5 need exactly three points, which fits a limit of 3 and not 2.
    EXPECT_TRUE(make().into_pmf_log(3, Up, 1.0, 0.5).has_value());  // exactly three points
    for (const auto& result : {make().into_pmf_log(2, Up, 1.0, 0.5), make().into_pmf_neg_log(2, 1.0, 0.5)}) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(error_detail(result.error()), "output grid of 3 points exceeds max_grid_size 2");
    }
    // Saturated ends: a span that does not fit 64 bits is refused, not wrapped.
    const auto huge = geom_of({0.5, 0.5}, -1e300, 2e300).into_pmf_log(std::numeric_limits<std::uint64_t>::max(), Up,
                                                                      1.0, 1.0);
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(error_detail(huge.error()),
              "output grid of 18446744073709551616 points exceeds max_grid_size 18446744073709551615");
}

}  // namespace
}  // namespace kesto
