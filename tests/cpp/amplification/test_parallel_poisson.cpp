// Parallel Poisson subsampling: the binomial mixture of Gaussian sensitivities.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "amplification/discrete_mixture.hpp"
#include "mechanisms/mixture_gaussian.hpp"
#include "amplification/parallel_poisson.hpp"
#include "amplification/poisson.hpp"
#include "mechanisms/basic.hpp"
#include "test_support.hpp"

namespace kesto {
namespace {

// 2^64 - 1 microbatches, the largest count the API accepts.
constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();

using fixtures::coarse_config;
using fixtures::phi;

// Log probabilities of Binomial(m, q) for all m + 1 counts are turned into mixture weights. Count
// c becomes sensitivity c under noise sigma.
MixtureConstants binomial_mixture(std::uint64_t m, double q, double sigma) {
    const std::vector<double> log_probs = binomial_log_probs(m, q, m + 1);
    return MixtureConstants::from_log_probs(log_probs, sigma);
}

// max over t of P(x < t) - e^eps Q(x < t): the loss of both directions decreases
// in x, so the optimal event is a lower half-line.
double lower_half_line_delta(const std::function<double(double)>& below_p,
                             const std::function<double(double)>& below_q, double epsilon) {
    // Delta of the lower half-line event, maximised over thresholds searched in [-60, 60].
    return fixtures::maximise_over_thresholds(
        [&](double t) { return below_p(t) - std::exp(epsilon) * below_q(t); }, -60.0, 60.0);
}

TEST(BinomialLogProbs, RecursionFromTheZeroCount) {
    // Binomial(2, 0.5) gives 1/4, 1/2, 1/4. The third argument caps how many counts are returned,
    // as the 1000-trial call capped at 7 shows.
    const std::vector<double> lp = binomial_log_probs(2, 0.5, 10);
    ASSERT_EQ(lp.size(), 3u);
    EXPECT_NEAR(lp[0], std::log(0.25), 1e-15);
    EXPECT_NEAR(lp[1], std::log(0.5), 1e-15);
    EXPECT_NEAR(lp[2], std::log(0.25), 1e-15);
    EXPECT_EQ(binomial_log_probs(1000, 0.1, 7).size(), 7u);
}

TEST(BinomialLogProbs, HugeCountWithTinyRateKeepsTheZeroCountBelowOne) {
    // ln(1 - 1e-20) rounds to 0; P[C = 0] = exp(-m q) = exp(-0.184) must not.
    const std::vector<double> lp = binomial_log_probs(kMaxCount, 1e-20, 3);
    // For m = 2^64 - 1 and q = 1e-20, ln P[C = 0] is about -m q, which is about -0.18447.
    EXPECT_NEAR(lp[0], -0.18446744073709552, 1e-15);
    // P[C = 1] / P[C = 0] = m q / (1 - q), which is about 0.18447 times the zero-count
    // probability.
    EXPECT_NEAR(std::exp(lp[1]), 0.18446744073709552 * std::exp(lp[0]), 1e-15);
}

TEST(TruncateUpperTail, KeepsEverythingWhenNothingMayBeCut) {
    const std::vector<double> lp = binomial_log_probs(2, 0.5, 3);
    // The third argument says the list is complete. All three counts are kept, nothing remains,
    // and their total log mass is 0.
    const TruncatedTail all = truncate_upper_tail(lp, std::exp(-50.0) / 2, true);
    EXPECT_EQ(all.kept, 3u);
    EXPECT_EQ(all.remaining_bound, 0.0);
    EXPECT_TRUE(all.tail_reached);
    EXPECT_NEAR(all.log_mass, 0.0, 1e-15);
    // A zero tail budget still keeps every entry rather than failing.
    EXPECT_EQ(truncate_upper_tail(lp, 0.0, true).kept, 3u);
    // An incomplete prefix that never gets below the tail reports so.
    const std::vector<double> prefix = binomial_log_probs(1000, 0.5, 20);
    // Only the first 20 of the 1001 counts of Binomial(1000, 0.5) are listed. That prefix holds
    // almost none of the mass, so the tail is never reached.
    EXPECT_FALSE(truncate_upper_tail(prefix, 1e-20, false).tail_reached);
}

TEST(TruncateUpperTail, CutsOnceTheRemainingMassIsProvablyBelowTheTail) {
    // A running sum of the probabilities never reaches 1 - 1e-22 in doubles here;
    // the tail bound still cuts after a dozen components.
    const double tail = std::exp(-50.0) / 2;
    // The mean counts are m q = 0.1, 10 and 0.048. Each gives a distribution concentrated on a few
    // counts.
    for (const auto& [m, q] : {std::pair<std::uint64_t, double>{100000, 1e-6}, {1000, 0.01}, {16, 0.003}}) {
        const std::vector<double> lp = binomial_log_probs(m, q, 4096);
        // The list is complete only when m + 1 counts fit in the 4096 requested, which holds for m
        // below 4096.
        const TruncatedTail cut = truncate_upper_tail(lp, tail, m < 4096);
        ASSERT_TRUE(cut.tail_reached) << m;
        EXPECT_LT(cut.kept, 60u) << m;
        EXPECT_LE(cut.remaining_bound, tail);
        // The discarded mass is summed in long double. The reported bound must cover it, up to a
        // relative 1e-9.
        long double remaining = 0.0L;
        for (std::size_t i = cut.kept; i < lp.size(); ++i) remaining += std::exp(static_cast<long double>(lp[i]));
        EXPECT_GE(static_cast<long double>(cut.remaining_bound), remaining * (1 - 1e-9L)) << m;
    }
}

TEST(MixtureConstants, TwoMicrobatchesAtRateOneHalf) {
    // Binomial(2, 0.5) with sigma 1 gives weights 1/4, 1/2, 1/4 on sensitivities 0, 1, 2.
    const MixtureConstants k = binomial_mixture(2, 0.5, 1.0);
    ASSERT_EQ(k.log_weights.size(), 3u);
    EXPECT_NEAR(std::exp(k.log_weights[0]), 0.25, 1e-15);
    EXPECT_NEAR(std::exp(k.log_weights[1]), 0.5, 1e-15);
    EXPECT_NEAR(std::exp(k.log_weights[2]), 0.25, 1e-15);
    EXPECT_EQ(k.sensitivities, (std::vector<double>{0.0, 1.0, 2.0}));
    // The positive mass is 1 - P[C = 0] = 0.75, the weight of the components that actually shift.
    EXPECT_NEAR(k.positive_mass, 0.75, 1e-15);
    EXPECT_EQ(k.max_sensitivity(), 2.0);
    EXPECT_EQ(k.min_positive_sensitivity(), 1.0);
    EXPECT_EQ(k.remove_terms, k.add_terms);
    // The add loss never exceeds -ln P[C = 0] = ln 4.
    for (const double epsilon : {std::log(4.0) - 1e-10, std::log(4.0), 3.0}) {
        EXPECT_EQ(*mixture_gaussian_get_delta(Adjacency::Add, k, epsilon), 0.0);
    }
    // Just 0.1 below ln 4, the add delta is still positive.
    EXPECT_GT(*mixture_gaussian_get_delta(Adjacency::Add, k, std::log(4.0) - 0.1), 0.0);
    // The remove loss is at least ln P[C = 0]: below it delta = 1 - e^eps.
    EXPECT_EQ(*mixture_gaussian_get_delta(Adjacency::Remove, k, std::log(0.25)), 0.75);
}

TEST(MixtureGaussianGetDelta, MatchesTheHockeyStickOfTheMixture) {
    for (const double sigma : {0.7, 2.0}) {
        const MixtureConstants k = binomial_mixture(3, 0.3, sigma);
        // mixture_below(sign) is the mixture CDF at t with each component centred at sign times
        // its sensitivity.
        const auto mixture_below = [&](double sign) {
            return [&k, sigma, sign](double t) {
                double total = 0.0;
                for (std::size_t c = 0; c < k.sensitivities.size(); ++c) {
                    total += std::exp(k.log_weights[c]) * phi((t - sign * k.sensitivities[c]) / sigma);
                }
                return total;
            };
        };
        const auto plain_below = [sigma](double t) { return phi(t / sigma); };
        for (const double epsilon : {-0.3, 0.0, 0.2, 0.8, 1.5}) {
            // Remove compares the mixture shifted left against the plain normal. Add compares the
            // plain normal against the mixture shifted right.
            const double remove = lower_half_line_delta(mixture_below(-1.0), plain_below, epsilon);
            const double add = lower_half_line_delta(plain_below, mixture_below(1.0), epsilon);
            // The tolerance is a relative 1e-9 plus an absolute 1e-14 for deltas near zero.
            EXPECT_NEAR(*mixture_gaussian_get_delta(Adjacency::Remove, k, epsilon), remove, 1e-9 * remove + 1e-14)
                << sigma << " " << epsilon;
            EXPECT_NEAR(*mixture_gaussian_get_delta(Adjacency::Add, k, epsilon), add, 1e-9 * add + 1e-14)
                << sigma << " " << epsilon;
        }
    }
}

TEST(MixtureGaussian, InverseLossSolvesTheLoss) {
    // For Binomial(4, 0.2), P[C = 0] = 0.8^4 = 0.4096, so the add range ends at -ln 0.4096, about
    // 0.89.
    const MixtureConstants k = binomial_mixture(4, 0.2, 1.3);
    for (const Adjacency direction : {Adjacency::Remove, Adjacency::Add}) {
        // Both inside the add range, which ends at -ln P[C = 0] = 0.89.
        for (const double epsilon : {-0.2, 0.1, 0.8}) {
            // Inverting the loss and evaluating it again must give back epsilon to within 1e-12.
            const double x = *mixture_inverse_privacy_loss(direction, k, epsilon);
            EXPECT_NEAR(*mixture_privacy_loss(direction, k, x), epsilon, 1e-12);
        }
    }
}

TEST(MixtureGaussian, NoPositiveComponentIsTheIdentity) {
    // A single weight-1 component at sensitivity 0 makes both distributions identical, so the
    // privacy loss is zero everywhere.
    const MixtureConstants k = MixtureConstants::from_log_probs({0.0}, 1.0);
    EXPECT_EQ(*mixture_gaussian_get_delta(Adjacency::Remove, k, 0.5), 0.0);
    EXPECT_EQ(*mixture_gaussian_get_delta(Adjacency::Add, k, 0.5), 0.0);
    // For epsilon = -0.5, delta = 1 - e^-0.5, written as -expm1(-0.5) for accuracy.
    EXPECT_DOUBLE_EQ(*mixture_gaussian_get_delta(Adjacency::Add, k, -0.5), -std::expm1(-0.5));
}

TEST(MixtureGaussian, ReplaceIsNotSupported) {
    const MixtureConstants k = binomial_mixture(2, 0.5, 1.0);
    // The same message is expected from every entry point, including the epsilon-bounds query.
    const std::string message = "Invalid parameter: REPLACE adjacency not supported for mixture Gaussian";
    EXPECT_EQ(mixture_privacy_loss(Adjacency::Replace, k, 0.0).error().message(), message);
    EXPECT_EQ(mixture_inverse_privacy_loss(Adjacency::Replace, k, 0.0).error().message(), message);
    EXPECT_EQ(mixture_gaussian_get_delta(Adjacency::Replace, k, 0.0).error().message(), message);
    EXPECT_EQ(mixture_gaussian_epsilon_bounds(k, Adjacency::Replace, -50.0).error().message(), message);
}

TEST(MixtureGaussian, EpsilonBoundsLeaveOnlyTheTailBeyond) {
    const MixtureConstants k = binomial_mixture(3, 0.3, 1.0);
    // b is a log bound on delta. Above hi, delta must be at most e^-30.
    const double b = -30.0;
    for (const Adjacency direction : {Adjacency::Remove, Adjacency::Add}) {
        const auto [lo, hi] = *mixture_gaussian_epsilon_bounds(k, direction, b);
        EXPECT_LT(lo, hi);
        EXPECT_LE(*mixture_gaussian_get_delta(direction, k, hi), std::exp(b));
    }
}

TEST(ParallelPoissonGaussianPld, RejectsBadArgumentsInOrder) {
    const DiscretizationConfig config = coarse_config();
    struct Case {
        double sigma;
        double q;
        std::uint64_t m;
        const char* message;
    };
    // The cases show the check order. A small sigma is reported before q = 0 and m = 0. A rate of
    // 1 is reported before m = 0. A NaN rate is rejected too. The microbatch count is checked
    // last.
    const Case cases[] = {
        {9.99e-7, 0.0, 0, "Invalid parameter: noise_multiplier must be >= 0.000001, got 0.000000999"},
        {1.0, 1.0, 0, "Invalid parameter: sampling rate must be in (0, 1), got 1"},
        {1.0, kNaN, 2, "Invalid parameter: sampling rate must be in (0, 1), got NaN"},
        {1.0, 0.1, 0, "Invalid parameter: microbatches must be > 0"},
    };
    for (const Case& c : cases) {
        auto pld = parallel_poisson_gaussian_pld(c.sigma, c.q, c.m, config);
        ASSERT_FALSE(pld);
        EXPECT_EQ(pld.error().message(), c.message);
    }
    // A noise multiplier that passes the check but is not finite has no loss range.
    for (const double sigma : {kNaN, std::numeric_limits<double>::infinity()}) {
        auto pld = parallel_poisson_gaussian_pld(sigma, 0.1, 2, config);
        ASSERT_FALSE(pld);
        EXPECT_TRUE(pld.error().is<PldError::InfiniteBounds>()) << pld.error().message();
    }
}

TEST(ParallelPoissonGaussianPld, OneMicrobatchIsPlainPoisson) {
    const DiscretizationConfig config = coarse_config();
    // With one microbatch the binomial mixture has only counts 0 and 1, so it must match plain
    // Poisson subsampling of the Gaussian bit for bit.
    auto parallel = parallel_poisson_gaussian_pld(1.0, 0.1, 1, config);
    auto plain = poisson_pld(*gaussian_pld(1.0, config), 0.1);
    ASSERT_TRUE(parallel && plain);
    EXPECT_EQ(parallel->remove.probs, plain->remove.probs);
    EXPECT_EQ(parallel->add->probs, plain->add->probs);
    EXPECT_EQ(parallel->remove.offset, plain->remove.offset);
}

TEST(ParallelPoissonGaussianPld, ShapeOfTheResult) {
    DiscretizationConfig config = coarse_config();
    // The truncation budget of 1e-12 is split into 5e-13 for each tail of both PMFs.
    config.tail_mass_truncation = 1e-12;
    auto pld = parallel_poisson_gaussian_pld(1.0, 0.5, 2, config);
    ASSERT_TRUE(pld) << pld.error().message();
    ASSERT_TRUE(pld->add);
    EXPECT_FALSE(pld->gaussian_source);
    EXPECT_EQ(pld->remove.discretization, pld->add->discretization);
    for (const Pmf* pmf : {&pld->remove, &*pld->add}) {
        EXPECT_EQ(pmf->upper_tail_budget, 5e-13);
        EXPECT_EQ(pmf->lower_tail_budget, 5e-13);
    }
    // The add loss never exceeds ln 4, so no add mass lies above it.
    EXPECT_LE(pld->add->loss_at_index(pld->add->probs.size() - 1), std::log(4.0) + config.discretization);
    EXPECT_EQ(pld->add->infinity_mass, 0.0);
}

// How long huge counts take is measured by benchmarks/bench_amplification.py.
TEST(ParallelPoissonGaussianPld, HugeMicrobatchCounts) {
    const DiscretizationConfig config = coarse_config();
    // Mean count m q = 0.18: a handful of components.
    auto tiny_rate = parallel_poisson_gaussian_pld(2.0, 1e-20, kMaxCount, config);
    ASSERT_TRUE(tiny_rate) << tiny_rate.error().message();
    // The record is included with probability 0.17: compare with the Poisson(m q) mixture built directly.
    const double mean = 0.18446744073709552;
    std::vector<double> poisson_log_weights;
    // Poisson(mean) log probabilities for counts 0 to 29, the limit the binomial approaches at
    // this rate.
    for (int c = 0; c < 30; ++c) poisson_log_weights.push_back(-mean + c * std::log(mean) - std::lgamma(c + 1.0));
    const MixtureConstants poisson = MixtureConstants::from_log_probs(poisson_log_weights, 2.0);
    const double expected = *mixture_gaussian_get_delta(Adjacency::Remove, poisson, 0.0);
    EXPECT_GT(expected, 0.03);
    // The discretized delta must be at least the Poisson mixture's delta and within 1e-3 of it.
    EXPECT_GE(tiny_rate->delta_at(0.0), expected);
    EXPECT_NEAR(tiny_rate->delta_at(0.0), expected, 1e-3);
    // Mean count 9e18: refused at once.
    auto refused = parallel_poisson_gaussian_pld(2.0, 0.5, kMaxCount, config);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Invalid parameter: microbatches=18446744073709551615 at rate 0.5 needs more than 4096 binomial "
              "mixture components");
}

}  // namespace
}  // namespace kesto
