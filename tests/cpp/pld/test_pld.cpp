/*
 * Tests the PrivacyLossDistribution layer that sits on top of per-direction Pmf grids. A
 * distribution holds a required remove Pmf and an optional add Pmf; when add is absent the
 * distribution is symmetric, and composing substitutes remove for the missing add. Compose and
 * self_compose combine the directions and the Monte Carlo metadata, and drop any Gaussian source.
 * Tail budgets are set on each present direction. The query methods (epsilon, delta, beta, risk,
 * advantage) are checked for the worse-direction rule, clamping to [0, 1], and the Monte Carlo
 * short-circuits that apply once a failure probability is set.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pld/distribution.hpp"
#include "test_support.hpp"

namespace kesto {
namespace {

using fixtures::direct_convolution;
using fixtures::pmf_of;

// NaN input used to check that budgets, failure probabilities, infinity masses and priors each
// treat an undefined value in a fixed, tested way.
const double kNan = std::numeric_limits<double>::quiet_NaN();

// Takes the distribution by value and returns the modified copy, so one base can be turned into
// several Monte Carlo variants without changing it.
PrivacyLossDistribution monte_carlo(PrivacyLossDistribution pld, double failure_probability, double resolution) {
    pld.estimation_failure_probability = failure_probability;
    pld.mc_resolution = resolution;
    return pld;
}

// Two symmetric inputs give a symmetric result with no add direction, and remove offsets add: 0 +
// 1 = 1.
TEST(PldCompose, SymmetricWithSymmetricStaysSymmetric) {
    PrivacyLossDistribution left = PrivacyLossDistribution::new_symmetric(pmf_of({0.5, 0.5}, 0.1, 0));
    left.gaussian_source = GaussianSource{1.0, 1e-10};
    const auto composed = left.compose(PrivacyLossDistribution::new_symmetric(pmf_of({0.25, 0.75}, 0.1, 1)));
    ASSERT_TRUE(composed.has_value());
    EXPECT_TRUE(composed->is_symmetric());
    // Only the left side had a Gaussian source, yet composition leaves none on the result.
    EXPECT_FALSE(composed->gaussian_source.has_value());
    EXPECT_EQ(composed->remove.offset, 1);
}

// A symmetric side's remove Pmf stands in for its missing add, so add = s * a_add at offset 0 +
// (-2) = -2 and remove = s * a_remove at offset 0 + 1 = 1, in either order.
TEST(PldCompose, RemoveStandsInForAMissingAdd) {
    const Pmf s = pmf_of({0.5, 0.5}, 0.1, 0);
    const Pmf a_remove = pmf_of({0.25, 0.75}, 0.1, 1);
    const Pmf a_add = pmf_of({0.6, 0.3, 0.1}, 0.1, -2);
    const auto symmetric = PrivacyLossDistribution::new_symmetric(s);
    const auto asymmetric = PrivacyLossDistribution::new_asymmetric(a_remove, a_add);

    struct Case { const PrivacyLossDistribution* left; const PrivacyLossDistribution* right; };
    for (const Case c : {Case{&symmetric, &asymmetric}, Case{&asymmetric, &symmetric}}) {
        const auto composed = c.left->compose(*c.right);
        ASSERT_TRUE(composed.has_value());
        ASSERT_TRUE(composed->add.has_value());
        EXPECT_EQ(composed->remove.offset, 1);
        EXPECT_EQ(composed->add->offset, -2);
        const auto expected_remove = direct_convolution(s.probs, a_remove.probs);
        const auto expected_add = direct_convolution(s.probs, a_add.probs);
        ASSERT_EQ(composed->remove.probs.size(), expected_remove.size());
        ASSERT_EQ(composed->add->probs.size(), expected_add.size());
        for (std::size_t i = 0; i < expected_add.size(); ++i) {
            EXPECT_NEAR(composed->add->probs[i], expected_add[i], 1e-13);
        }
        for (std::size_t i = 0; i < expected_remove.size(); ++i) {
            EXPECT_NEAR(composed->remove.probs[i], expected_remove[i], 1e-13);
        }
    }
}

// Remove steps agree (0.1) but add steps are 0.1 and 0.3, a ratio of 3 that is not a power of two,
// so composition fails and the message names the left step first.
TEST(PldCompose, MismatchInEitherDirectionFails) {
    const auto left = PrivacyLossDistribution::new_asymmetric(pmf_of({1.0}, 0.1, 0), pmf_of({1.0}, 0.1, 0));
    const auto right = PrivacyLossDistribution::new_asymmetric(pmf_of({1.0}, 0.1, 0), pmf_of({1.0}, 0.3, 0));
    const auto composed = left.compose(right);
    ASSERT_FALSE(composed.has_value());
    EXPECT_EQ(composed.error().message(), "Discretization intervals differ: 0.1 != 0.3");
}

// Failure probabilities add and cap at 1 (0.6 + 0.7 -> 1.0), and a NaN counts as certain failure
// (-> 1.0). Resolutions combine as 1 - (1 - a)(1 - b): 1 - 0.9 * 0.8 = 0.28, and 0 with 0.1 gives
// 0.1.
TEST(PldCompose, MonteCarloMetadataCombines) {
    struct Case { double failure_a, failure_b, failure; double resolution_a, resolution_b, resolution; };
    for (const Case c : {Case{0.6, 0.7, 1.0, 0.1, 0.2, 0.28}, Case{1e-6, 2e-6, 3e-6, 0.0, 0.0, 0.0},
                         Case{kNan, 1e-6, 1.0, 0.0, 0.1, 0.1}, Case{0.0, 0.0, 0.0, 0.0, 0.0, 0.0}}) {
        const auto base = PrivacyLossDistribution::new_symmetric(pmf_of({1.0}, 0.1, 0));
        const auto composed =
            monte_carlo(base, c.failure_a, c.resolution_a).compose(monte_carlo(base, c.failure_b, c.resolution_b));
        ASSERT_TRUE(composed.has_value());
        EXPECT_NEAR(composed->estimation_failure_probability, c.failure, 1e-16) << c.failure_a << " + " << c.failure_b;
        EXPECT_NEAR(composed->mc_resolution, c.resolution, 1e-16) << c.resolution_a << " + " << c.resolution_b;
    }
}

// Three-fold self-composition: the 2-point remove grid grows to 3 * (2 - 1) + 1 = 4 points, add
// offset -1 * 3 = -3, and resolution 1 - 0.9^3 = 0.271. The failure probability stays 1e-6 rather
// than tripling, unlike compose, which sums it.
TEST(PldSelfCompose, RepeatsBothDirectionsAndTheResolution) {
    PrivacyLossDistribution pld = monte_carlo(
        PrivacyLossDistribution::new_asymmetric(pmf_of({0.5, 0.5}, 0.1, 0), pmf_of({0.25, 0.75}, 0.1, -1)), 1e-6, 0.1);
    pld.gaussian_source = GaussianSource{2.0, 1e-12};
    const auto composed = pld.self_compose(3);
    ASSERT_TRUE(composed.has_value());
    ASSERT_TRUE(composed->add.has_value());
    EXPECT_EQ(composed->remove.probs.size(), 4u);
    EXPECT_EQ(composed->add->offset, -3);
    EXPECT_NEAR(composed->mc_resolution, 0.271, 1e-15);
    EXPECT_EQ(composed->estimation_failure_probability, 1e-6);
    EXPECT_FALSE(composed->gaussian_source.has_value());
}

// A count of 1 keeps the probabilities and the 0.01 infinity mass unchanged and gives resolution 1
// - (1 - 0)^1 = 0; the Gaussian source is the only thing removed.
TEST(PldSelfCompose, OnceDropsOnlyTheGaussianSource) {
    PrivacyLossDistribution pld = PrivacyLossDistribution::new_symmetric(pmf_of({0.5, 0.5}, 0.1, 0, 0.01));
    pld.gaussian_source = GaussianSource{2.0, 1e-12};
    const auto once = pld.self_compose(1);
    ASSERT_TRUE(once.has_value());
    EXPECT_TRUE(once->is_symmetric());
    EXPECT_EQ(once->remove.probs, pld.remove.probs);
    EXPECT_EQ(once->remove.infinity_mass, 0.01);
    EXPECT_EQ(once->mc_resolution, 0.0);
    EXPECT_FALSE(once->gaussian_source.has_value());
}

// Both budgets go onto remove, and onto add only when it exists, so the symmetric case stays
// symmetric.
TEST(PldTailBudgets, SetOnEveryPresentDirection) {
    const auto symmetric = PrivacyLossDistribution::new_symmetric(pmf_of({1.0}, 0.1, 0)).with_tail_budgets(1e-9, 2e-9);
    EXPECT_TRUE(symmetric.is_symmetric());
    EXPECT_EQ(symmetric.remove.upper_tail_budget, 1e-9);
    EXPECT_EQ(symmetric.remove.lower_tail_budget, 2e-9);

    const auto asymmetric =
        PrivacyLossDistribution::new_asymmetric(pmf_of({1.0}, 0.1, 0), pmf_of({1.0}, 0.1, 0)).with_tail_budgets(3e-9, 4e-9);
    ASSERT_TRUE(asymmetric.add.has_value());
    EXPECT_EQ(asymmetric.add->upper_tail_budget, 3e-9);
    EXPECT_EQ(asymmetric.add->lower_tail_budget, 4e-9);
    EXPECT_EQ(asymmetric.remove.upper_tail_budget, 3e-9);
}

TEST(PldTailBudgets, NegativeOrNanBudgetsDisableTruncation) {
    // A negative budget charged to +inf would lower the infinity mass below the truth.
    for (const double budget : {-1e-9, kNan}) {
        // Such budgets are stored as 0, so a later self_compose charges nothing and the zero
        // infinity mass stays exactly 0.
        const auto pld = PrivacyLossDistribution::new_symmetric(pmf_of({0.5, 0.5}, 0.1, 0)).with_tail_budgets(budget, budget);
        EXPECT_EQ(pld.remove.upper_tail_budget, 0.0);
        EXPECT_EQ(pld.remove.lower_tail_budget, 0.0);
        const auto composed = pld.self_compose(3);
        ASSERT_TRUE(composed.has_value());
        EXPECT_EQ(composed->remove.infinity_mass, 0.0);
    }
}

// infinity_mass() is the larger of the two directions, and a NaN direction is skipped, not
// propagated.
TEST(PldInfinityMass, LargerDirectionIgnoringNan) {
    struct Case { double remove, add, expected; };
    for (const Case c : {Case{0.01, 0.02, 0.02}, Case{0.03, 0.02, 0.03}, Case{kNan, 0.02, 0.02}, Case{0.01, kNan, 0.01}}) {
        const auto pld = PrivacyLossDistribution::new_asymmetric(pmf_of({1.0}, 0.1, 0, c.remove), pmf_of({1.0}, 0.1, 0, c.add));
        EXPECT_EQ(pld.infinity_mass(), c.expected) << c.remove << ", " << c.add;
    }
}

// Analytically, delta 0.01 already covers the 0.01 infinity mass, so epsilon is finite. With a
// failure probability set, epsilon at exactly the infinity mass becomes infinite, while 0.02 stays
// finite.
TEST(PldQueries, MonteCarloPldIsInfiniteAtItsInfinityMass) {
    const auto analytic = PrivacyLossDistribution::new_symmetric(pmf_of({0.9, 0.09}, 0.5, 0, 0.01));
    EXPECT_TRUE(std::isfinite(analytic.epsilon_at(0.01)));
    EXPECT_EQ(monte_carlo(analytic, 1e-6, 1e-5).epsilon_at(0.01), kInf);
    EXPECT_TRUE(std::isfinite(monte_carlo(analytic, 1e-6, 1e-5).epsilon_at(0.02)));
}

// With a failure probability set, beta and risk are 0 at each tested point, while delta and
// advantage still match the analytic values. A single point at loss 0 means identical
// distributions, so the analytic risk at prior 0.5 is 0.5.
TEST(PldQueries, MonteCarloPldHasNoTradeOffOrRisk) {
    const auto analytic = PrivacyLossDistribution::new_symmetric(pmf_of({1.0}, 0.5, 0));
    const auto estimated = monte_carlo(analytic, 1e-6, 1e-5);
    for (const double x : {0.0, 0.25, 0.5, 1.0}) {
        EXPECT_EQ(estimated.beta_at(x), 0.0);
        EXPECT_EQ(estimated.risk_at(x).value(), 0.0);
    }
    EXPECT_EQ(estimated.delta_at(0.0), analytic.delta_at(0.0));
    EXPECT_EQ(estimated.advantage(), analytic.advantage());
    EXPECT_NEAR(analytic.risk_at(0.5).value(), 0.5, 1e-12);
}

// Each bad prior is rejected with InvalidParameter whether or not a failure probability is set, so
// the range check runs before any Monte Carlo short-circuit. The endpoints 0 and 1 give risk 0.
TEST(PldQueries, RiskRejectsPriorsOutsideTheUnitInterval) {
    const auto pld = PrivacyLossDistribution::new_symmetric(pmf_of({1.0}, 0.5, 0));
    struct Case { double prior; const char* message; };
    for (const Case c : {Case{-0.1, "Invalid parameter: prior must be in [0, 1], got -0.1"},
                         Case{1.5, "Invalid parameter: prior must be in [0, 1], got 1.5"},
                         Case{kNan, "Invalid parameter: prior must be in [0, 1], got NaN"},
                         Case{kInf, "Invalid parameter: prior must be in [0, 1], got inf"}}) {
        for (const double failure : {0.0, 1e-6}) {
            const auto risk = monte_carlo(pld, failure, 0.0).risk_at(c.prior);
            ASSERT_FALSE(risk.has_value()) << c.prior;
            EXPECT_TRUE(risk.error().is<PldError::InvalidParameter>());
            EXPECT_EQ(risk.error().message(), c.message);
        }
    }
    EXPECT_EQ(pld.risk_at(0.0).value(), 0.0);
    EXPECT_EQ(pld.risk_at(1.0).value(), 0.0);
}

TEST(PldQueries, ResultsAreClampedToTheUnitInterval) {
    // An infinity mass above 1 arises from a tail budget charged beyond all the mass.
    const auto overfull = PrivacyLossDistribution::new_symmetric(pmf_of({0.5, 0.5}, 0.5, -1, 1.5));
    // An infinity mass of 1.5 makes delta and advantage clamp to 1 and beta clamp to 0.
    EXPECT_EQ(overfull.delta_at(0.0), 1.0);
    EXPECT_EQ(overfull.advantage(), 1.0);
    for (const double alpha : {0.1, 0.5, 0.9}) EXPECT_EQ(overfull.beta_at(alpha), 0.0) << alpha;

    const auto negative = PrivacyLossDistribution::new_symmetric(pmf_of({1.0}, 0.5, 0, -0.25));
    // A negative infinity mass of -0.25 leaves delta clamped at 0.
    EXPECT_EQ(negative.delta_at(0.0), 0.0);

    const auto undefined = PrivacyLossDistribution::new_symmetric(pmf_of({1.0}, 0.5, 1, kNan));
    // A NaN infinity mass is not clamped: delta comes back NaN.
    EXPECT_TRUE(std::isnan(undefined.delta_at(0.0)));
}

// Loss is offset times step: 1 * 0.5 = 0.5 and 4 * 0.5 = 2. Whichever direction holds the loss-2
// point decides both results.
TEST(PldQueries, AsymmetricEpsilonAndDeltaTakeTheWorseDirection) {
    const Pmf mild = pmf_of({1.0}, 0.5, 1);    // loss 0.5
    const Pmf harsh = pmf_of({1.0}, 0.5, 4);   // loss 2
    for (const auto& pld : {PrivacyLossDistribution::new_asymmetric(mild, harsh),
                            PrivacyLossDistribution::new_asymmetric(harsh, mild)}) {
        EXPECT_NEAR(pld.epsilon_at(0.0), 2.0, 1e-12);
        // At epsilon 1 only the loss-2 point contributes, 1 * (1 - e^(1 - 2)) = -expm1(-1), about
        // 0.632. The loss-0.5 point lies below epsilon and adds nothing.
        EXPECT_NEAR(pld.delta_at(1.0), -std::expm1(1.0 - 2.0), 1e-15);
    }
}

}  // namespace
}  // namespace kesto
