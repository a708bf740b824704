// Poisson subsampling of discretized PLDs.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "amplification/rate.hpp"
#include "amplification/poisson.hpp"
#include "mechanisms/basic.hpp"
#include "numerics/constants.hpp"
#include "pld/metrics.hpp"
#include "pld/pmf/sparse.hpp"

namespace kesto {
namespace {

// Returns a default DiscretizationConfig with only the grid step replaced, so every other field
// keeps its default value.
DiscretizationConfig config_with_step(double step) {
    DiscretizationConfig config;
    config.discretization = step;
    return config;
}

// Wraps each plain (loss, probability) atom with weighted(), keeping the input order, because
// project_transformed_atoms takes weighted atoms rather than plain ones.
std::vector<WeightedAtom> with_log_weights(const std::vector<Atom>& atoms) {
    std::vector<WeightedAtom> weighted_atoms;
    for (const Atom& atom : atoms) weighted_atoms.push_back(weighted(atom));
    return weighted_atoms;
}

// Sums only the finite grid probabilities and leaves out infinity_mass, so the tests can check the
// grid part and the +inf part separately.
double finite_mass(const Pmf& pmf) {
    double total = 0.0;
    for (const double p : pmf.probs) total += p;
    return total;
}

// Both a tiny positive rate and a rate just below 1 pass. Both endpoints, values outside the
// interval, NaN and inf all fail, and each message ends with the rejected value as spelled in
// `shown`.
TEST(ValidateRate, AcceptsOnlyTheOpenUnitInterval) {
    EXPECT_TRUE(validate_rate(1e-300));
    EXPECT_TRUE(validate_rate(0.999999));
    struct Case {
        double q;
        const char* shown;
    };
    const Case rejected[] = {{0.0, "0"}, {1.0, "1"}, {-0.1, "-0.1"}, {1.5, "1.5"}, {kNaN, "NaN"}, {INFINITY, "inf"}};
    for (const Case& c : rejected) {
        auto status = validate_rate(c.q);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().message(), std::string("Invalid parameter: sampling rate must be in (0, 1), got ") + c.shown);
        // The identity PLD is a valid base, so a failure here can only come from the rate.
        // poisson_pld must return exactly the validate_rate message.
        auto pld = poisson_pld(*identity_pld(DiscretizationConfig{}), c.q);
        ASSERT_FALSE(pld);
        EXPECT_EQ(pld.error().message(), status.error().message());
    }
}

// The identity PLD has one atom at loss 0 with probability 1. A mixture of two equal distributions
// is that same distribution, so any rate must give one point at offset 0, probability 1 and no
// +inf mass in both directions. The add direction must exist even though the base is symmetric.
TEST(PoissonPld, IdentityStaysTheIdentity) {
    auto pld = poisson_pld(*identity_pld(DiscretizationConfig{}), 0.3);
    ASSERT_TRUE(pld) << pld.error().message();
    ASSERT_TRUE(pld->add);
    for (const Pmf* pmf : {&pld->remove, &*pld->add}) {
        ASSERT_EQ(pmf->probs.size(), 1u);
        EXPECT_EQ(pmf->offset, 0);
        EXPECT_DOUBLE_EQ(pmf->probs[0], 1.0);
        EXPECT_EQ(pmf->infinity_mass, 0.0);
    }
}

TEST(PoissonPld, NonPrivateKeepsOnlyTheUnsampledPart) {
    const double q = 0.25;
    const DiscretizationConfig config = config_with_step(1e-3);
    // Here q = 0.25 and ln(1 - q) = ln 0.75 ≈ -0.2877. The sampled share q can never be matched
    // and goes to +inf. The rest keeps loss ln 0.75, which is rounded onto at most the two
    // neighbouring grid points.
    auto pld = poisson_pld(*non_private_pld(config), q);
    ASSERT_TRUE(pld) << pld.error().message();
    // Remove: 1 - q of the mass on the grid points around ln(1 - q), q at +inf.
    EXPECT_NEAR(pld->remove.infinity_mass, q, 1e-15);
    EXPECT_NEAR(finite_mass(pld->remove), 1 - q, 1e-12);
    EXPECT_LE(pld->remove.probs.size(), 2u);
    EXPECT_GE(pld->remove.loss_at_index(0), std::log(1 - q) - 1e-3);
    EXPECT_LE(pld->remove.loss_at_index(pld->remove.probs.size() - 1), std::log(1 - q) + 1e-3);
    // The finite losses near -0.2877 are negative, so at epsilon 0 only the +inf mass counts:
    // delta = q = 0.25.
    EXPECT_NEAR(pmf_delta(pld->remove, 0.0), q, 1e-12);
    // Add: everything around -ln(1 - q), nothing at +inf.
    EXPECT_EQ(pld->add->infinity_mass, 0.0);
    EXPECT_NEAR(finite_mass(*pld->add), 1.0, 1e-12);
    EXPECT_LE(pld->add->probs.size(), 2u);
    EXPECT_GE(pld->add->loss_at_index(0), -std::log(1 - q) - 1e-3);
    EXPECT_LE(pld->add->loss_at_index(pld->add->probs.size() - 1), -std::log(1 - q) + 1e-3);
    // The whole mass sits near +0.2877, so delta(0) = 1 - e^{-0.2877} = 1 - 0.75 = q.
    EXPECT_NEAR(pmf_delta(*pld->add, 0.0), q, 1e-12);
}

// Randomized response with e^eps0 = 3, as P = (3/4, 1/4) against Q = (1/4, 3/4):
// its subsampled hockey-stick values follow from the two outcomes directly.
double subsampled_rr_delta(bool remove, double q, double epsilon) {
    // P is the distribution with the record present and Q without it. With q = 0.5 and epsilon =
    // 0: outcome 0 gives mixed = 0.5 and adds 0.5 - 0.25 = 0.25, outcome 1 gives mixed = 0.5 and
    // adds nothing, so remove delta = 0.25.
    const double p[2] = {0.75, 0.25};
    const double base_q[2] = {0.25, 0.75};
    double delta = 0.0;
    for (int i = 0; i < 2; ++i) {
        // The output with the record is the mixture q P + (1 - q) Q. Remove compares this mixture
        // against Q, and add compares Q against the mixture.
        const double mixed = q * p[i] + (1 - q) * base_q[i];
        delta += remove ? std::max(mixed - std::exp(epsilon) * base_q[i], 0.0)
                        : std::max(base_q[i] - std::exp(epsilon) * mixed, 0.0);
    }
    return delta;
}

TEST(PoissonPld, DiscretePldIsTransformedExactlyUpToTheGrid) {
    const double h = 1e-4;
    const double log3 = std::log(3.0);
    // Losses -ln 3 and ln 3 rounded up onto the grid of step h.
    const std::int64_t lo = static_cast<std::int64_t>(std::ceil(-log3 / h));
    const std::int64_t hi = static_cast<std::int64_t>(std::ceil(log3 / h));
    // The 1000000 argument is the point limit, which is large enough that the grid is not
    // coarsened here.
    const Pmf rr = from_sparse({{lo, 0.25}, {hi, 0.75}}, 1000000, h, 0.0);
    for (const double q : {0.05, 0.5, 0.9}) {
        auto pld = poisson_pld(PrivacyLossDistribution::new_symmetric(rr), q);
        ASSERT_TRUE(pld) << pld.error().message();
        for (const double epsilon : {-0.5, 0.0, 0.01, 0.1, 0.5, 1.0}) {
            for (const bool remove : {true, false}) {
                const double exact = subsampled_rr_delta(remove, q, epsilon);
                const double got = pmf_delta(remove ? pld->remove : *pld->add, epsilon);
                // Never below the exact value; above it only by the rounding of the losses onto the grid.
                EXPECT_GE(got, exact - 1e-15) << q << " " << epsilon << " " << remove;
                // The upward shift of the losses by less than h per atom, carried through the
                // transform, is allowed as up to 4h of extra delta.
                EXPECT_LE(got, exact + 4 * h) << q << " " << epsilon << " " << remove;
            }
        }
    }
}

TEST(PoissonPld, AsymmetricBaseUsesEachDirectionsOwnRealization) {
    const double h = 1e-3;
    // Loss indices -100 and 500 at step 1e-3 are losses -0.1 and 0.5. The add base is one atom at
    // loss 0, which is the identity.
    const Pmf remove = from_sparse({{-100, 0.2}, {500, 0.8}}, 1000000, h, 0.0);
    const Pmf add = from_sparse({{0, 1.0}}, 1000000, h, 0.0);
    PrivacyLossDistribution base = PrivacyLossDistribution::new_asymmetric(remove, add);
    // These two fields are set to non-default values so the assertions below can show that
    // poisson_pld copies them unchanged to the result.
    base.estimation_failure_probability = 1e-6;
    base.mc_resolution = 1e-5;
    auto pld = poisson_pld(base, 0.5);
    ASSERT_TRUE(pld) << pld.error().message();
    ASSERT_TRUE(pld->add);
    // The add base is the identity, so its subsampled add direction is too.
    EXPECT_EQ(pmf_delta(*pld->add, 0.0), 0.0);
    EXPECT_GT(pmf_delta(pld->remove, 0.0), 0.0);
    EXPECT_EQ(pld->estimation_failure_probability, 1e-6);
    EXPECT_EQ(pld->mc_resolution, 1e-5);
    // The base carries no Gaussian source, so the result must not carry one either.
    EXPECT_FALSE(pld->gaussian_source);
}

// When a PLD has a gaussian_source, poisson_pld builds the result from that exact loss and ignores
// the stored grid probabilities. The result keeps the base grid step and tail budgets, and it
// drops the source.
TEST(PoissonPld, GaussianSourceIsRebuiltFromTheExactLoss) {
    const DiscretizationConfig config = config_with_step(1e-3);
    PrivacyLossDistribution gaussian = *gaussian_pld(1.0, config);
    PrivacyLossDistribution scrambled = gaussian;
    // After this loop the remove masses no longer sum to 1. Identical outputs below therefore show
    // that these probabilities are never read.
    for (double& p : scrambled.remove.probs) p = 0.5;  // not even a distribution
    auto from_gaussian = poisson_pld(gaussian, 0.1);
    auto from_scrambled = poisson_pld(scrambled, 0.1);
    ASSERT_TRUE(from_gaussian) << from_gaussian.error().message();
    ASSERT_TRUE(from_scrambled) << from_scrambled.error().message();
    EXPECT_EQ(from_gaussian->remove.probs, from_scrambled->remove.probs);
    EXPECT_EQ(from_gaussian->add->probs, from_scrambled->add->probs);
    EXPECT_EQ(from_gaussian->remove.discretization, 1e-3);
    EXPECT_EQ(from_gaussian->remove.upper_tail_budget, gaussian.remove.upper_tail_budget);
    // The add direction's lower budget equals the base remove direction's lower budget.
    EXPECT_EQ(from_gaussian->add->lower_tail_budget, gaussian.remove.lower_tail_budget);
    EXPECT_FALSE(from_gaussian->gaussian_source);

    PrivacyLossDistribution tiny_sigma = gaussian;
    // The source sigma is checked again on every call: 1e-7 is below the 1e-6 floor and is
    // rejected with the same message that gaussian_pld would give.
    tiny_sigma.gaussian_source->sigma = 1e-7;
    auto rejected = poisson_pld(tiny_sigma, 0.1);
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().message(), "Invalid parameter: noise_multiplier must be >= 0.000001, got 0.0000001");
}

// A Gaussian PLD that is only planned subsamples to the same PLD as the built one,
// and builds to the PLD gaussian_pld returns; grids are coarsened in some cases.
TEST(PoissonPld, GaussianPlanGivesTheBuiltPldsResult) {
    struct Case {
        double sigma;
        double step;
        std::uint64_t max_grid_size;
    };
    // The second case allows only 50000 grid points at step 1e-4, and the third has a large sigma.
    // These are the cases where the step may be coarsened.
    for (const Case c : {Case{1.0, 1e-3, 10000000}, Case{0.5, 1e-4, 50000}, Case{20.0, 1e-4, 10000000}}) {
        DiscretizationConfig config = config_with_step(c.step);
        config.max_grid_size = c.max_grid_size;
        const auto plan = plan_gaussian_pld(c.sigma, config);
        ASSERT_TRUE(plan) << plan.error().message();
        const auto built = build_gaussian_pld(*plan);
        const auto eager = gaussian_pld(c.sigma, config);
        ASSERT_TRUE(built && eager);
        EXPECT_EQ(built->remove.probs, eager->remove.probs);
        EXPECT_EQ(built->remove.offset, eager->remove.offset);
        EXPECT_EQ(built->remove.infinity_mass, eager->remove.infinity_mass);
        // The plan's grid fields equal the eagerly built PMF's, so any coarsening of the step is
        // already decided when the plan is made.
        EXPECT_EQ(plan->grid.discretization, eager->remove.discretization);
        EXPECT_EQ(plan->grid.max_grid_size, eager->remove.max_grid_size);
        EXPECT_EQ(plan->grid.upper_tail_budget, eager->remove.upper_tail_budget);
        EXPECT_EQ(plan->grid.lower_tail_budget, eager->remove.lower_tail_budget);

        // This call passes the plan directly, without building it first, and must match
        // subsampling the built PLD field by field.
        const auto from_plan = poisson_pld(*plan, 0.01);
        const auto from_built = poisson_pld(*eager, 0.01);
        ASSERT_TRUE(from_plan && from_built);
        EXPECT_EQ(from_plan->remove.probs, from_built->remove.probs);
        EXPECT_EQ(from_plan->remove.offset, from_built->remove.offset);
        EXPECT_EQ(from_plan->remove.infinity_mass, from_built->remove.infinity_mass);
        EXPECT_EQ(from_plan->add->probs, from_built->add->probs);
        EXPECT_EQ(from_plan->add->offset, from_built->add->offset);
    }
    // The plan makes every check of gaussian_pld, with the same errors.
    for (const double sigma : {1e-7, kNaN}) {
        const auto plan = plan_gaussian_pld(sigma, DiscretizationConfig{});
        const auto eager = gaussian_pld(sigma, DiscretizationConfig{});
        ASSERT_FALSE(plan);
        ASSERT_FALSE(eager);
        EXPECT_EQ(plan.error().message(), eager.error().message());
    }
}

TEST(PoissonPld, WideSupportIsCoarsenedToTheGridLimit) {
    // A base PMF allowed only 1000 points: the transformed support needs more at
    // step 1e-4 and is coarsened by a power of two.
    const Pmf base = from_sparse({{-20000, 0.1}, {30000, 0.9}}, 1000, 1e-4, 0.0);
    auto pld = poisson_pld(PrivacyLossDistribution::new_symmetric(base), 0.5);
    ASSERT_TRUE(pld) << pld.error().message();
    EXPECT_LE(pld->remove.probs.size(), 1000u);
    const double factor = pld->remove.discretization / 1e-4;
    // The factor must be exactly 2 raised to an integer, and the next check requires that integer
    // to be at least 1.
    EXPECT_EQ(factor, std::exp2(std::round(std::log2(factor))));
    EXPECT_GT(factor, 1.0);
}

TEST(ProjectTransformedAtoms, RejectsUnusableSupport) {
    const Pmf grid = from_sparse({{0, 1.0}}, 1000, 0.1, 0.0);
    struct Case {
        std::vector<Atom> atoms;
        const char* message;
    };
    // The first four atoms have a NaN loss, an infinite loss, a negative probability and an
    // infinite probability. Next come only zero masses (including -0.0), which leave nothing
    // finite. The last has losses that go down, 1.0 then 0.5.
    const Case cases[] = {
        {{{kNaN, 0.5}}, "Numerical error: Poisson transform produced invalid finite support"},
        {{{INFINITY, 0.5}}, "Numerical error: Poisson transform produced invalid finite support"},
        {{{0.0, -1e-20}}, "Numerical error: Poisson transform produced invalid finite support"},
        {{{0.0, INFINITY}}, "Numerical error: Poisson transform produced invalid finite support"},
        {{{0.0, 0.0}, {1.0, -0.0}}, "Numerical error: Poisson transform produced no finite support"},
        {{{1.0, 0.5}, {0.5, 0.5}}, "Numerical error: Poisson transform produced unordered finite support"},
    };
    for (const Case& c : cases) {
        // The second member of the pair is 0.0 here. In the next test the same slot holds 0.1,
        // which enters the exact delta as a constant, as mass at +inf would.
        auto pmf = project_transformed_atoms(grid, {with_log_weights(c.atoms), 0.0});
        ASSERT_FALSE(pmf);
        EXPECT_EQ(pmf.error().message(), c.message);
    }
}

TEST(ProjectTransformedAtoms, GridValuesAreTheExactCurveWithASmallMargin) {
    Pmf grid = from_sparse({{0, 1.0}}, 1000, 0.1, 0.0);
    // The two budgets get distinct values so the test can check that each one is copied to the
    // result in its own field.
    grid.upper_tail_budget = 1e-16;
    grid.lower_tail_budget = 2e-16;
    // Two atoms share loss 0.05. The total mass is 0.3 + 0.1 + 0.5 + 0.1 = 1.
    const std::vector<Atom> atoms{{0.05, 0.3}, {0.05, 0.1}, {0.27, 0.5}};
    auto pmf = project_transformed_atoms(grid, {with_log_weights(atoms), 0.1});
    ASSERT_TRUE(pmf) << pmf.error().message();
    EXPECT_EQ(pmf->upper_tail_budget, 1e-16);
    EXPECT_EQ(pmf->lower_tail_budget, 2e-16);
    for (int j = 0; j <= 3; ++j) {
        const double epsilon = j * 0.1;
        double exact = 0.1;
        // At epsilon 0: 0.1 + 0.4(1 - e^{-0.05}) + 0.5(1 - e^{-0.27}) ≈ 0.1 + 0.0195 + 0.1183 =
        // 0.2378. At epsilon 0.1 the atoms at 0.05 drop out, leaving 0.1 + 0.5(1 - e^{-0.17}) ≈
        // 0.1782.
        for (const Atom& atom : atoms) exact += atom.probability * std::max(1 - std::exp(epsilon - atom.loss), 0.0);
        const double got = pmf_delta(*pmf, epsilon);
        EXPECT_GE(got, exact) << j;
        // At the grid epsilons the projected curve must equal the exact one from above, within
        // 1e-14, and not merely bound it.
        EXPECT_LE(got, exact + 1e-14) << j;
    }
}

TEST(PoissonRemoveAtoms, RejectsAMomentAboveOne) {
    // One atom of probability 1 at loss -1: ln p = 0 and E[exp(-L)] = e.
    const LossAtoms not_a_realization{{{-1.0, 1.0}}, 0.0, {0.0}, 1.0};
    auto atoms = poisson_remove_atoms(not_a_realization, 0.5);
    ASSERT_FALSE(atoms);
    // The check must fail with a NumericalError. The rfind at position 0 tests the message as a
    // prefix, so digits after 2.718281828 are not pinned.
    EXPECT_TRUE(atoms.error().is<PldError::NumericalError>());
    EXPECT_EQ(atoms.error().message().rfind("Numerical error: input PLD is not a realization: E[exp(-L)] = 2.718281828", 0),
              0u);
}

}  // namespace
}  // namespace kesto
