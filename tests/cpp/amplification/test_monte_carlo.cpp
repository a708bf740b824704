// The pieces both Monte Carlo accountants share: shard seeding and the
// confidence-band PMF of a sample set.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "amplification/monte_carlo/confidence.hpp"
#include "amplification/monte_carlo/sample_count.hpp"
#include "amplification/monte_carlo/shards.hpp"
#include "numerics/special.hpp"

namespace kesto {
namespace {

// Quiet NaN used to feed a non-finite sample into the confidence-band checks.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A sampler that returns the generator's raw words, to see which generator fed which slot.
auto raw_words = [] { return [](ChaCha12& rng) { return static_cast<double>(rng.next_u64() >> 11); }; };

// Fills n samples shard by shard. Each shard writes its own subspan through fill_shard with the
// shard index and stream. The initial -1 would expose any slot that no shard wrote. The
// EXPECT_TRUE checks that for_each_shard reports success.
std::vector<double> filled(std::size_t n, std::uint64_t seed, std::uint64_t stream) {
    std::vector<double> out(n, -1.0);
    EXPECT_TRUE(for_each_shard(n, [&](std::uint64_t shard, std::size_t begin, std::size_t end) {
        fill_shard(std::span<double>(out).subspan(begin, end - begin), seed, shard, stream, raw_words());
    }));
    return out;
}

TEST(Shards, EachShardDrawsFromItsOwnSeedInOrder) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case { std::uint64_t seed; std::uint64_t stream; std::size_t n; };
    // The cases include a single full shard plus one extra sample, the largest seed (which wraps),
    // a one-sample run, and a seed two below the maximum spanning three shards.
    for (const Case c : {Case{42, 0, 1025}, Case{42, 1, 3000}, Case{kMax, 1, 1}, Case{kMax - 2, 0, 2049}}) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << " stream " << c.stream << " n " << c.n);
        const std::vector<double> out = filled(c.n, c.seed, c.stream);
        // The expected values are rebuilt independently: one generator per shard, read in order
        // over that shard's index range, with the last shard cut at n.
        for (std::size_t shard = 0; shard * kShardSize < c.n; ++shard) {
            // The seed offset is 2 * shard + stream. Stream 0 therefore takes the even offsets and
            // stream 1 the odd ones, so the two streams of one seed never share a generator.
            ChaCha12 rng(c.seed + 2 * shard + c.stream);  // wraps modulo 2^64
            for (std::size_t i = shard * kShardSize; i < std::min(c.n, (shard + 1) * kShardSize); ++i) {
                ASSERT_EQ(out[i], static_cast<double>(rng.next_u64() >> 11)) << "sample " << i;
            }
        }
    }
    // Seed 2^64 - 1 wraps: the add stream's first shard is the generator of seed 0.
    EXPECT_EQ(filled(5, kMax, 1), filled(5, 0, 0));
    // Shard c of seed s is shard c - 1 of seed s + 2.
    const std::vector<double> a = filled(3 * kShardSize, 100, 1);
    // Seed 102 shard 0 gets offset 102 + 0 + 1, which equals seed 100 shard 1 at 100 + 2 + 1. So b
    // must equal a from its second shard on.
    const std::vector<double> b = filled(2 * kShardSize, 102, 1);
    EXPECT_TRUE(std::equal(b.begin(), b.end(), a.begin() + kShardSize));
}

// The n values cover no samples, one sample, exactly one full shard, and one full shard plus one.
TEST(Shards, CoverEverySampleOnceIncludingTheShortLastShard) {
    for (const std::uint64_t n : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1024}, std::uint64_t{1025}}) {
        std::vector<int> hits(n, 0);
        // bounds is sized to the ceiling of n over the shard size. For n = 0 it is empty, so the
        // callback must never run.
        std::vector<std::pair<std::size_t, std::size_t>> bounds((n + kShardSize - 1) / kShardSize);
        EXPECT_TRUE(for_each_shard(n, [&](std::uint64_t shard, std::size_t begin, std::size_t end) {
            bounds[shard] = {begin, end};
            for (std::size_t i = begin; i < end; ++i) ++hits[i];
        }));
        EXPECT_EQ(hits, std::vector<int>(n, 1));
        if (n == 1025) {
            // With 1025 samples the first shard holds 1024 and the second holds only the last
            // sample.
            EXPECT_EQ(bounds, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1024}, {1024, 1025}}));
        }
    }
}

TEST(Shards, RangesConcatenateToTheWholeRunAndRefuseBadBounds) {
    // Two full shards plus 5 samples give three shards, the last one short.
    const std::uint64_t n = 2 * kShardSize + 5;
    const std::vector<double> whole = filled(n, 9, 1);
    const auto fill = [](std::uint64_t shard, std::span<double> out) { fill_shard(out, 9, shard, 1, raw_words()); };
    // shard_range returns the samples of shards [first, last). Shards 0 and 1 joined with shard 2
    // must equal the whole run filled at once.
    std::vector<double> joined = *shard_range(n, 0, 2, fill);
    const std::vector<double> last = *shard_range(n, 2, 3, fill);
    EXPECT_EQ(last.size(), 5u);
    joined.insert(joined.end(), last.begin(), last.end());
    EXPECT_EQ(joined, whole);

    struct Case { std::uint64_t n, first, last; };
    // Each refused range is either empty ([1, 1)), past the third shard ([2, 4)), reversed ([3,
    // 2)), or asked of a zero-sample run that has no shards at all.
    for (const Case c : {Case{n, 1, 1}, Case{n, 2, 4}, Case{n, 3, 2}, Case{0, 0, 1}}) {
        const auto range = shard_range(c.n, c.first, c.last, fill);
        ASSERT_FALSE(range);
        EXPECT_EQ(range.error().message(), "Invalid parameter: shard range [" + std::to_string(c.first) + ", " +
                                               std::to_string(c.last) + ") is not a non-empty range of the " +
                                               std::to_string(num_shards(c.n)) + " shards of " +
                                               std::to_string(c.n) + " samples");
    }
}

// A configuration that asks for few samples: resolution 0.1, failure probability 0.1.
DiscretizationConfig small_config(double h = 0.01, std::uint64_t max_grid_size = 10000000) {
    DiscretizationConfig config;
    config.discretization = h;
    config.max_grid_size = max_grid_size;
    config.mc_resolution = 0.1;
    config.mc_failure_probability = 0.1;
    return config;
}

// The sample count the configuration requires, dereferenced on the assumption that resolving it
// succeeds.
std::size_t required(const DiscretizationConfig& config) { return *resolved_num_mc_samples(config); }

// Success maps to the word "success", so a call that wrongly succeeds still fails the message
// comparison.
std::string message_of(const Result<std::pair<Pmf, double>>& result) {
    return result ? std::string("success") : result.error().message();
}

// The sample-set problems are checked in turn: emptiness, non-finite values, too few samples, an
// invalid failure probability, and a grid too small.
TEST(SamplesToPmf, RefusesBadSampleSetsWithTheirMessages) {
    const DiscretizationConfig config = small_config();
    const std::size_t n = required(config);
    std::vector<double> empty;
    EXPECT_EQ(message_of(samples_to_pmf(empty, config)), "Invalid parameter: Monte Carlo samples must be non-empty");

    struct Case { double bad; std::size_t at; const char* shown; };
    // Each bad value sits at a different place: the middle, the first index and the last index.
    for (const Case c : {Case{INFINITY, 3, "inf"}, Case{-INFINITY, 0, "-inf"}, Case{kNaN, n - 1, "NaN"}}) {
        std::vector<double> samples(n, 0.5);
        samples[c.at] = c.bad;
        // A second infinite value is placed at the end unless the bad value already sits there.
        // This checks that the message names only the first offender and its index.
        samples.back() = c.at == n - 1 ? c.bad : INFINITY;  // only the first bad sample is named
        EXPECT_EQ(message_of(samples_to_pmf(samples, config)),
                  "Numerical error: non-finite privacy loss sample " + std::string(c.shown) + " at index " +
                      std::to_string(c.at) + " of " + std::to_string(n) +
                      "; the sampler is ill-conditioned (check the Cholesky factor and the Gram matrix)");
    }

    // One sample short of the requirement is enough to be refused.
    std::vector<double> too_few(n - 1, 0.5);
    EXPECT_EQ(message_of(samples_to_pmf(too_few, config)),
              "Invalid parameter: " + std::to_string(n - 1) + " samples are insufficient; " + std::to_string(n) +
                  " are required for mc_resolution=0.1 and mc_failure_probability=0.1");

    // A failure probability of 1 is outside the open interval (0, 1).
    DiscretizationConfig bad_mc = config;
    bad_mc.mc_failure_probability = 1.0;
    std::vector<double> samples(n, 0.5);
    EXPECT_EQ(message_of(samples_to_pmf(samples, bad_mc)),
              "Invalid parameter: mc_failure_probability must be finite and in (0, 1), got 1");

    // Grid limits 0, 1 and 2 are all refused, because a band needs at least three buckets.
    for (const std::uint64_t size : {0, 1, 2}) {
        std::vector<double> on_grid(n, 0.05);
        EXPECT_EQ(message_of(samples_to_pmf(on_grid, small_config(0.01, size))),
                  "Invalid parameter: max_grid_size must be at least 3 for Monte Carlo PLDs");
    }
}

TEST(SamplesToPmf, OneBucketGetsTheBandAtOneAndTheRestGoesToInfinity) {
    // Step 0.5 and ten samples beyond the minimum. Every sample is 1.2, which rounds up to bucket
    // 3, loss 1.5.
    const DiscretizationConfig config = small_config(0.5);
    const std::size_t n = required(config) + 10;
    std::vector<double> samples(n, 1.2);  // bucket ceil(1.2 / 0.5) = 3
    const auto result = samples_to_pmf(samples, config);
    ASSERT_TRUE(result) << result.error().message();
    const auto& [pmf, resolution] = *result;
    ASSERT_EQ(pmf.probs.size(), 1u);
    EXPECT_EQ(pmf.offset, 3);
    EXPECT_EQ(pmf.discretization, 0.5);
    // n KL(1 || q) = -n ln q reaches ln(2n / beta) at q = exp(-radius).
    const double exact = std::exp(-std::log(2.0 * n / 0.1) / n);
    // The bucket mass must stay at or below the exact root, so the band never overstates the CDF.
    EXPECT_LE(pmf.probs[0], exact);
    EXPECT_NEAR(pmf.probs[0], exact, 1e-15);
    // Everything the band cannot place on the grid goes to +inf.
    EXPECT_EQ(pmf.infinity_mass, 1 - pmf.probs[0]);
    // In this one-bucket case the returned resolution equals the mass sent to infinity.
    EXPECT_EQ(resolution, pmf.infinity_mass);
}

TEST(SamplesToPmf, CoarsensByTheNextPowerOfTwo) {
    struct Case { double low, high; std::uint64_t max_grid_size; double step; };
    // The step is the base 0.01 times the power of two that makes the bucket count, margins
    // included, fit within max_grid_size.
    const Case cases[] = {
        {0.05, 0.05, 3, 0.01},    // one grid point: 3 buckets with margins
        {0.055, 0.055, 3, 0.02},  // between two grid points: 4 buckets, doubled
        {0.0, 0.27, 10, 0.04},    // 30 buckets, three times the limit: step times 4
        {0.0, 0.27, 30, 0.01},    // exactly at the limit
        {-0.5, 0.5, 17, 0.08},    // 103 buckets: factor 7 rounds up to 8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.low << ".." << c.high << " limit " << c.max_grid_size);
        const DiscretizationConfig config = small_config(0.01, c.max_grid_size);
        // All samples except the last sit at the low end, so the range spans exactly low to high.
        std::vector<double> samples(required(config), c.low);
        samples.back() = c.high;
        const auto result = samples_to_pmf(samples, config);
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_DOUBLE_EQ(result->first.discretization, c.step);
        EXPECT_LE(result->first.probs.size(), c.max_grid_size);
    }
}

TEST(SamplesToPmf, BandLiesBelowTheTrueCdfAndCloseToIt) {
    // Normal losses, many more samples than required: at every grid point the
    // PMF's CDF must not exceed the true CDF (masses only move up), and it is
    // within the band's width of it.
    DiscretizationConfig config = small_config(0.05);
    // A fine resolution and a small failure probability make the band tight enough to compare with
    // the exact normal CDF.
    config.mc_resolution = 1e-3;
    config.mc_failure_probability = 1e-6;
    // 200000 samples must be at least the required count, or the test setup itself is wrong.
    const std::size_t n = 200000;
    ASSERT_LE(required(config), n);
    std::vector<double> samples(n);
    ChaCha12 rng(7);
    // Standard normal samples from a fixed ChaCha12 seed make the run reproducible.
    for (double& x : samples) x = standard_normal(rng);
    const auto result = samples_to_pmf(samples, config);
    ASSERT_TRUE(result) << result.error().message();
    const Pmf& pmf = result->first;
    double cdf = 0.0;
    double worst_gap = 0.0;
    // The running sum of the PMF is its CDF at each grid loss. It is compared with the normal CDF
    // at that same loss.
    for (std::size_t i = 0; i < pmf.probs.size(); ++i) {
        cdf += pmf.probs[i];
        const double truth = normal_cdf(pmf.loss_at_index(i));
        // The 1e-12 allows only round-off. Otherwise the band's CDF must not exceed the truth.
        ASSERT_LE(cdf, truth + 1e-12) << "loss " << pmf.loss_at_index(i);
        worst_gap = std::max(worst_gap, truth - cdf);
    }
    // The largest shortfall must stay below 0.02, so the band is not loose.
    EXPECT_LT(worst_gap, 0.02);
    // The reported resolution must meet the requested mc_resolution.
    EXPECT_LE(result->second, config.mc_resolution);
}

// q must be a lower bound whose KL distance is at least the radius. Raising q by a relative 1e-10,
// capped at p_hat, must drop the distance below the radius. Together these place q just below the
// exact root.
TEST(KlLowerCdfBound, StaysJustBelowTheExactRoot) {
    struct Case { double p_hat, radius; };
    // The cases include a very small p_hat, one near 1, exactly 1, and a large radius of 2.
    for (const Case c : {Case{0.5, 1e-3}, Case{0.01, 1e-4}, Case{0.999, 1e-5}, Case{1.0, 0.05}, Case{0.3, 2.0}}) {
        const double q = kl_lower_cdf_bound(c.p_hat, c.radius);
        EXPECT_GE(binary_kl(c.p_hat, q), c.radius) << c.p_hat << " " << c.radius;
        const double above = q * (1 + 1e-10);  // converged to within 1e-10 relative
        EXPECT_LT(binary_kl(c.p_hat, std::min(above, c.p_hat)), c.radius) << c.p_hat << " " << c.radius;
    }
    // With p_hat = 0 there is no mass to bound, and the result is 0.
    EXPECT_EQ(kl_lower_cdf_bound(0.0, 1e-3), 0.0);
    EXPECT_EQ(binary_kl(0.5, 0.0), INFINITY);
    // KL(1 || 0.25) = ln(1 / 0.25) = ln 4, since the p_hat = 1 term alone survives.
    EXPECT_DOUBLE_EQ(binary_kl(1.0, 0.25), std::log(4.0));
    // KL(0.5 || 0.25) = 0.5 ln(0.5 / 0.25) + 0.5 ln(0.5 / 0.75) = 0.5 ln 2 + 0.5 ln(2/3).
    EXPECT_NEAR(binary_kl(0.5, 0.25), 0.5 * std::log(2.0) + 0.5 * std::log(2.0 / 3.0), 1e-16);
}

}  // namespace
}  // namespace kesto
