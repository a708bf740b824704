// Random allocation: the block decomposition, the realization accuracy and the
// block PLDs of the Gaussian mechanism.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "amplification/random_allocation.hpp"
#include "numerics/constants.hpp"
#include "numerics/special.hpp"

namespace kesto {
namespace {

// 2^64 - 1, printed in full in the k error below.
constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();

// A realization grid of at most 512 points keeps every convolution below 300 000 pair updates.
DiscretizationConfig small_config() { return DiscretizationConfig{}.with_max_conv_grid(512); }

double total_mass(const Pmf& pmf) {
    // Starts the sum from both infinite masses, so a PMF that conserves mass totals 1 with every
    // part counted.
    return std::accumulate(pmf.probs.begin(), pmf.probs.end(), pmf.infinity_mass + pmf.neg_infinity_mass);
}

std::string failure(const Result<PrivacyLossDistribution>& result) {
    // Returns "no error" on success, so comparing it with an expected message fails the test
    // instead of calling error() on a value.
    return result.has_value() ? "no error" : result.error().message();
}

TEST(RandomAllocation, RefusesBadParametersInOrder) {
    const DiscretizationConfig config = small_config();
    struct Case { double sigma; std::uint64_t t, k; std::string message; };
    // The first case has t = 0 and k = 0 too, yet sigma is reported, so sigma is checked first.
    // Then t >= 1 is checked, and then k in [1, t]. k = 2^64 - 1 with t = 1 shows the upper bound.
    for (const Case& c : {Case{0.0, 0, 0, "Invalid parameter: noise_multiplier must be > 0, got 0"},
                          Case{-1.5, 3, 1, "Invalid parameter: noise_multiplier must be > 0, got -1.5"},
                          Case{kNaN, 3, 1, "Invalid parameter: noise_multiplier must be > 0, got NaN"},
                          Case{1.0, 0, 0, "Invalid parameter: t must be >= 1"},
                          Case{1.0, 5, 0, "Invalid parameter: k must be in [1, t=5], got 0"},
                          Case{1.0, 5, 6, "Invalid parameter: k must be in [1, t=5], got 6"},
                          Case{1.0, 1, kMaxCount,
                               "Invalid parameter: k must be in [1, t=1], got 18446744073709551615"}}) {
        EXPECT_EQ(failure(random_allocation_gaussian_pld(c.sigma, c.t, c.k, config)), c.message)
            << c.sigma << " " << c.t << " " << c.k;
    }
    EXPECT_EQ(failure(random_allocation_gaussian_pld(1.0, 4, 2, DiscretizationConfig{}.with_max_conv_grid(0))),
              "Invalid parameter: max_conv_grid must be > 0");
}

TEST(RandomAllocation, InfiniteNoiseHasADegenerateRealization) {
    // An infinite sigma collapses the realization's quantile range to [0, 0]. Only the prefix of
    // the message is fixed, and the beta value after it is not.
    const std::string message = failure(random_allocation_gaussian_pld(INFINITY, 2, 1, small_config()));
    EXPECT_EQ(message.rfind("Numerical error: degenerate quantile range [0, 0] at beta=", 0), 0u) << message;
}

TEST(AllocationDecomposition, SplitsTheStepsIntoKBlocksSmallerSizeFirst) {
    struct Case { std::uint64_t t, k; std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks; };
    // Each block is floor(t / k) or one step more. The larger size is used t mod k times, and a
    // size with count zero is left out. Example: 10 steps in 3 blocks gives 10 mod 3 = 1 block of
    // 4 and 2 blocks of 3.
    for (const Case& c : {Case{10, 3, {{2, 3}, {1, 4}}}, Case{10, 10, {{10, 1}}}, Case{10, 1, {{1, 10}}},
                          Case{7, 2, {{1, 3}, {1, 4}}}, Case{12, 4, {{4, 3}}},
                          Case{kMaxCount, 2, {{1, kMaxCount / 2}, {1, kMaxCount / 2 + 1}}},
                          Case{kMaxCount, kMaxCount, {{kMaxCount, 1}}}}) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks;
        for (const AllocationBlock b : allocation_decomposition(c.t, c.k)) blocks.emplace_back(b.count, b.size);
        EXPECT_EQ(blocks, c.blocks) << c.t << " " << c.k;
    }
}

TEST(Accuracy, SharesTheTailAmongTheStepsAndCoarsensToTheConvolutionGrid) {
    const NormalLoss loss = NormalLoss::gaussian(2.0);
    DiscretizationConfig config;
    config.discretization = 1e-3;
    // A wide configured step is kept: the realization of sigma = 2 spans about 10.
    const Accuracy one = *Accuracy::derive(loss, 1, config);
    // With this configuration beta is e^{-50} / 2 for one step. For 8 steps it is divided by 8,
    // sharing the tail among the steps.
    EXPECT_EQ(one.beta, std::exp(-50.0) * 0.5);
    EXPECT_EQ(one.step, 1e-3);
    EXPECT_EQ(Accuracy::derive(loss, 8, config)->beta, std::exp(-50.0) * 0.5 / 8.0);

    // A tiny truncation bound hits the floor 1e-300, and the wide realization forces
    // a coarser step of (upper - lower) / max_conv_grid.
    config.log_mass_truncation_bound = -1e6;
    config.max_conv_grid = 1000;
    const Accuracy tiny = *Accuracy::derive(loss, 100, config);
    // e^{-1e6} / 2 / 100 underflows, so beta is raised to the floor 1e-300.
    EXPECT_EQ(tiny.beta, 1e-300);
    // normal_quantile(1e-300) is about -37, so the width is 2 × 37 / sigma ≈ 37 with sigma 2. The
    // step becomes about 0.037, well above the configured 1e-3.
    const double width = -2.0 * normal_quantile(1e-300) / 2.0;
    EXPECT_NEAR(tiny.step, width / 1000.0, 1e-12);
    EXPECT_GT(tiny.step, config.discretization);
    // The realization stays within about max_conv_grid points.
    const Pmf realization = *disc_dist(loss, config.max_grid_size, tiny.step, tiny.beta);
    // Two extra points are allowed beyond max_conv_grid.
    EXPECT_LE(realization.probs.size(), config.max_conv_grid + 2);
}

TEST(AllocRemove, OneStepMovesTheGaussianRealizationUpOntoTheGrid) {
    const DiscretizationConfig config = small_config();
    const NormalLoss p_loss = NormalLoss::gaussian(1.5);
    const Accuracy accuracy = *Accuracy::derive(p_loss, 1, config);
    const Pmf realization = *disc_dist(p_loss, config.max_grid_size, accuracy.step, accuracy.beta);
    const Pmf moved = *alloc_remove(p_loss, NormalLoss::gaussian_neg_dual(1.5), accuracy, 1, config);
    ASSERT_EQ(moved.discretization, config.discretization);
    EXPECT_EQ(moved.infinity_mass, realization.infinity_mass);
    // Below every realization point the moved PMF holds no more mass than the
    // realization, and at most one configured step further up it holds all of it.
    double realization_cdf = 0.0;
    std::size_t next = 0;
    double moved_cdf = 0.0;
    for (std::size_t k = 0; k < realization.probs.size(); ++k) {
        const double x = realization.loss_at_index(k);
        while (next < moved.probs.size() && moved.loss_at_index(next) < x - 1e-12) moved_cdf += moved.probs[next++];
        EXPECT_LE(moved_cdf, realization_cdf + 1e-15) << k;
        realization_cdf += realization.probs[k];
        double within_a_step = moved_cdf;
        for (std::size_t m = next; m < moved.probs.size() && moved.loss_at_index(m) <= x + config.discretization * 1.000001;
             ++m) {
            within_a_step += moved.probs[m];
        }
        // All realization mass up to x must appear in the moved PMF by one configured step above
        // x. The 1.000001 factor absorbs rounding in the grid losses.
        EXPECT_GE(within_a_step, realization_cdf - 1e-15) << k;
    }
}

TEST(RandomAllocation, BlocksConserveMassInBothDirections) {
    const DiscretizationConfig config = small_config();
    for (const std::uint64_t n : {2u, 3u, 7u}) {
        const NormalLoss p_loss = NormalLoss::gaussian(0.9);
        const Accuracy accuracy = *Accuracy::derive(p_loss, n, config);
        const Pmf remove = *alloc_remove(p_loss, NormalLoss::gaussian_neg_dual(0.9), accuracy, n, config);
        const Pmf add = *alloc_add(p_loss, accuracy, n, config);
        EXPECT_NEAR(total_mass(remove), 1.0, 1e-12) << n;
        EXPECT_NEAR(total_mass(add), 1.0, 1e-12) << n;
        // The remove result carries no upper tail budget for any of these n.
        EXPECT_EQ(remove.upper_tail_budget, 0.0);
    }
}

TEST(RandomAllocation, KEqualToTIsTheSelfCompositionOfTheOneStepPld) {
    const DiscretizationConfig config = small_config();
    // With k = t, every block is one step, so the result must equal the one-step PLD composed 6
    // times, bit for bit.
    const PrivacyLossDistribution all = *random_allocation_gaussian_pld(2.0, 6, 6, config);
    const PrivacyLossDistribution one = *random_allocation_gaussian_pld(2.0, 1, 1, config);
    const PrivacyLossDistribution expected = *one.self_compose(6);
    EXPECT_EQ(all.remove.probs, expected.remove.probs);
    EXPECT_EQ(all.remove.offset, expected.remove.offset);
    EXPECT_EQ(all.add->probs, expected.add->probs);
    EXPECT_EQ(all.add->offset, expected.add->offset);
    EXPECT_EQ(all.remove.infinity_mass, expected.remove.infinity_mass);
}

TEST(RandomAllocation, ResultCarriesHalfTheTailTruncationAsBothBudgets) {
    DiscretizationConfig config = small_config();
    config.tail_mass_truncation = 1e-12;
    for (const auto& [t, k] : {std::pair<std::uint64_t, std::uint64_t>{1, 1}, {5, 5}, {10, 3}, {6, 2}, {9, 1}}) {
        const PrivacyLossDistribution pld = *random_allocation_gaussian_pld(1.2, t, k, config);
        ASSERT_TRUE(pld.add.has_value());
        EXPECT_FALSE(pld.gaussian_source.has_value());
        EXPECT_EQ(pld.estimation_failure_probability, 0.0);
        for (const Pmf* pmf : {&pld.remove, &*pld.add}) {
            // Half of tail_mass_truncation, 1e-12 / 2 = 5e-13, goes to each budget in both
            // directions, whatever the block layout.
            EXPECT_EQ(pmf->upper_tail_budget, 5e-13) << t << " " << k;
            EXPECT_EQ(pmf->lower_tail_budget, 5e-13) << t << " " << k;
            EXPECT_EQ(pmf->discretization, config.discretization) << t << " " << k;
        }
    }
}

TEST(RandomAllocation, HundredsOfBlocksSelfComposeWithinTheConfiguredTailBudgets) {
    // Exact self-composition of 300 one-step blocks would need an FFT of 2^27 points.
    const auto pld = random_allocation_gaussian_pld(0.5, 300, 300, DiscretizationConfig{});
    ASSERT_TRUE(pld.has_value()) << pld.error().message();
    EXPECT_GE(pld->remove.infinity_mass, 5e-16);  // the charged upper budget
}

TEST(RandomAllocation, TenStepsInThreeBlocksBoundTheSingleAllocationOfEach) {
    // Blocks of 3, 3 and 4 steps: more privacy loss than one block of 4 steps alone and
    // less than three single steps without amplification.
    const DiscretizationConfig config = small_config();
    // The 10 steps split into blocks of 3, 3 and 4. All three epsilons are read at delta 1e-6.
    const double blocks = random_allocation_gaussian_pld(1.0, 10, 3, config)->epsilon_at(1e-6);
    const double one_block = random_allocation_gaussian_pld(1.0, 4, 1, config)->epsilon_at(1e-6);
    const double three_steps = random_allocation_gaussian_pld(1.0, 3, 3, config)->epsilon_at(1e-6);
    EXPECT_GT(blocks, one_block);
    EXPECT_LT(blocks, three_steps);
}

TEST(RandomAllocation, TinyTruncationBoundStillGivesAFiniteSoundEpsilon) {
    DiscretizationConfig config = small_config();
    // This drives beta to its 1e-300 floor and the step to its coarse value, as in the Accuracy
    // test above.
    config.log_mass_truncation_bound = -1e6;
    const auto pld = random_allocation_gaussian_pld(1.0, 4, 1, config);
    ASSERT_TRUE(pld.has_value()) << pld.error().message();
    EXPECT_NEAR(total_mass(pld->remove), 1.0, 1e-12);
    EXPECT_NEAR(total_mass(pld->add_or_remove()), 1.0, 1e-12);
    const double epsilon = pld->epsilon_at(1e-6);
    EXPECT_TRUE(std::isfinite(epsilon));
    EXPECT_GT(epsilon, 0.0);
}

TEST(RandomAllocation, RefusesConvolutionWorkBeyondTheLimitBeforeStarting) {
    // 1000 steps in one block: 31 convolutions of up to 200 002 points each.
    DiscretizationConfig config;
    config.max_conv_grid = 200000;
    const auto result = random_allocation_gaussian_pld(1.0, 1000, 1, config);
    // Only the parts of the message around the counts are checked. The estimated operation counts
    // themselves are not pinned.
    const std::string message = failure(result);
    EXPECT_EQ(message.rfind("Invalid parameter: random allocation of 1000 steps in 1 blocks would run about ", 0), 0u)
        << message;
    EXPECT_NE(message.find("weighted operations (about "), std::string::npos);
    EXPECT_NE(message.find("reduce t / k or max_conv_grid"), std::string::npos);
}

TEST(RandomAllocation, AnUnboundedLossRangeGetsTheRealizationsError) {
    // The squared noise multiplier underflows: the losses' mean is infinite, for any block size.
    for (const std::uint64_t t : {1u, 2u, 1000u}) {
        const std::string message = failure(random_allocation_gaussian_pld(1e-160, t, 1, DiscretizationConfig{}));
        // The same error for t = 1, 2 and 1000 shows that the block size does not change which
        // check fails.
        EXPECT_EQ(message.rfind("Numerical error: degenerate quantile range", 0), 0u) << t << ": " << message;
    }
}

TEST(RandomAllocation, HugeCountsOnASmallGridAreComputedOrRefusedCleanly) {
    const DiscretizationConfig config = small_config();
    // 2^64 - 1 steps in one block fit the work limit on a 512-point realization.
    const auto single = random_allocation_gaussian_pld(1.0, kMaxCount, 1, config);
    ASSERT_TRUE(single.has_value()) << single.error().message();
    EXPECT_NEAR(total_mass(single->remove), 1.0, 1e-9);
    // So many blocks exceed the self-composition count limit.
    EXPECT_EQ(failure(random_allocation_gaussian_pld(1.0, kMaxCount, kMaxCount, config)).rfind("Invalid parameter: ", 0),
              0u);
}

}  // namespace
}  // namespace kesto
