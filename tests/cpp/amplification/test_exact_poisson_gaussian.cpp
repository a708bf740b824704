// The Poisson-subsampled Gaussian PLD discretized once from its exact curves.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "amplification/exact_poisson_gaussian.hpp"
#include "amplification/poisson.hpp"
#include "amplification/poisson_gaussian_curves.hpp"
#include "mechanisms/basic.hpp"
#include "pld/balanced_composition.hpp"
#include "pld/metrics.hpp"
#include "test_support.hpp"

namespace kesto {
namespace {

using fixtures::coarse_config;

// The cases show the order of the argument checks. The first case breaks all three arguments but
// only the noise multiplier is reported. The second breaks the rate and the sensitivity but only
// the rate is reported. So the noise multiplier is checked before the sampling rate, and the rate
// before the sensitivity.
TEST(ExactPoissonGaussianPld, RejectsBadArgumentsInOrder) {
    const DiscretizationConfig config = coarse_config();
    struct Case {
        double sigma;
        double q;
        double sensitivity;
        const char* message;
    };
    const Case cases[] = {
        {1e-7, 2.0, -1.0, "Invalid parameter: noise_multiplier must be >= 0.000001, got 0.0000001"},
        {1.0, 1.0, -1.0, "Invalid parameter: sampling rate must be in (0, 1), got 1"},
        {1.0, 0.5, 0.0, "Invalid parameter: sensitivity must be a positive finite number, got 0"},
    };
    for (const Case& c : cases) {
        const auto pld = exact_poisson_gaussian_pld(c.sigma, c.q, c.sensitivity, config);
        ASSERT_FALSE(pld.has_value());
        EXPECT_EQ(pld.error().message(), c.message);
    }
}

// Every grid point of both directions lies on or above the curve it samples.
TEST(ExactPoissonGaussianPld, CurveOfEachDirectionAtOrAboveTheExactOne) {
    const DiscretizationConfig config = coarse_config();
    // The rates cover a tiny rate, a moderate one and one close to the open upper limit of 1.
    for (const double q : {1e-4, 0.1, 0.9}) {
        const auto pld = exact_poisson_gaussian_pld(2.0, q, 1.0, config);
        ASSERT_TRUE(pld.has_value());
        // k runs 0, 7, ..., 196, giving 29 values of epsilon from 0 to 1.96 in steps of 0.07.
        for (int k = 0; k < 200; k += 7) {
            const double epsilon = k * 0.01;
            // The discretized PMF must never report a smaller delta than the exact curve, for the
            // remove direction and the add direction alike.
            EXPECT_GE(pmf_delta(pld->remove, epsilon),
                      poisson_gaussian_get_delta(Adjacency::Remove, epsilon, 2.0, 1.0, q))
                << q << " " << epsilon;
            EXPECT_GE(pmf_delta(*pld->add, epsilon), poisson_gaussian_get_delta(Adjacency::Add, epsilon, 2.0, 1.0, q))
                << q << " " << epsilon;
        }
    }
}

// Sensitivity s at noise sigma is the mechanism of noise sigma / s.
TEST(ExactPoissonGaussianPld, SensitivityScalesTheNoise) {
    const DiscretizationConfig config = coarse_config();
    // Sigma 3 with sensitivity 2 gives a ratio of 1.5, the same as sigma 1.5 with sensitivity 1,
    // so both must give the same epsilon at delta 1e-6.
    const auto scaled = exact_poisson_gaussian_pld(3.0, 0.05, 2.0, config);
    const auto unit = exact_poisson_gaussian_pld(1.5, 0.05, 1.0, config);
    ASSERT_TRUE(scaled.has_value() && unit.has_value());
    EXPECT_NEAR(scaled->epsilon_at(1e-6), unit->epsilon_at(1e-6), 1e-9);
}

TEST(ExactPoissonGaussianPlds, BuiltAtOnceAsOneByOne) {
    const DiscretizationConfig config = coarse_config();
    const std::vector<double> sigmas = {1.0, 2.0, 4.0};
    const std::vector<double> qs = {0.01, 0.2, 0.5};
    // The batch call must reproduce each single call bit for bit. The comparison uses EXPECT_EQ on
    // whole probability vectors, not a tolerance.
    const auto together = exact_poisson_gaussian_plds(sigmas, qs, 1.0, config);
    ASSERT_TRUE(together.has_value());
    for (std::size_t i = 0; i < qs.size(); ++i) {
        const auto alone = exact_poisson_gaussian_pld(sigmas[i], qs[i], 1.0, config);
        EXPECT_EQ((*together)[i].remove.probs, alone->remove.probs);
        EXPECT_EQ((*together)[i].add->probs, alone->add->probs);
    }
    // Three noise multipliers against one sampling rate is a length mismatch, and it is reported
    // before any PLD is built.
    const std::vector<double> short_list = {0.1};
    EXPECT_EQ(exact_poisson_gaussian_plds(sigmas, short_list, 1.0, config).error().message(),
              "Invalid parameter: noise_multipliers and sampling_probs must have the same length");
}

// The tree pairs neighbours level by level: ((a b) (c d)) e, whatever the pool does
// and however few pairs fit the working memory at once.
TEST(ComposeBalanced, PairsNeighboursLevelByLevel) {
    const DiscretizationConfig config = coarse_config();
    std::vector<PrivacyLossDistribution> plds;
    // Five different Gaussian PLDs make an odd count, so the last one is left unpaired at the
    // first level of the tree.
    for (const double sigma : {1.0, 1.5, 2.0, 2.5, 3.0}) plds.push_back(*gaussian_curve_pld(sigma, config));
    // Each compose returns a Result, so the expected tree is chained with -> and the inner pair is
    // dereferenced.
    const auto expected = plds[0]
                              .compose(plds[1])
                              ->compose(*plds[2].compose(plds[3]))
                              ->compose(plds[4]);
    ASSERT_TRUE(expected.has_value());
    // Zero in-flight bytes forces the smallest batches of pairs. The tree must still be
    // bit-identical to the one built with the default budget.
    for (const double in_flight_bytes : {kPairsInFlightBytes, 0.0}) {
        const auto tree = compose_balanced(plds, in_flight_bytes);
        ASSERT_TRUE(tree.has_value());
        EXPECT_EQ(tree->remove.probs, expected->remove.probs);
    }
    // The call with only the list relies on a default in-flight budget. An empty list is an error,
    // not an identity PLD.
    EXPECT_EQ(compose_balanced({}).error().message(), "Invalid parameter: compose_balanced needs at least one PLD");
}

}  // namespace
}  // namespace kesto
