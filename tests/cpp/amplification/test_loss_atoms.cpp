// Reading PMFs as realizations: validation, mass completion, excess removal and repair.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "amplification/loss_atoms.hpp"
#include "numerics/constants.hpp"
#include "pld/pmf/sparse.hpp"

namespace kesto {
namespace {

Pmf pmf_of(std::vector<double> probs, double h, std::int64_t offset, double infinity_mass) {
    return Pmf::create(std::move(probs), h, offset, infinity_mass, 1000000);
}

Pmf sparse_pmf(const std::map<std::int64_t, double>& masses, double h, double infinity_mass) {
    return from_sparse(masses, 1000000, h, infinity_mass);
}

std::string message_of(const Result<LossAtoms>& result) { return result ? "" : result.error().message(); }

double probability_at(const LossAtoms& r, double loss) {
    for (const Atom& atom : r.atoms) {
        if (std::fabs(atom.loss - loss) < 1e-12) return atom.probability;
    }
    return 0.0;
}

TEST(LogReciprocalMoment, EmptyOrMasslessAtomsGiveMinusInfinity) {
    EXPECT_EQ(log_reciprocal_moment({}), -INFINITY);
    const std::vector<Atom> massless{{0.0, 0.0}, {1.0, -0.0}};
    EXPECT_EQ(log_reciprocal_moment(massless), -INFINITY);
    const std::vector<Atom> atoms{{-1.0, 0.5}, {1.0, 0.5}};
    EXPECT_NEAR(log_reciprocal_moment(atoms), std::log(0.5 * std::exp(1.0) + 0.5 * std::exp(-1.0)), 1e-15);
}

TEST(RealizationSource, ReadsAtomsAndSkipsRoundOffNegatives) {
    // Masses in [-1e-8, 0] are round-off and are dropped; the missing mass goes to +inf.
    auto r = realization_source(pmf_of({0.25, -1e-9, 0.0, 0.5}, 0.5, -1, 0.125));
    ASSERT_TRUE(r) << message_of(r);
    ASSERT_EQ(r->atoms.size(), 2u);
    EXPECT_EQ(r->atoms[0].loss, -0.5);
    EXPECT_EQ(r->atoms[1].loss, 1.0);
    EXPECT_DOUBLE_EQ(r->infinity_mass, 0.25);
}

TEST(RealizationSource, RejectsInvalidMasses) {
    struct Case {
        std::vector<double> probs;
        double infinity_mass;
        const char* message;
    };
    const Case cases[] = {
        {{0.5, -2e-8}, 0.0, "Numerical error: cannot transform a PLD with invalid finite mass -0.00000002"},
        {{0.5, kNaN}, 0.0, "Numerical error: cannot transform a PLD with invalid finite mass NaN"},
        {{INFINITY}, 0.0, "Numerical error: cannot transform a PLD with invalid finite mass inf"},
        {{0.5}, -0.25, "Numerical error: cannot transform a PLD with invalid infinity mass -0.25"},
        {{0.5}, 1.5, "Numerical error: cannot transform a PLD with invalid infinity mass 1.5"},
        {{0.5}, kNaN, "Numerical error: cannot transform a PLD with invalid infinity mass NaN"},
        {{0.5, 0.5 + 1e-7}, 0.0, "Numerical error: input PLD mass is 1.0000000999999998, exceeding one by more than 0.00000001"},
    };
    for (const Case& c : cases) {
        auto r = realization_source(pmf_of(c.probs, 0.1, 0, c.infinity_mass));
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is<PldError::NumericalError>());
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST(RealizationSource, MissingMassGoesToInfinity) {
    auto r = realization_source(pmf_of({0.3, 0.7 - 1e-6}, 0.1, 0, 0.0));
    ASSERT_TRUE(r) << message_of(r);
    EXPECT_NEAR(r->infinity_mass, 1e-6, 1e-15);
}

TEST(RealizationSource, NegativeInfinityMassCountsAsMissing) {
    Pmf pmf = pmf_of({0.5, 0.25}, 0.1, 0, 0.0);
    pmf.neg_infinity_mass = 0.25;
    auto r = realization_source(pmf);
    ASSERT_TRUE(r) << message_of(r);
    EXPECT_DOUBLE_EQ(r->infinity_mass, 0.25);
}

TEST(RealizationSource, SmallExcessIsTakenFromLossesAtOrJustBelowZero) {
    // Losses -0.1, 0, 1 and 2 (a valid realization); the atom at 0 absorbs the whole excess of 1e-9.
    auto r = realization_source(sparse_pmf({{-1, 0.01}, {0, 0.01 + 1e-9}, {10, 0.49}, {20, 0.49}}, 0.1, 0.0));
    ASSERT_TRUE(r) << message_of(r);
    EXPECT_NEAR(probability_at(*r, 0.0), 0.01, 2e-16);
    EXPECT_EQ(probability_at(*r, -0.1), 0.01);
    EXPECT_EQ(probability_at(*r, 1.0), 0.49);
    EXPECT_EQ(r->infinity_mass, 0.0);
}

TEST(RealizationSource, ExcessLargerThanAnAtomMovesDownThenToPositiveLosses) {
    // 6e-9 over: the atoms at 0 (2e-9) and -0.1 (3e-9) are emptied and dropped, the
    // remaining 1e-9 comes from the smallest positive loss.
    auto r = realization_source(pmf_of({3e-9, 2e-9, 0.5, 0.5 + 1e-9}, 0.1, -1, 0.0));
    ASSERT_TRUE(r) << message_of(r);
    ASSERT_EQ(r->atoms.size(), 2u);
    EXPECT_EQ(r->atoms[0].loss, 0.1);
    EXPECT_NEAR(r->atoms[0].probability, 0.5 - 1e-9, 2e-16);
    EXPECT_EQ(r->atoms[1].probability, 0.5 + 1e-9);
}

TEST(RealizationSource, ExcessBeyondTheFiniteMassCannotBeRemoved) {
    // All mass at +inf plus a few nano of finite mass: the excess, rounded up
    // by the sum, is more than the atoms hold.
    auto r = realization_source(pmf_of({3e-9}, 0.1, 0, 1.0));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Numerical error: cannot remove numerical mass excess from the finite PLD");
}

TEST(RealizationSource, RepairMovesTheLowestLossesToInfinity) {
    // E[exp(-L)] = 0.5 e + 0.5 / e = 1.54: not a realization. The repair takes
    // mass from loss -1 until the moment is 1 - 1e-12, and charges it to +inf.
    auto r = realization_source(pmf_of({0.5, 0.0, 0.5}, 1.0, -1, 0.0));
    ASSERT_TRUE(r) << message_of(r);
    const double moment = std::exp(log_reciprocal_moment(r->atoms));
    EXPECT_LE(moment, 1.0);
    EXPECT_NEAR(moment, 1.0 - 1e-12, 1e-15);
    const double taken = (0.5 * std::exp(1.0) + 0.5 * std::exp(-1.0) - (1.0 - 1e-12)) / std::exp(1.0);
    EXPECT_NEAR(probability_at(*r, -1.0), 0.5 - taken, 1e-15);
    EXPECT_EQ(probability_at(*r, 1.0), 0.5);
    EXPECT_NEAR(r->infinity_mass, taken, 1e-15);
}

TEST(RealizationSource, RepairEmptiesWholeAtomsBeforeCuttingOne) {
    // Losses -3, -2, 1 with a moment far above 1: the atom at -3 goes entirely.
    auto r = realization_source(pmf_of({0.2, 0.2, 0.0, 0.0, 0.6}, 1.0, -3, 0.0));
    ASSERT_TRUE(r) << message_of(r);
    EXPECT_EQ(probability_at(*r, -3.0), 0.0);
    EXPECT_GT(probability_at(*r, -2.0), 0.0);
    EXPECT_LT(probability_at(*r, -2.0), 0.2);
    EXPECT_EQ(probability_at(*r, 1.0), 0.6);
    EXPECT_LE(log_reciprocal_moment(r->atoms), 0.0);
    double total = r->infinity_mass;
    for (const Atom& atom : r->atoms) total += atom.probability;
    EXPECT_NEAR(total, 1.0, 1e-15);
}

TEST(RealizationSource, UnrepairableMomentFails) {
    // An infinite grid step puts the mass at loss -inf: the moment is not a number.
    auto r = realization_source(pmf_of({1.0}, INFINITY, -1, 0.0));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Numerical error: failed to repair PLD realization: E[exp(-L)] = NaN");
}

}  // namespace
}  // namespace kesto
