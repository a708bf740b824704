// Truncated Poisson subsampling of the Gaussian mechanism.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "amplification/poisson.hpp"
#include "amplification/poisson_gaussian_curves.hpp"
#include "amplification/truncated_poisson.hpp"
#include "mechanisms/basic.hpp"
#include "test_support.hpp"

namespace kesto {
namespace {

using fixtures::coarse_config;

// The exact Poisson-subsampled Gaussian curve, the worse of its two directions.
double worse_direction(double epsilon, double sigma, double q) {
    // The larger of the remove and add deltas at one epsilon, used as the plain Poisson baseline.
    return std::max(poisson_gaussian_get_delta(Adjacency::Remove, epsilon, sigma, 1.0, q),
                    poisson_gaussian_get_delta(Adjacency::Add, epsilon, sigma, 1.0, q));
}

TEST(TruncatedPoissonGaussianPld, RejectsBadArgumentsInOrder) {
    const DiscretizationConfig config = coarse_config();
    struct Case {
        double sigma;
        double q;
        std::uint64_t batch;
        std::uint64_t dataset;
        const char* message;
    };
    // The first row also has q = 2 and zero sizes, yet only the noise multiplier is reported. The
    // rows thus fix the order of checks: sigma, then q, then batch size, then dataset size. A NaN
    // rate fails the range check and prints as NaN.
    const Case cases[] = {
        {1e-7, 2.0, 0, 0, "Invalid parameter: noise_multiplier must be >= 0.000001, got 0.0000001"},
        {1.0, 1.0, 0, 0, "Invalid parameter: sampling rate must be in (0, 1), got 1"},
        {1.0, 0.0, 0, 0, "Invalid parameter: sampling rate must be in (0, 1), got 0"},
        {1.0, kNaN, 0, 0, "Invalid parameter: sampling rate must be in (0, 1), got NaN"},
        {1.0, 0.1, 0, 0, "Invalid parameter: batch_size_max must be > 0"},
        {1.0, 0.1, 0, 10, "Invalid parameter: batch_size_max must be > 0"},
        {1.0, 0.1, 10, 0, "Invalid parameter: dataset_size must be > 0"},
    };
    for (const Case& c : cases) {
        auto pld = truncated_poisson_gaussian_pld(c.sigma, c.q, c.batch, c.dataset, config);
        ASSERT_FALSE(pld);
        EXPECT_TRUE(pld.error().is<PldError::InvalidParameter>());
        EXPECT_EQ(pld.error().message(), c.message);
    }
}

TEST(TruncatedPoissonGaussianPld, WithoutTruncationItIsPlainPoisson) {
    const DiscretizationConfig config = coarse_config();
    // The plain Poisson PLD at the same sigma and rate is the reference that the untruncated cases
    // must equal exactly.
    auto plain = poisson_pld(*gaussian_pld(1.0, config), 0.01);
    ASSERT_TRUE(plain);
    // B >= N, and a rate so far below B / N that the truncation probability rounds to 0.
    for (const auto& [batch, dataset] : {std::pair<std::uint64_t, std::uint64_t>{100, 100}, {500, 100}, {1000, 10000}}) {
        // Each pair must reproduce the reference bit for bit, both in probabilities and in tail
        // budget.
        auto pld = truncated_poisson_gaussian_pld(1.0, 0.01, batch, dataset, config);
        ASSERT_TRUE(pld) << pld.error().message();
        EXPECT_EQ(pld->remove.probs, plain->remove.probs);
        EXPECT_EQ(pld->add->probs, plain->add->probs);
        EXPECT_EQ(pld->remove.upper_tail_budget, plain->remove.upper_tail_budget);
    }
}

TEST(TruncationProbability, OneBelowTheDatasetSize) {
    // B = N - 1: the other N - 1 records must all be sampled.
    const double q = 0.5;
    // Truncation happens only when all 9 other records are sampled, which has probability 0.5^9.
    const double tau = truncation_probability(9, 10, q);
    EXPECT_NEAR(tau, std::pow(q, 9), 1e-15);
    // Given no truncation, the rate comes out as q * 9 / 10 = 0.45 here.
    EXPECT_NEAR(conditional_sampling_probability(9, 10, q, tau), q * 9 / 10, 1e-12);
    // With the batch size at or above the dataset size, truncation cannot happen, so tau is
    // exactly 0.
    EXPECT_EQ(truncation_probability(10, 10, q), 0.0);
    EXPECT_EQ(truncation_probability(11, 10, q), 0.0);
}

TEST(TruncatedGetDelta, MixesTheReplaceCurveAtHalfTheNoise) {
    const double sigma = 1.2;
    const double q = 0.1;
    // tau and q_t are chosen directly here instead of being derived from batch and dataset sizes.
    const double tau = 0.3;
    const double q_t = 0.05;
    for (const double epsilon : {-0.2, 0.0, 0.5, 2.0}) {
        const double main = std::max(poisson_gaussian_get_delta(Adjacency::Add, epsilon, sigma, 1.0, q),
                                     poisson_gaussian_get_delta(Adjacency::Remove, epsilon, sigma, 1.0, q));
        // The truncated branch uses the replace curve at sigma / 2 with the conditional rate q_t.
        const double truncated = poisson_gaussian_get_delta(Adjacency::Replace, epsilon, sigma / 2, 1.0, q_t);
        for (const Adjacency direction : {Adjacency::Remove, Adjacency::Add}) {
            // Both directions get the same mixture: tau times the replace delta plus 1 - tau times
            // the worse plain delta. This holds for negative and zero epsilon too.
            EXPECT_DOUBLE_EQ(truncated_get_delta(direction, epsilon, sigma, 1.0, q, tau, q_t),
                             truncated * tau + (1 - tau) * main);
        }
        // With tau = 0 the remove direction reduces exactly to the plain remove curve, not to the
        // maximum of both directions.
        EXPECT_EQ(truncated_get_delta(Adjacency::Remove, epsilon, sigma, 1.0, q, 0.0, q_t),
                  poisson_gaussian_get_delta(Adjacency::Remove, epsilon, sigma, 1.0, q));
    }
}

TEST(TruncatedEpsilonBounds, UnionOfTheThreeRanges) {
    // The arguments are sigma, q, the truncated rate and the log mass bound. The replace range is
    // taken at sigma / 2 = 0.5, as in the mixed curve.
    const auto [lo, hi] = truncated_epsilon_bounds(1.0, 0.1, 0.05, -50.0);
    for (const auto& [range_lo, range_hi] :
         {poisson_gaussian_epsilon_bounds(Adjacency::Add, 1.0, 0.1, -50.0),
          poisson_gaussian_epsilon_bounds(Adjacency::Remove, 1.0, 0.1, -50.0),
          poisson_gaussian_epsilon_bounds(Adjacency::Replace, 0.5, 0.05, -50.0)}) {
        EXPECT_LE(lo, range_lo);
        EXPECT_GE(hi, range_hi);
    }
    // Half the noise makes the replace curve the widest.
    EXPECT_EQ(hi, poisson_gaussian_epsilon_bounds(Adjacency::Replace, 0.5, 0.05, -50.0).second);
}

TEST(TruncatedPoissonGaussianPld, BothDirectionsAreTheSameMixedCurve) {
    DiscretizationConfig config = coarse_config();
    // The tail budget of 1e-10 is split evenly, 5e-11 to each tail, as the checks below show.
    config.tail_mass_truncation = 1e-10;
    auto pld = truncated_poisson_gaussian_pld(1.0, 0.05, 60, 1000, config);
    ASSERT_TRUE(pld) << pld.error().message();
    ASSERT_TRUE(pld->add);
    // gaussian_source stays unset for the mixed curve.
    EXPECT_FALSE(pld->gaussian_source);
    // Both directions are built from one mixed curve, so their grids match exactly.
    EXPECT_EQ(pld->remove.probs, pld->add->probs);
    EXPECT_EQ(pld->remove.offset, pld->add->offset);
    EXPECT_EQ(pld->remove.upper_tail_budget, 5e-11);
    EXPECT_EQ(pld->add->lower_tail_budget, 5e-11);
    // Truncation can only add privacy loss over plain Poisson sampling.
    for (const double epsilon : {0.1, 0.5, 1.0}) EXPECT_GT(pld->delta_at(epsilon), worse_direction(epsilon, 1.0, 0.05));
}

TEST(TruncatedPoissonGaussianPld, TruncationAtTheRoundOffLevel) {
    // tau = 0.3^31 ~ 6e-17 comes out of 1 - F as one ulp of 1 and the tail of the
    // conditional rate as 0: the replace part is then the identity's and nothing fails.
    const double tau = truncation_probability(31, 32, 0.3);
    // tau is positive but below 1e-15, right at round-off.
    ASSERT_GT(tau, 0.0);
    EXPECT_LT(tau, 1e-15);
    // The conditional rate rounds to 0, so the replace component adds only the identity's delta.
    EXPECT_EQ(conditional_sampling_probability(31, 32, 0.3, tau), 0.0);
    const DiscretizationConfig config = coarse_config();
    auto pld = truncated_poisson_gaussian_pld(1.0, 0.3, 31, 32, config);
    ASSERT_TRUE(pld) << pld.error().message();
    for (const double epsilon : {0.0, 0.5, 2.0}) {
        // At tau around 6e-17 the mixture stays within 1e-12 of plain Poisson in the worse
        // direction.
        EXPECT_NEAR(pld->delta_at(epsilon), worse_direction(epsilon, 1.0, 0.3), 1e-12);
    }
}

}  // namespace
}  // namespace kesto
