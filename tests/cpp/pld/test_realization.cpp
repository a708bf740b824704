// The pessimistic discretization of a normal privacy loss.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/format.hpp"
#include "numerics/constants.hpp"
#include "pld/realization.hpp"

namespace kesto {
namespace {

// Returns an empty string on success and the error text otherwise, so a message can be compared
// directly or printed on failure.
std::string message_of(const Result<Pmf>& result) { return result ? "" : result.error().message(); }

TEST(NormalLoss, GaussianLossesAndTheirDual) {
    // The values fit mean 1/(2 sigma^2) and standard deviation 1/sigma for sigma 2: 1/8 = 0.125
    // and 1/2 = 0.5. The negated dual flips only the mean.
    const NormalLoss p = NormalLoss::gaussian(2.0);
    EXPECT_DOUBLE_EQ(p.mean, 0.125);
    EXPECT_DOUBLE_EQ(p.std, 0.5);
    const NormalLoss q = NormalLoss::gaussian_neg_dual(2.0);
    EXPECT_DOUBLE_EQ(q.mean, -0.125);
    EXPECT_DOUBLE_EQ(q.std, 0.5);
    // Deep tails stay finite in log space where the plain CDF would round to 1.
    EXPECT_NEAR(p.log_survival(p.mean + 20 * p.std), -203.917, 1e-3);
    EXPECT_NEAR(p.log_cdf(p.mean), std::log(0.5), 1e-15);
    EXPECT_NEAR(p.quantile(0.5), p.mean, 1e-15);
}

// Gives e^a - e^b when a > b and 0 otherwise, so 0.75 - 0.25 = 0.5 and e^0 - e^-inf = 1, while
// equal infinite inputs give 0 rather than NaN.
TEST(ExpLogDifference, ZeroUnlessTheFirstIsLarger) {
    EXPECT_EQ(exp_log_difference(0.0, 0.0), 0.0);
    EXPECT_EQ(exp_log_difference(-1.0, 0.0), 0.0);
    EXPECT_EQ(exp_log_difference(-INFINITY, -INFINITY), 0.0);
    EXPECT_DOUBLE_EQ(exp_log_difference(std::log(0.75), std::log(0.25)), 0.5);
    EXPECT_DOUBLE_EQ(exp_log_difference(0.0, -INFINITY), 1.0);
}

TEST(DiscDist, MassIsOneAndTheReciprocalMomentAtMostOne) {
    const double beta = std::exp(-50.0) / 2;
    // gaussian(1.0) has loss mean 0.5 and standard deviation 1. The tail probability is e^-50 / 2
    // on a 1e-4 step, with a grid limit large enough not to bind.
    auto pmf = disc_dist(NormalLoss::gaussian(1.0), 10000000, 1e-4, beta);
    ASSERT_TRUE(pmf) << message_of(pmf);
    double total = pmf->infinity_mass;
    double moment = 0.0;
    for (std::size_t k = 0; k < pmf->probs.size(); ++k) {
        ASSERT_GE(pmf->probs[k], 0.0);
        total += pmf->probs[k];
        // Sums mass times e^-loss. Moving each mass up to a higher loss lowers this sum, which is
        // why it must stay at or below 1.
        moment += pmf->probs[k] * std::exp(-pmf->loss_at_index(k));
    }
    EXPECT_NEAR(total, 1.0, 1e-12);
    EXPECT_LE(moment, 1.0 + 1e-12);
    EXPECT_GT(moment, 1.0 - 1e-3);  // rounding up costs about one grid step of moment
    // The grid covers the beta and 1 - beta quantiles (9.745 standard deviations
    // each side), so at most beta lies beyond its last point.
    EXPECT_LE(pmf->infinity_mass, beta);
    EXPECT_GT(pmf->infinity_mass, beta * 0.99);
    EXPECT_LT(pmf->loss_at_index(0), 0.5 - 9.745);
    EXPECT_GT(pmf->loss_at_index(pmf->probs.size() - 1), 0.5 + 9.745);
}

TEST(DiscDist, EveryIntervalIsChargedToItsUpperPoint) {
    // Step 1, loss N(0, 1): the mass of (k - 1, k] sits on k.
    auto pmf = disc_dist(NormalLoss{0.0, 1.0}, 1000, 1.0, 0.01);
    ASSERT_TRUE(pmf) << message_of(pmf);
    const auto phi = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
    // The 0.01 quantile of N(0, 1), -2.326, floors to -3 on a unit step, and the 0.99 quantile
    // rounds up to 3, giving points -3..3.
    ASSERT_EQ(pmf->offset, -3);  // floor(-2.326)
    ASSERT_EQ(pmf->probs.size(), 7u);
    // The first point also holds all mass below it, so it equals phi(-3). Mass above the last
    // point, 1 - phi(3), goes to +inf.
    EXPECT_NEAR(pmf->probs[0], phi(-3.0), 1e-15);
    for (std::size_t k = 1; k < pmf->probs.size(); ++k) {
        const double x = pmf->loss_at_index(k);
        EXPECT_NEAR(pmf->probs[k], phi(x) - phi(x - 1), 1e-15) << k;
    }
    EXPECT_NEAR(pmf->infinity_mass, 1 - phi(3.0), 1e-15);
}

TEST(DiscDist, RejectsBadStepsAndTailProbabilities) {
    const NormalLoss loss = NormalLoss::gaussian(1.0);
    struct Case {
        double alpha;
        double beta;
        const char* message;
    };
    const Case cases[] = {
        {0.0, 0.01, "Invalid parameter: alpha must be > 0, got 0"},
        {-1e-4, 0.01, "Invalid parameter: alpha must be > 0, got -0.0001"},
        {kNaN, 0.01, "Invalid parameter: alpha must be > 0, got NaN"},
        {1e-4, 0.0, "Invalid parameter: beta must be in (0, 0.5), got 0"},
        {1e-4, 0.5, "Invalid parameter: beta must be in (0, 0.5), got 0.5"},
        {1e-4, -0.1, "Invalid parameter: beta must be in (0, 0.5), got -0.1"},
        {1e-4, kNaN, "Invalid parameter: beta must be in (0, 0.5), got NaN"},
    };
    // alpha must be strictly positive, and beta must lie in the open interval (0, 0.5); NaN fails
    // both checks.
    for (const Case& c : cases) EXPECT_EQ(message_of(disc_dist(loss, 1000000, c.alpha, c.beta)), c.message);
}

TEST(DiscDist, DegenerateQuantileRangeIsANumericalError) {
    // A zero standard deviation collapses both quantiles to 0.5, and an infinite one spreads them
    // to -inf and inf. Both are NumericalErrors that report the range and beta.
    auto flat = disc_dist(NormalLoss{0.5, 0.0}, 1000, 0.1, 0.25);
    ASSERT_FALSE(flat);
    EXPECT_TRUE(flat.error().is<PldError::NumericalError>());
    EXPECT_EQ(flat.error().message(), "Numerical error: degenerate quantile range [0.5, 0.5] at beta=0.25");
    auto infinite = disc_dist(NormalLoss{0.0, INFINITY}, 1000, 0.1, 0.25);
    ASSERT_FALSE(infinite);
    EXPECT_EQ(infinite.error().message(), "Numerical error: degenerate quantile range [-inf, inf] at beta=0.25");
}

TEST(DiscDist, GridOfExactlyMaxGridSizeIsAccepted) {
    const NormalLoss loss = NormalLoss::gaussian(1.0);
    auto unlimited = disc_dist(loss, 1000000, 0.01, 1e-6);
    ASSERT_TRUE(unlimited);
    // Measures the grid that these settings need, then checks that exactly that many points is
    // allowed and one fewer is rejected.
    const std::uint64_t n = unlimited->probs.size();
    EXPECT_TRUE(disc_dist(loss, n, 0.01, 1e-6));
    EXPECT_EQ(message_of(disc_dist(loss, n - 1, 0.01, 1e-6)),
              "Invalid parameter: grid of " + std::to_string(n) + " points exceeds max_grid_size " +
                  std::to_string(n - 1) + " — widen `discretization` or raise `log_x_mass_truncation_bound`");
}

TEST(DiscDist, UnderflowingLowerTailGivesZeroMasses) {
    // Step 20 puts the first grid point at -40, where the log CDF is -inf.
    auto pmf = disc_dist(NormalLoss{0.0, 1.0}, 1000, 20.0, 1e-300);
    ASSERT_TRUE(pmf) << message_of(pmf);
    ASSERT_EQ(pmf->offset, -2);
    EXPECT_EQ(pmf->probs[0], 0.0);
    // The zero first mass must not break the total, which still sums with +inf to 1 within 1e-15.
    EXPECT_GT(pmf->probs[1], 0.0);
    double total = pmf->infinity_mass;
    for (const double p : pmf->probs) total += p;
    EXPECT_NEAR(total, 1.0, 1e-15);
}

}  // namespace
}  // namespace kesto
