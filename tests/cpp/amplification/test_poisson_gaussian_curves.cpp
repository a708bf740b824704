// Closed-form hockey-stick curves of the Poisson-subsampled Gaussian mechanism.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "amplification/poisson_gaussian_curves.hpp"
#include "numerics/gaussian.hpp"
#include "test_support.hpp"

namespace kesto {
namespace {

using fixtures::phi;

// P(S) - e^eps Q(S) maximised over half-lines S = {x < t} or {x > t}: the monotone
// loss makes the optimal event a half-line, so this converges to delta(eps) from
// below, independently of the closed forms. `below_p(t)`, `below_q(t)` are the CDFs.
double hockey_stick_over_half_lines(const std::function<double(double)>& below_p,
                                    const std::function<double(double)>& below_q, double epsilon, double lo,
                                    double hi) {
    // left is the event {x < t}, right is the event {x > t}, and 0 stands for the empty event. So
    // every threshold gives a lower bound on delta, and the largest one approaches it.
    const double e = std::exp(epsilon);
    const auto best_at = [&](double t) {
        const double left = below_p(t) - e * below_q(t);
        const double right = (1 - below_p(t)) - e * (1 - below_q(t));
        return std::max({left, right, 0.0});
    };
    return fixtures::maximise_over_thresholds(best_at, lo, hi);
}

// Holds the CDFs of the output with the record (below_p) and without it (below_q).
struct Pair {
    std::function<double(double)> below_p;
    std::function<double(double)> below_q;
};

Pair output_pair(Adjacency direction, double sigma, double q) {
    // mixture(shift) is the CDF of q N(shift, sigma^2) + (1 - q) N(0, sigma^2), which is the
    // output when the record is included with probability q.
    const auto mixture = [sigma, q](double shift) {
        return [=](double t) { return q * phi((t - shift) / sigma) + (1 - q) * phi(t / sigma); };
    };
    const auto plain = [sigma](double t) { return phi(t / sigma); };
    switch (direction) {
        case Adjacency::Remove: return {mixture(1.0), plain};
        case Adjacency::Add: return {plain, mixture(1.0)};
        // Replace leaves the switch and returns the pair of mixtures shifted to -1 and +1.
        case Adjacency::Replace: break;
    }
    return {mixture(-1.0), mixture(1.0)};
}

TEST(PoissonGaussianCurves, MatchTheHockeyStickOfTheOutputPair) {
    const Adjacency directions[] = {Adjacency::Remove, Adjacency::Add, Adjacency::Replace};
    const double sigmas[] = {0.5, 1.0, 3.0};
    const double rates[] = {0.01, 0.2, 0.7};
    const double epsilons[] = {-0.5, 0.0, 0.05, 0.3, 1.0, 2.5};
    for (const Adjacency direction : directions) {
        for (const double sigma : sigmas) {
            for (const double q : rates) {
                const Pair pair = output_pair(direction, sigma, q);
                for (const double epsilon : epsilons) {
                    const double closed = poisson_gaussian_get_delta(direction, epsilon, sigma, 1.0, q);
                    const double oracle = hockey_stick_over_half_lines(pair.below_p, pair.below_q, epsilon,
                                                                       -12 * sigma - 2, 12 * sigma + 2);
                    EXPECT_NEAR(closed, oracle, 1e-9 * oracle + 1e-15)
                        << static_cast<int>(direction) << " sigma=" << sigma << " q=" << q << " eps=" << epsilon;
                }
            }
        }
    }
}

TEST(PoissonGaussianCurves, FullSamplingIsThePlainGaussian) {
    for (const double q : {1.0, 1.0 - 1e-16}) {
        for (const double epsilon : {0.0, 0.5, 2.0}) {
            // With sigma 2, remove and add must equal the unsampled Gaussian at 1/sigma = 0.5, and
            // replace at 2/sigma = 1.0 because the two means are 2 apart. The equality is exact,
            // not approximate.
            EXPECT_EQ(poisson_gaussian_get_delta(Adjacency::Remove, epsilon, 2.0, 1.0, q), gaussian_delta_at(0.5, epsilon));
            EXPECT_EQ(poisson_gaussian_get_delta(Adjacency::Add, epsilon, 2.0, 1.0, q), gaussian_delta_at(0.5, epsilon));
            EXPECT_EQ(poisson_gaussian_get_delta(Adjacency::Replace, epsilon, 2.0, 1.0, q), gaussian_delta_at(1.0, epsilon));
        }
    }
}

TEST(PoissonGaussianCurves, ShortcutsAtTheEndsOfTheLossRange) {
    // Remove: every loss is at least ln(1 - q) = ln 0.5 > -1.
    EXPECT_EQ(poisson_gaussian_get_delta(Adjacency::Remove, -1.0, 1.0, 1.0, 0.5), -std::expm1(-1.0));
    // Add: no loss exceeds -ln(1 - q) = ln 2.
    EXPECT_EQ(poisson_gaussian_get_delta(Adjacency::Add, std::log(2.0) - 1e-10, 1.0, 1.0, 0.5), 0.0);
    EXPECT_EQ(poisson_gaussian_get_delta(Adjacency::Add, 5.0, 1.0, 1.0, 0.5), 0.0);
    // With the smaller sigma 0.2, losses near ln 2 carry enough mass to give a positive delta just
    // below the bound.
    EXPECT_GT(poisson_gaussian_get_delta(Adjacency::Add, std::log(2.0) - 1e-3, 0.2, 1.0, 0.5), 0.0);
    // Replace at 0: the total-variation distance q (Phi(1/sigma) - Phi(-1/sigma)).
    EXPECT_NEAR(poisson_gaussian_get_delta(Adjacency::Replace, 0.0, 2.0, 1.0, 0.3), 0.3 * (phi(0.5) - phi(-0.5)),
                1e-16);
}

TEST(PoissonGaussianCurves, NeverNegativeNorNaN) {
    for (const Adjacency direction : {Adjacency::Remove, Adjacency::Add, Adjacency::Replace}) {
        for (const double sigma : {1e-6, 0.01, 1.0, 1e6}) {
            for (const double q : {1e-12, 0.5, 1.0 - 1e-12}) {
                // The epsilons run from far negative past ±800, where e^eps overflows or
                // underflows in doubles, to ±1e-300 around zero. Every sigma, rate and direction
                // must still give a delta in [0, 1].
                for (const double epsilon : {-1e6, -800.0, -1.0, -1e-300, 0.0, 1e-300, 1.0, 800.0, 1e6}) {
                    const double delta = poisson_gaussian_get_delta(direction, epsilon, sigma, 1.0, q);
                    EXPECT_GE(delta, 0.0);
                    EXPECT_LE(delta, 1.0);
                }
            }
        }
    }
}

TEST(PoissonGaussianCurves, LargeEpsilonDoesNotOverflowToZero) {
    // sigma = 0.01: losses reach 5000. Above epsilon = 800 the record still leaks
    // through almost all of its q = 0.1 inclusion mass, whatever e^800 does in doubles.
    EXPECT_NEAR(poisson_gaussian_get_delta(Adjacency::Remove, 800.0, 0.01, 1.0, 0.1), 0.1, 1e-3);
    EXPECT_NEAR(poisson_gaussian_get_delta(Adjacency::Replace, 800.0, 0.01, 1.0, 0.1), 0.1, 1e-3);
    // The add direction below -709: delta = 1 - e^eps.
    EXPECT_EQ(poisson_gaussian_get_delta(Adjacency::Add, -800.0, 1.0, 1.0, 0.1), 1.0);
}

TEST(PoissonGaussianEpsilonBounds, CoverTheLossesOfEachDirection) {
    // b is the log of the tail mass allowed outside the returned epsilon range.
    const double b = -50.0;
    const auto [replace_lo, replace_hi] = poisson_gaussian_epsilon_bounds(Adjacency::Replace, 1.5, 0.1, b);
    EXPECT_EQ(replace_lo, -replace_hi);
    EXPECT_GT(replace_hi, 0.0);
    const auto [remove_lo, remove_hi] = poisson_gaussian_epsilon_bounds(Adjacency::Remove, 1.5, 0.1, b);
    // ln(1 - q) = ln 0.9 ≈ -0.105 is the smallest remove loss, so the lower end cannot go below
    // it.
    EXPECT_GE(remove_lo, std::log(0.9));
    EXPECT_GT(remove_hi, 0.0);
    const auto [add_lo, add_hi] = poisson_gaussian_epsilon_bounds(Adjacency::Add, 1.5, 0.1, b);
    EXPECT_LE(add_hi, -std::log(0.9));
    EXPECT_LT(add_lo, 0.0);
    // q = 1 gives the plain Gaussian's range (x0 - 0.5) / sigma^2 .. (0.5 - x0) / sigma^2.
    const auto [full_lo, full_hi] = poisson_gaussian_epsilon_bounds(Adjacency::Remove, 1.5, 1.0, b);
    EXPECT_NEAR(full_lo, -full_hi, 1e-12);
    // Beyond the range at most exp(b) / 2 of the mass remains: delta there is below it.
    EXPECT_LE(poisson_gaussian_get_delta(Adjacency::Remove, remove_hi, 1.5, 1.0, 0.1), std::exp(b));
    EXPECT_LE(poisson_gaussian_get_delta(Adjacency::Replace, replace_hi, 1.5, 1.0, 0.1), std::exp(b));
}

TEST(PoissonGaussianEpsilonBounds, UnderflowingTailGivesInfiniteEnds) {
    const auto [remove_lo, remove_hi] = poisson_gaussian_epsilon_bounds(Adjacency::Remove, 1.0, 0.1, -800.0);
    // exp(-800) underflows to 0. The unbounded side of each direction becomes infinite, while the
    // remove lower end still sits at ln 0.9.
    EXPECT_DOUBLE_EQ(remove_lo, std::log(0.9));
    EXPECT_EQ(remove_hi, INFINITY);
    const auto [add_lo, add_hi] = poisson_gaussian_epsilon_bounds(Adjacency::Add, 1.0, 0.1, -800.0);
    EXPECT_EQ(add_lo, -INFINITY);
    EXPECT_TRUE(std::isfinite(add_hi));
    const auto [replace_lo, replace_hi] = poisson_gaussian_epsilon_bounds(Adjacency::Replace, 1.0, 0.1, -800.0);
    EXPECT_FALSE(std::isfinite(replace_lo) && std::isfinite(replace_hi));
}

TEST(InversePrivacyLossReplace, SolvesTheReplaceLoss) {
    for (const double epsilon : {-2.0, -0.1, 0.0, 0.1, 2.0}) {
        // For each epsilon, including negative ones and zero, inverting and then evaluating the
        // replace loss must give back epsilon within 1e-12.
        const double x = inverse_privacy_loss_replace(epsilon, 1.3, 1.0, 0.2);
        EXPECT_NEAR(privacy_loss_replace(x, 1.3, 0.2), epsilon, 1e-12) << epsilon;
    }
}

}  // namespace
}  // namespace kesto
