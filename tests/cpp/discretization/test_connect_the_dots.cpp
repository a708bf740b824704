/*
 * Tests the connect-the-dots discretization. discretize_from_deltas turns hockey-stick values
 * delta(i * h), sampled on a grid, into a PMF. The symmetric and asymmetric mechanisms first
 * evaluate a delta function over the grid and then build the PMF from those values. The checks
 * read pmf_delta back at grid points against the samples and require finite mass plus
 * infinity_mass to equal 1. They also check which span of masses is stored, how bad bounds and
 * grid sizes are refused before any evaluation, and that threaded and plain evaluation give
 * bit-identical grids.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "discretization/connect_the_dots.hpp"
#include "numerics/gaussian.hpp"
#include "pld/metrics.hpp"
#include "test_support.hpp"

namespace kesto {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Only the stored probs are summed, so tests add infinity_mass themselves.
double finite_mass(const Pmf& pmf) {
    double total = 0.0;
    for (const double p : pmf.probs) total += p;
    return total;
}

// The PMF's hockey-stick curve at every grid point i * h, i = first .. first + count - 1.
std::vector<double> curve_at_grid(const Pmf& pmf, std::int64_t first, std::size_t count) {
    // Grid points use the PMF's own discretization, so a coarsened step is followed automatically.
    std::vector<double> curve;
    for (std::size_t k = 0; k < count; ++k) {
        curve.push_back(pmf_delta(pmf, static_cast<double>(first + static_cast<std::int64_t>(k)) * pmf.discretization));
    }
    return curve;
}

using fixtures::config_with_step;

TEST(ConnectTheDots, SinglePointKeepsOneMassAndChargesTheRestToInfinity) {
    // Both bounds on grid point 1 of step 0.5.
    auto pmf = discretize_from_deltas(std::vector<double>{0.25}, 100, 0.5, 0.5, 0.5);
    ASSERT_TRUE(pmf.has_value());
    EXPECT_EQ(pmf->offset, 1);
    EXPECT_EQ(pmf->probs, std::vector<double>{0.75});
    EXPECT_EQ(pmf->infinity_mass, 0.25);

    // No finite mass left: nothing stored, everything at +inf.
    auto all_infinite = discretize_from_deltas(std::vector<double>{1.0}, 100, 0.5, 0.5, 0.5);
    ASSERT_TRUE(all_infinite.has_value());
    EXPECT_TRUE(all_infinite->probs.empty());
    EXPECT_EQ(all_infinite->infinity_mass, 1.0);
}

TEST(ConnectTheDots, RisingDeltaIsFlattenedBeforeMassesAreComputed) {
    // The last point rises above its predecessor; the running minimum flattens it to 0.3.
    auto pmf = discretize_from_deltas(std::vector<double>{0.5, 0.3, 0.4}, 100, 0.0, 1.0, 0.5);
    ASSERT_TRUE(pmf.has_value());
    // infinity_mass takes the flattened last value 0.3, not the raw 0.4.
    EXPECT_EQ(pmf->infinity_mass, 0.3);
    const std::vector<double> curve = curve_at_grid(*pmf, 0, 3);
    const std::vector<double> flattened{0.5, 0.3, 0.3};
    for (std::size_t k = 0; k < curve.size(); ++k) EXPECT_NEAR(curve[k], flattened[k], 1e-15) << "grid point " << k;
    EXPECT_NEAR(finite_mass(*pmf) + pmf->infinity_mass, 1.0, 1e-15);
}

// Each case samples deltas on the unit-step grid from 0 and expects a given offset and pattern of
// zero entries.
struct StoredRange {
    const char* name;
    std::vector<double> deltas;
    std::int64_t offset;           // grid index of the first stored mass
    std::vector<bool> zero_inside;  // which stored entries are (interior) zeros
};

class ConnectTheDotsStorage : public ::testing::TestWithParam<StoredRange> {};

TEST_P(ConnectTheDotsStorage, OnlyTheSpanOfPositiveMassesIsStored) {
    const StoredRange& c = GetParam();
    // With step 1, the upper bound is the last index, so the grid has exactly deltas.size()
    // points.
    const double last = static_cast<double>(c.deltas.size() - 1);
    auto pmf = discretize_from_deltas(c.deltas, 100, 0.0, last, 1.0);
    ASSERT_TRUE(pmf.has_value());
    EXPECT_EQ(pmf->offset, c.offset);
    ASSERT_EQ(pmf->probs.size(), c.zero_inside.size());
    for (std::size_t k = 0; k < c.zero_inside.size(); ++k) {
        if (c.zero_inside[k]) {
            EXPECT_EQ(pmf->probs[k], 0.0) << "entry " << k;
        } else {
            EXPECT_GT(pmf->probs[k], 0.0) << "entry " << k;
        }
    }
    // Clamped negative masses are made up for by rescaling to 1 - delta_last.
    EXPECT_NEAR(finite_mass(*pmf) + pmf->infinity_mass, 1.0, 1e-15);
    // infinity_mass equals the last delta exactly, not just within rounding.
    EXPECT_EQ(pmf->infinity_mass, c.deltas.back());
}

// In the first case the flat tail gives zero masses, and these are dropped. In the second, the
// leading 1.0 gives zero mass at index 0, so offset is 1. The zeros at indices 3 and 4 are kept
// because positive masses follow them. A curve stuck at 1 stores nothing. The name lambda labels
// each instance by its case name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectTheDotsStorage,
    ::testing::Values(
        StoredRange{"TrailingZerosDropped", {0.6, 0.3, 0.3, 0.3}, 0, {false, false}},
        StoredRange{"LeadingZeroDroppedInteriorZerosKept", {1.0, 0.6, 0.3, 0.3, 0.3, 0.1, 0.0}, 1,
                    {false, false, true, true, false, false}},
        StoredRange{"NoPositiveMass", {1.0, 1.0, 1.0}, 0, {}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ConnectTheDots, ClampedMassNeverLowersTheCurve) {
    // A flat stretch followed by a drop is not convex: one raw mass comes out negative, and
    // clamping it leaves more finite mass than 1 - delta_last. Taking the excess away must not
    // pull the curve below any sampled value.
    const std::vector<double> deltas{0.5, 0.3, 0.3, 0.1, 0.0};
    // Bounds 0..2 with h = 0.5 give indices 0..4, one per delta.
    auto pmf = discretize_from_deltas(deltas, 100, 0.0, 2.0, 0.5);
    ASSERT_TRUE(pmf.has_value());
    const std::vector<double> curve = curve_at_grid(*pmf, 0, deltas.size());
    for (std::size_t k = 0; k < deltas.size(); ++k) EXPECT_GE(curve[k], deltas[k] - 1e-15) << "grid point " << k;
    EXPECT_NEAR(finite_mass(*pmf) + pmf->infinity_mass, 1.0, 1e-15);
}

TEST(ConnectTheDots, RoundOffInAFineGaussianGridNeverLowersTheCurve) {
    // With sigma = 0.5 and h = 1e-4 the deep lower tail yields tens of thousands of
    // round-off negatives; their clamped mass must not be paid for by the upper losses.
    const double step = 1e-4;
    const double mu = 2.0;
    // Bounds of ±25 at h = 1e-4 give about 500001 points, enough for round-off negatives to pile
    // up in the tail.
    auto pld = discretize_symmetric_mechanism(config_with_step(step), -25.0, 25.0,
                                              [mu](double epsilon) { return gaussian_delta_at(mu, epsilon); });
    ASSERT_TRUE(pld.has_value());
    const Pmf& pmf = pld->remove;
    // Every 997th grid point is checked, allowing a relative shortfall of at most 1e-12 below the
    // exact value.
    for (std::int64_t i = -250000; i <= 250000; i += 997) {
        const double epsilon = static_cast<double>(i) * step;
        const double exact = gaussian_delta_at(mu, epsilon);
        EXPECT_GE(pmf_delta(pmf, epsilon), exact * (1.0 - 1e-12)) << "epsilon " << epsilon;
    }
    EXPECT_NEAR(finite_mass(pmf) + pmf.infinity_mass, 1.0, 1e-12);
}

TEST(ConnectTheDots, StepsBeyondTheExponentRangeKeepEveryMass) {
    // e^1000 overflows; in that limit each interior mass is the drop of delta onto the point.
    auto pmf = discretize_from_deltas(std::vector<double>{1.0, 0.5, 0.2, 0.0}, 100, 0.0, 3000.0, 1000.0);
    ASSERT_TRUE(pmf.has_value());
    EXPECT_EQ(pmf->offset, 1);
    ASSERT_EQ(pmf->probs.size(), 3u);
    EXPECT_DOUBLE_EQ(pmf->probs[0], 0.5);
    EXPECT_DOUBLE_EQ(pmf->probs[1], 0.3);
    EXPECT_DOUBLE_EQ(pmf->probs[2], 0.2);
    EXPECT_EQ(pmf->infinity_mass, 0.0);
}

TEST(ConnectTheDots, GaussianCurveIsReproducedAtEveryGridPoint) {
    const double step = 0.05;
    const double mu = 1.0;
    auto pld = discretize_symmetric_mechanism(config_with_step(step), -3.0, 3.0,
                                              [mu](double epsilon) { return gaussian_delta_at(mu, epsilon); });
    ASSERT_TRUE(pld.has_value());
    ASSERT_TRUE(pld->is_symmetric());
    const Pmf& pmf = pld->remove;
    EXPECT_EQ(pmf.discretization, step);
    // The grid runs from floor(lower / h) to ceil(upper / h), so it covers both bounds.
    const auto first = static_cast<std::int64_t>(std::floor(-3.0 / step));
    const auto last = static_cast<std::int64_t>(std::ceil(3.0 / step));
    const std::vector<double> curve = curve_at_grid(pmf, first, static_cast<std::size_t>(last - first + 1));
    for (std::int64_t i = first; i <= last; ++i) {
        const double expected = gaussian_delta_at(mu, static_cast<double>(i) * step);
        EXPECT_NEAR(curve[static_cast<std::size_t>(i - first)], expected, 1e-13) << "grid index " << i;
    }
    // infinity_mass is the delta at the last grid point, the one at or above the upper bound.
    EXPECT_EQ(pmf.infinity_mass, gaussian_delta_at(mu, static_cast<double>(last) * step));
    EXPECT_NEAR(finite_mass(pmf) + pmf.infinity_mass, 1.0, 1e-14);
    // The connect-the-dots PLD carries nothing else: no source, no budgets, no Monte Carlo data.
    EXPECT_FALSE(pld->gaussian_source.has_value());
    EXPECT_EQ(pmf.upper_tail_budget, 0.0);
    EXPECT_EQ(pmf.lower_tail_budget, 0.0);
    EXPECT_EQ(pld->estimation_failure_probability, 0.0);
}

TEST(ConnectTheDots, DeltaCountMustMatchTheGrid) {
    // Bounds [0, 1] with h = 0.25 span grid indices 0 .. 4: five points.
    for (const std::size_t count : {4u, 6u}) {
        auto pmf = discretize_from_deltas(std::vector<double>(count, 0.0), 100, 0.0, 1.0, 0.25);
        ASSERT_FALSE(pmf.has_value());
        // A count mismatch is reported as a runtime error naming both the received and the
        // expected count.
        EXPECT_TRUE(pmf.error().is_runtime_error());
        EXPECT_EQ(pmf.error().message(),
                  "Numerical error: Delta array size mismatch: got " + std::to_string(count) + ", expected 5");
    }
}

struct BadBounds {
    double lower;
    double upper;
    const char* message;
};

class ConnectTheDotsBounds : public ::testing::TestWithParam<BadBounds> {};

// All four entry points must refuse before calling the delta function, checked through a shared
// counter. The counter is atomic because evaluation may run on pool threads. The asymmetric form
// is tried with the bad range on each side in turn.
TEST_P(ConnectTheDotsBounds, AreRefusedBeforeAnyEvaluation) {
    const BadBounds& c = GetParam();
    auto from_deltas = discretize_from_deltas(std::vector<double>{0.0}, 100, c.lower, c.upper, 0.1);
    ASSERT_FALSE(from_deltas.has_value());
    EXPECT_EQ(from_deltas.error().message(), c.message);

    std::atomic<int> calls{0};
    auto symmetric = discretize_symmetric_mechanism(DiscretizationConfig{}, c.lower, c.upper, [&](double) {
        ++calls;
        return 0.0;
    });
    ASSERT_FALSE(symmetric.has_value());
    EXPECT_EQ(symmetric.error().message(), c.message);

    const auto fallible = [&](Adjacency, double) -> Result<double> {
        ++calls;
        return 0.0;
    };
    auto remove_side = discretize_asymmetric_mechanism(DiscretizationConfig{}, fallible, {c.lower, c.upper}, {0, 1});
    ASSERT_FALSE(remove_side.has_value());
    EXPECT_EQ(remove_side.error().message(), c.message);
    auto add_side = discretize_asymmetric_mechanism(DiscretizationConfig{}, fallible, {0, 1}, {c.lower, c.upper});
    ASSERT_FALSE(add_side.has_value());
    EXPECT_EQ(add_side.error().message(), c.message);
    EXPECT_EQ(calls.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectTheDotsBounds,
    ::testing::Values(BadBounds{-inf, 3.5, "Infinite bounds: Infinite epsilon bounds: [-inf, 3.5]"},
                      BadBounds{0.0, inf, "Infinite bounds: Infinite epsilon bounds: [0, inf]"},
                      BadBounds{nan, 1.0, "Infinite bounds: Infinite epsilon bounds: [NaN, 1]"},
                      // Reversed bounds describe no grid; they must fail rather than read past the deltas.
                      BadBounds{1.0, -1.0, "Invalid parameter: Epsilon bounds out of order: [1, -1]"},
                      BadBounds{0.35, 0.3, "Invalid parameter: Epsilon bounds out of order: [0.35, 0.3]"}));

TEST(ConnectTheDots, StepThatEmptiesTheGridIsAnError) {
    // A negative step describes no grid, and this is reported as a runtime error.
    auto pmf = discretize_from_deltas(std::vector<double>{}, 100, 0.0, 1.0, -0.5);
    ASSERT_FALSE(pmf.has_value());
    EXPECT_TRUE(pmf.error().is_runtime_error());
}

// A decreasing convex curve; the grid of h = 1/1024 from 0 has `points` points.
std::vector<double> run_symmetric(std::size_t points, std::vector<std::thread::id>* callers) {
    // Each call's thread id is recorded under a mutex and the call count must equal points. The
    // result must then match, bit for bit, discretize_from_deltas over values computed in a plain
    // loop.
    DiscretizationConfig config = config_with_step(1.0 / 1024.0);
    // 1/1024 is exact in binary, so upper / h lands on index points - 1 without rounding.
    const double upper = static_cast<double>(points - 1) / 1024.0;
    const auto curve = [](double epsilon) { return 0.5 * std::exp(-epsilon); };
    std::mutex lock;
    auto pld = discretize_symmetric_mechanism(config, 0.0, upper, [&](double epsilon) {
        {
            const std::lock_guard guard(lock);
            callers->push_back(std::this_thread::get_id());
        }
        return curve(epsilon);
    });
    EXPECT_TRUE(pld.has_value());
    EXPECT_EQ(callers->size(), points);

    std::vector<double> sequential(points);
    for (std::size_t k = 0; k < points; ++k) sequential[k] = curve(static_cast<double>(k) / 1024.0);
    auto expected = discretize_from_deltas(sequential, config.max_grid_size, 0.0, upper, config.discretization);
    EXPECT_TRUE(expected.has_value());
    EXPECT_EQ(pld->remove.probs, expected->probs);
    EXPECT_EQ(pld->remove.offset, expected->offset);
    EXPECT_EQ(pld->remove.infinity_mass, expected->infinity_mass);
    return pld->remove.probs;
}

// At 9999 points every evaluation runs on the calling thread. At 10000 only the result is
// compared, wherever the calls ran.
TEST(ConnectTheDots, PoolAndPlainLoopGiveTheSameGrid) {
    std::vector<std::thread::id> small_callers;
    run_symmetric(9999, &small_callers);
    for (const auto& id : small_callers) ASSERT_EQ(id, std::this_thread::get_id());

    std::vector<std::thread::id> large_callers;
    run_symmetric(10000, &large_callers);
}

TEST(ConnectTheDots, AsymmetricDirectionsShareOneStep) {
    DiscretizationConfig config;
    config.discretization = 0.01;
    // Doubling 0.01 to 0.04 still needs 150 points, and 0.08 needs 75, which fits. Both directions
    // must use that same step.
    config.max_grid_size = 100;  // the joint range [-1, 5] needs 600 points: step 0.08
    const auto fn = [](Adjacency direction, double epsilon) -> Result<double> {
        const double scale = direction == Adjacency::Remove ? 0.5 : 0.25;
        return scale * std::exp(-std::fmax(epsilon, 0.0));
    };
    auto pld = discretize_asymmetric_mechanism(config, fn, {-1.0, 1.0}, {0.0, 5.0});
    ASSERT_TRUE(pld.has_value());
    ASSERT_TRUE(pld->add.has_value());
    EXPECT_EQ(pld->remove.discretization, 0.08);
    EXPECT_EQ(pld->add->discretization, 0.08);
    // Each direction's infinity_mass is fn at ceil(upper / h) * h, its own last grid point.
    EXPECT_EQ(pld->remove.infinity_mass, fn(Adjacency::Remove, std::ceil(1.0 / 0.08) * 0.08).value());
    EXPECT_EQ(pld->add->infinity_mass, fn(Adjacency::Add, std::ceil(5.0 / 0.08) * 0.08).value());
}

// The grids have 9999 and 40001 points. Either way the reported error is the one at epsilon 2.0,
// the lowest failing grid point (2048 / 1024 exactly), not whichever failure finished first.
TEST(ConnectTheDots, AsymmetricReturnsTheErrorOfTheLowestFailingPoint) {
    for (const double upper : {9998.0 / 1024.0, 40000.0 / 1024.0}) {
        std::atomic<int> add_calls{0};
        const auto fn = [&](Adjacency direction, double epsilon) -> Result<double> {
            if (direction == Adjacency::Add) ++add_calls;
            // Every point from 2.0 on fails, naming its own epsilon.
            if (epsilon >= 2.0) return fail(PldError::numerical("failed at " + std::to_string(epsilon)));
            return 0.5 * std::exp(-epsilon);
        };
        DiscretizationConfig config = config_with_step(1.0 / 1024.0);
        auto pld = discretize_asymmetric_mechanism(config, fn, {0.0, upper}, {0.0, upper});
        ASSERT_FALSE(pld.has_value());
        EXPECT_EQ(pld.error().message(), "Numerical error: failed at " + std::to_string(2.0)) << upper;
        // A small pair of grids is evaluated at once; a large add grid, whose
        // evaluation takes the whole pool, only after the remove one succeeded.
        if (upper > 20.0) {
            EXPECT_EQ(add_calls.load(), 0) << "a large add grid was evaluated after a failure";
        }
    }
}

}  // namespace
}  // namespace kesto
