#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "pld/metrics.hpp"
#include "test_support.hpp"

namespace kesto {
namespace {

using testing::pmf_of;
using testing::randomized_response;

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kLn3 = std::log(3.0);

// The identity mechanism: all mass at loss 0.
Pmf identity_pmf() { return pmf_of({1.0}, 1e-4, 0); }

TEST(Metrics, IdentityPmfLeaksNothing) {
    const Pmf pmf = identity_pmf();
    for (const double epsilon : {0.0, 0.5, 3.0}) EXPECT_EQ(pmf_delta(pmf, epsilon), 0.0) << epsilon;
    for (const double delta : {0.0, 1e-5, 0.5}) EXPECT_EQ(pmf_epsilon(pmf, delta), 0.0) << delta;
    for (const double alpha : {0.0, 0.1, 0.5, 0.9, 1.0}) EXPECT_NEAR(pmf_beta(pmf, alpha), 1.0 - alpha, 1e-15) << alpha;
    EXPECT_NEAR(bayes_risk(PrivacyLossDistribution::new_symmetric(pmf), 0.5), 0.5, 1e-12);
}

TEST(Metrics, RandomizedResponseMatchesItsClosedForm) {
    const Pmf pmf = randomized_response();
    // delta(eps) = 3/4 (1 - e^(eps - ln 3)) below ln 3, and 0 from there on.
    for (const double epsilon : {0.0, 0.5, 1.0}) {
        EXPECT_NEAR(pmf_delta(pmf, epsilon), 0.75 * (1.0 - std::exp(epsilon) / 3.0), 1e-15) << epsilon;
    }
    EXPECT_EQ(pmf_delta(pmf, 2.0), 0.0);
    EXPECT_NEAR(pmf_epsilon(pmf, 0.0), kLn3, 1e-12);
    EXPECT_NEAR(pmf_epsilon(pmf, 0.25), std::log(2.0), 1e-12);
    EXPECT_EQ(pmf_epsilon(pmf, 0.5), 0.0);
    // The pure ln 3 trade-off curve: max(0, 1 - 3 alpha, (1 - alpha) / 3).
    for (const double alpha : {0.05, 0.1, 0.2, 0.25, 0.4, 0.7, 0.95}) {
        const double expected = std::max({0.0, 1.0 - 3.0 * alpha, (1.0 - alpha) / 3.0});
        EXPECT_NEAR(pmf_beta(pmf, alpha), expected, 1e-12) << alpha;
        EXPECT_NEAR(pmf_beta_symmetrized(pmf, pmf, alpha), expected, 1e-12) << alpha;
    }
    // Risk 1/2 - advantage/2 at a uniform prior.
    EXPECT_NEAR(bayes_risk(PrivacyLossDistribution::new_symmetric(pmf), 0.5), 0.25, 1e-9);
}

TEST(PmfEpsilon, OnePointPmfGivesItsLoss) {
    struct Case { std::int64_t offset; double h; };
    // At loss 800, e^-800 underflows and the loss itself is the answer.
    for (const Case c : {Case{7, 0.1}, Case{3, 1.0}, Case{800, 1.0}}) {
        const Pmf pmf = pmf_of({1.0}, c.h, c.offset);
        EXPECT_NEAR(pmf_epsilon(pmf, 0.0), static_cast<double>(c.offset) * c.h, 1e-12) << c.offset;
    }
}

TEST(PmfEpsilon, InfiniteOnlyWhenInfinityMassExceedsDelta) {
    const Pmf pmf = pmf_of({0.49, 0.5}, 0.5, 0, 0.01);
    EXPECT_EQ(pmf_epsilon(pmf, 0.005), kInf);
    EXPECT_TRUE(std::isfinite(pmf_epsilon(pmf, 0.01)));
    EXPECT_NEAR(pmf_epsilon(pmf, 0.01), 0.5, 1e-12);
}

TEST(PmfEpsilon, EmptyPmfIsZeroUnlessInfinityMassExceedsDelta) {
    EXPECT_EQ(pmf_epsilon(pmf_of({}, 0.1, 0, 0.01), 0.02), 0.0);
    EXPECT_EQ(pmf_epsilon(pmf_of({}, 0.1, 0, 0.01), 0.001), kInf);
}

TEST(PmfDelta, StartsFromTheInfinityMassAndIgnoresNegativeInfinity) {
    Pmf pmf = pmf_of({0.5, 0.3}, 1.0, -1, 0.2);  // losses -1 and 0
    pmf.neg_infinity_mass = 0.4;
    EXPECT_EQ(pmf_delta(pmf, 0.0), 0.2);
    EXPECT_NEAR(pmf_delta(pmf, -2.0), 0.2 + 0.5 * (1.0 - std::exp(-1.0)) + 0.3 * (1.0 - std::exp(-2.0)), 1e-15);
}

TEST(PmfBeta, EndpointsAndEmptyPmf) {
    const Pmf pmf = pmf_of({0.5, 0.5}, 0.1, -1, 0.1);
    EXPECT_EQ(pmf_beta(pmf, 0.0), 0.9);
    EXPECT_EQ(pmf_beta(pmf, -1.0), 0.9);
    EXPECT_EQ(pmf_beta(pmf, 1.0), 0.0);

    const Pmf empty = pmf_of({}, 0.1, 0, 0.3);
    EXPECT_EQ(pmf_beta(empty, 0.2), 1.0);
    EXPECT_EQ(pmf_beta(empty, 0.5), 0.0);
    EXPECT_EQ(pmf_beta(empty, kNan), 1.0);
    for (const Pmf& other : {pmf, empty}) {
        EXPECT_EQ(pmf_beta_asymmetric(0.2, empty, other), 1.0);
        EXPECT_EQ(pmf_beta_asymmetric(0.2, other, empty), other.infinity_mass > 0.2 ? 1.0 : 0.0);
        EXPECT_EQ(pmf_beta_symmetrized(empty, other, 0.5), 0.0);
    }
}

TEST(PmfBeta, NanAlphaFallsBackToTheFiniteMass) {
    const Pmf pmf = pmf_of({0.5, 0.5}, 0.1, -1, 0.1);
    EXPECT_EQ(pmf_beta(pmf, kNan), 0.9);
    EXPECT_EQ(pmf_beta_asymmetric(kNan, pmf, pmf), 0.9);
}

TEST(PmfBeta, InfinityMassAboveOneGivesZeroRatherThanAnEmptyClamp) {
    const Pmf pmf = pmf_of({0.5, 0.5}, 0.5, -1, 1.5);
    EXPECT_EQ(pmf_beta(pmf, 0.9), 0.0);
    EXPECT_EQ(pmf_beta_asymmetric(0.9, pmf, randomized_response()), 0.0);
}

// Two output distributions over a finite set of outcomes.
struct Outcome {
    double p;
    double q;
};

// Type-II error of the most powerful test of P against Q at type-I error alpha
// (Neyman-Pearson: reject P first where Q/P is largest, randomising the last outcome).
double neyman_pearson_beta(std::vector<Outcome> outcomes, double alpha) {
    std::sort(outcomes.begin(), outcomes.end(), [](Outcome a, Outcome b) { return a.q * b.p > b.q * a.p; });
    double rejected_p = 0.0;
    double rejected_q = 0.0;
    for (const Outcome o : outcomes) {
        if (rejected_p + o.p <= alpha) {
            rejected_p += o.p;
            rejected_q += o.q;
        } else {
            rejected_q += o.q * (alpha - rejected_p) / o.p;
            break;
        }
    }
    return std::max(0.0, 1.0 - rejected_q);
}

std::vector<Outcome> swapped(std::vector<Outcome> outcomes) {
    for (Outcome& o : outcomes) std::swap(o.p, o.q);
    return outcomes;
}

// The pair (P, Q) whose remove PMF is `remove` (P(L = l) = p, Q = e^-l p, plus
// P's infinity mass where Q is 0 and Q's leftover where P is 0), and its add
// PMF: the loss ln(Q/P) under Q, mirrored onto the same grid.
struct PairOfPmfs {
    std::vector<Outcome> outcomes;
    Pmf remove;
    Pmf add;
};
PairOfPmfs pair_from_remove(const Pmf& remove) {
    PairOfPmfs pair{{}, remove, {}};
    const std::size_t n = remove.probs.size();
    std::vector<double> mirrored(n);
    double q_total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double q = remove.probs[i] * std::exp(-remove.loss_at_index(i));
        pair.outcomes.push_back({remove.probs[i], q});
        mirrored[n - 1 - i] = q;
        q_total += q;
    }
    pair.outcomes.push_back({remove.infinity_mass, 0.0});
    pair.outcomes.push_back({0.0, 1.0 - q_total});
    pair.add = pmf_of(mirrored, remove.discretization, -(remove.offset + static_cast<std::int64_t>(n) - 1),
                      1.0 - q_total);
    return pair;
}

TEST(PmfBetaSymmetrized, NeverAboveATestInEitherDirection) {
    const double ln2 = std::log(2.0);
    // beta with (remove, add) as given, and with the two roles swapped.
    struct Point { double alpha, beta, beta_swapped; };
    struct Case { const char* name; Pmf remove; std::vector<Point> points; };
    const std::vector<Case> cases = {
        // P = (0.4, 0.6, 0), Q = (0.2, 0.6, 0.2). Testing P against Q reaches 0.8 - alpha;
        // the other direction alone (1 - 2 alpha below 0.2) would overstate privacy.
        {"add carries the infinity mass", pmf_of({0.6, 0.4}, ln2, 0),
         {{0.1, 0.7, 0.7}, {0.5, 0.3, 0.3}, {0.7, 0.1, 0.1}}},
        // Non-private mechanism subsampled at rate 1/2: the bridge 1/2 - alpha, then 0.
        // Swapped, the better test of each direction: min(1 - 2 alpha, (1 - alpha) / 2).
        {"subsampled non-private", pmf_of({0.5}, ln2, -1, 0.5),
         {{0.1, 0.4, 0.45}, {0.3, 0.2, 0.35}, {0.7, 0.0, 0.0}}},
    };
    for (const Case& c : cases) {
        const PairOfPmfs pair = pair_from_remove(c.remove);
        for (const Point& point : c.points) {
            EXPECT_NEAR(pmf_beta_symmetrized(pair.remove, pair.add, point.alpha), point.beta, 1e-12)
                << c.name << " " << point.alpha;
            EXPECT_NEAR(pmf_beta_symmetrized(pair.add, pair.remove, point.alpha), point.beta_swapped, 1e-12)
                << c.name << " swapped " << point.alpha;
        }
    }
}

// On random pairs, each one-directional form matches Neyman-Pearson exactly and
// the symmetrized curve never claims more than the better of the two tests allows.
TEST(PmfBetaSymmetrized, AgreesWithNeymanPearsonOnRandomPairs) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int pairs = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const std::size_t n = 1 + rng() % 6;
        const double h = 0.2 + unit(rng);
        const std::int64_t offset = -static_cast<std::int64_t>(rng() % 5);
        const double infinity_mass = unit(rng) < 0.5 ? 0.3 * unit(rng) : 0.0;
        std::vector<double> probs(n);
        double total = 0.0;
        for (double& p : probs) total += (p = unit(rng));
        for (double& p : probs) p *= (1.0 - infinity_mass) / total;
        const Pmf remove = pmf_of(probs, h, offset, infinity_mass);
        double q_total = 0.0;
        for (std::size_t i = 0; i < n; ++i) q_total += probs[i] * std::exp(-remove.loss_at_index(i));
        if (q_total > 1.0) continue;  // not the loss distribution of any pair
        ++pairs;

        const PairOfPmfs pair = pair_from_remove(remove);
        for (double alpha = 0.01; alpha < 1.0; alpha += 0.01) {
            const double p_against_q = neyman_pearson_beta(pair.outcomes, alpha);
            const double q_against_p = neyman_pearson_beta(swapped(pair.outcomes), alpha);
            ASSERT_NEAR(pmf_beta_asymmetric(alpha, pair.add, pair.remove), p_against_q, 1e-9) << trial << " " << alpha;
            ASSERT_NEAR(pmf_beta_asymmetric(alpha, pair.remove, pair.add), q_against_p, 1e-9) << trial << " " << alpha;
            const double symmetrized = pmf_beta_symmetrized(pair.remove, pair.add, alpha);
            EXPECT_LE(symmetrized, std::min(p_against_q, q_against_p) + 1e-12) << trial << " " << alpha;
            EXPECT_GE(symmetrized, 0.0) << trial << " " << alpha;
        }
    }
    EXPECT_GT(pairs, 100);
}

TEST(PmfBetaSymmetrized, InverseSwapsTheRoles) {
    const PairOfPmfs pair = pair_from_remove(randomized_response());
    EXPECT_EQ(pmf_beta_inverse(0.3, pair.remove, pair.add), pmf_beta_asymmetric(0.3, pair.add, pair.remove));
    EXPECT_EQ(beta(PrivacyLossDistribution::new_asymmetric(pair.remove, pair.add), 0.3),
              pmf_beta_symmetrized(pair.remove, pair.add, 0.3));
}

TEST(CleanProbs, ClampsAndRescalesToTheFiniteMass) {
    struct Case { std::vector<double> probs; double m, g; std::vector<double> expected; };
    const std::vector<Case> cases = {
        {{0.5, -1e-18, kNan}, 0.2, 0.0, {0.8, 0.0, 0.0}},
        {{0.5, -1e-18, kNan}, 0.6, 0.5, {0.0, 0.0, 0.0}},
        {{0.25, 0.25}, 0.0, 0.5, {0.25, 0.25}},
        {{0.0, -0.5}, 0.0, 0.0, {0.0, 0.0}},
        {{0.5, 0.5}, kNan, 0.0, {0.0, 0.0}},
        {{}, 0.1, 0.1, {}},
    };
    for (const Case& c : cases) {
        const std::vector<double> cleaned = clean_probs(c.probs, c.m, c.g);
        ASSERT_EQ(cleaned.size(), c.expected.size());
        for (std::size_t i = 0; i < cleaned.size(); ++i) EXPECT_NEAR(cleaned[i], c.expected[i], 1e-15) << i;
    }
}

TEST(BayesRisk, CertainPriorsHaveNoRisk) {
    const auto pld = PrivacyLossDistribution::new_symmetric(randomized_response());
    for (const double prior : {0.0, 1.0, -0.5, 2.0}) EXPECT_EQ(bayes_risk(pld, prior), 0.0) << prior;
}

TEST(BayesRisk, NeverExceedsTheBlindGuess) {
    const auto pld = PrivacyLossDistribution::new_symmetric(randomized_response());
    for (const double prior : {0.1, 0.3, 0.7, 0.9}) {
        const double blind_guess = std::min(prior, 1.0 - prior);
        // The search ends within 1e-10 of an endpoint optimum and reads the
        // objective at the midpoint, so the raw value may overshoot slightly.
        const double risk = bayes_risk(pld, prior);
        EXPECT_LE(risk, blind_guess + 1e-9) << prior;
        EXPECT_GT(risk, 0.0) << prior;
        const double clamped = pld.risk_at(prior).value();
        EXPECT_LE(clamped, blind_guess) << prior;
        EXPECT_NEAR(clamped, risk, 1e-9) << prior;
    }
}

// For random PMFs the reported epsilon must be sound (delta there is at most
// the target) and tight (just below it delta exceeds the target).
TEST(MetricsConsistency, EpsilonAtIsTheSmallestEpsilonMeetingDelta) {
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> length(1, 12);
    std::uniform_int_distribution<int> start(-15, 10);
    int finite_checked = 0;
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<double> probs(static_cast<std::size_t>(length(rng)));
        double total = 0.0;
        for (double& p : probs) total += (p = unit(rng) < 0.2 ? 0.0 : unit(rng));
        if (total == 0.0) continue;
        const double infinity_mass = unit(rng) < 0.3 ? 0.02 * unit(rng) : 0.0;
        for (double& p : probs) p *= (1.0 - infinity_mass) / total;
        const auto pld = PrivacyLossDistribution::new_symmetric(pmf_of(probs, 0.05 + unit(rng), start(rng), infinity_mass));

        for (const double target : {1e-4, 1e-3, 0.01, 0.1, 0.3}) {
            const double epsilon = pld.epsilon_at(target);
            if (infinity_mass > target) {
                EXPECT_EQ(epsilon, kInf);
                continue;
            }
            ASSERT_TRUE(std::isfinite(epsilon)) << "trial " << trial << " delta " << target;
            EXPECT_GE(epsilon, 0.0);
            EXPECT_LE(pld.delta_at(epsilon), target + 1e-12) << "trial " << trial << " delta " << target;
            if (epsilon > 1e-9) {
                EXPECT_GT(pld.delta_at(epsilon - 1e-9), target) << "trial " << trial << " delta " << target;
            }
            ++finite_checked;
        }
    }
    EXPECT_GT(finite_checked, 500);
}


TEST(Metrics, NegativeMassesCountAsZero) {
    // Round-off negatives could only lower delta: below the infinity mass, and
    // epsilon below 0 (a composed PMF once gave epsilon_at(1.0) = -49.7).
    const Pmf noisy = pmf_of({0.5, -1e-3, 0.3, -2e-12, 0.2 - 1e-9}, 0.5, 1, 1e-9);
    const Pmf clean = pmf_of({0.5, 0.0, 0.3, 0.0, 0.2 - 1e-9}, 0.5, 1, 1e-9);
    for (const double epsilon : {-1.0, 0.0, 0.7, 1.2, 2.4, 10.0}) {
        EXPECT_EQ(pmf_delta(noisy, epsilon), pmf_delta(clean, epsilon)) << epsilon;
        EXPECT_GE(pmf_delta(noisy, epsilon), noisy.infinity_mass) << epsilon;
    }
    for (const double delta : {1e-9, 1e-6, 0.1, 0.5, 1.0}) {
        EXPECT_EQ(pmf_epsilon(noisy, delta), pmf_epsilon(clean, delta)) << delta;
        EXPECT_GE(pmf_epsilon(noisy, delta), 0.0) << delta;
    }
    // All-negative masses above a positive infinity mass.
    const Pmf negative = pmf_of({-0.5, -0.25}, 0.1, 3, 1e-6);
    EXPECT_EQ(pmf_delta(negative, 0.0), 1e-6);
    EXPECT_GE(pmf_epsilon(negative, 1e-6), 0.0);
}

}  // namespace
}  // namespace kesto
