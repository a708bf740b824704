// Balls-in-bins Monte Carlo: the samplers, and transcripts against direct sampling.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "amplification/balls_in_bins/monte_carlo.hpp"
#include "amplification/monte_carlo/sample_count.hpp"
#include "pld/state.hpp"
#include "shard_ranges.hpp"

namespace kesto {
namespace {

// Asks for a little over one shard of samples, so a run has two shards.
DiscretizationConfig two_shard_config(std::uint64_t seed) {
    DiscretizationConfig config;
    config.discretization = 1e-3;
    config.mc_resolution = 0.009;
    // This value passes through to the resulting PLD, where the transcript test reads it back as
    // 0.1.
    config.mc_failure_probability = 0.1;
    config.seed = seed;
    return config;
}

// An unexpected success becomes the string "success", so a comparison with an expected error fails
// with a readable value.
template <class T>
std::string message_of(const Result<T>& result) {
    return result ? std::string("success") : result.error().message();
}

TEST(BnbSamplers, OneBinIsTheGaussianLossOfItsDraws) {
    // b = 1, G = [g]: loss mu z + mu^2 / 2 removing and -(mu z - mu^2 / 2) adding, mu = sqrt(g) / sigma.
    const std::vector<double> gram = {2.25};
    // Worked numbers: sqrt(2.25) = 1.5, so mu = 1.5 / 0.75 = 2.
    const double sigma = 0.75;
    const double mu = 1.5 / sigma;
    const auto factor = validate_and_factor(gram, 1, sigma);
    ASSERT_TRUE(factor);
    // inv = 1 / (2 · 0.5625) ≈ 0.889, and w = -2.25 · inv = -2, which is -mu^2 / 2.
    const double inv = 1 / (2 * sigma * sigma);
    const std::vector<double> w = {-gram[0] * inv};
    BnbSampleBuffers buffers(1);
    ChaCha12 rng(9);
    // A second generator with the same seed replays the samplers' draws in the same order to
    // rebuild each expected loss.
    ChaCha12 replay(9);
    for (int i = 0; i < 100; ++i) {
        replay.below(1);  // the bin is drawn even when there is only one
        const double z = standard_normal(replay);
        EXPECT_NEAR(sample_privacy_loss_remove(rng, 1, gram, *factor, sigma, inv, w, buffers), mu * z + mu * mu / 2,
                    1e-12);
        // After the remove sample the replay draws only a normal, so the add sampler takes no bin
        // index from the generator.
        const double z_add = standard_normal(replay);
        EXPECT_NEAR(sample_privacy_loss_add(rng, 1, *factor, sigma, inv, w, buffers), -(mu * z_add - mu * mu / 2),
                    1e-12);
    }
}

TEST(BnbSamplers, TwoBinsAverageTheLikelihoodRatiosOfBothMeans) {
    // G = diag(1, 4), sigma = 1: bin means (1, 0) and (0, 2), the ratio of bin i is exp(<x, m_i> - |m_i|^2 / 2).
    const std::vector<double> gram = {1, 0, 0, 4};
    const auto factor = validate_and_factor(gram, 2, 1.0);
    // w holds -|m_i|^2 / 2: -1/2 for bin 0 and -4/2 for bin 1. inv = 0.5 is 1 / (2 sigma^2) at
    // sigma 1.
    const std::vector<double> w = {-0.5, -2.0};
    BnbSampleBuffers buffers(2);
    ChaCha12 rng(4);
    ChaCha12 replay(4);
    for (int i = 0; i < 100; ++i) {
        const std::uint64_t k = replay.below(2);
        // The replay rebuilds the released vector: a standard normal in each coordinate plus the
        // mean of the drawn bin k.
        const double x0 = standard_normal(replay) + (k == 0 ? 1.0 : 0.0);
        const double x1 = standard_normal(replay) + (k == 1 ? 2.0 : 0.0);
        // For x = (x0, x1) the two ratios are exp(x0 - 0.5) and exp(2 x1 - 2). The loss is the log
        // of their mean over both bins.
        const double expected = std::log((std::exp(x0 - 0.5) + std::exp(2 * x1 - 2)) / 2);
        EXPECT_NEAR(sample_privacy_loss_remove(rng, 2, gram, *factor, 1.0, 0.5, w, buffers), expected, 1e-12);
    }
}

TEST(BnbTranscripts, ReproduceDirectSamplingForTheSameSeedAndCount) {
    // Four bins with unit diagonal and 0.3 between cyclic neighbours, row 0 included via its
    // corner entry.
    const std::vector<double> gram = {1.0, 0.3, 0.0, 0.3, 0.3, 1.0, 0.3, 0.0, 0.0, 0.3, 1.0, 0.3, 0.3, 0.0, 0.3, 1.0};
    const std::uint64_t seed = ~std::uint64_t{0};  // the add stream's first shard wraps to seed 0
    const DiscretizationConfig config = two_shard_config(seed);
    // The corpus gets exactly the count the configuration resolves to, so direct and replayed runs
    // cover the same samples. The bounds put that count in two shards.
    const std::uint64_t n = *resolved_num_mc_samples(config);
    ASSERT_GT(n, 1024u);
    ASSERT_LE(n, 2048u);
    const auto corpus = bnb_prepare_transcripts(gram, 4, n, seed);
    ASSERT_TRUE(corpus) << corpus.error().message();
    for (const double sigma : {0.7, 2.0}) {
        // The corpus takes no sigma, so the same corpus replays both noise scales.
        const auto direct = bnb_mc_pld(gram, 4, sigma, config);
        const auto replayed = bnb_pld_from_transcripts(*corpus, gram, 4, sigma, config);
        ASSERT_TRUE(direct) << direct.error().message();
        ASSERT_TRUE(replayed) << replayed.error().message();
        EXPECT_EQ(direct->remove.probs, replayed->remove.probs);
        EXPECT_EQ(direct->remove.offset, replayed->remove.offset);
        EXPECT_EQ(direct->add->probs, replayed->add->probs);
        EXPECT_EQ(direct->add->offset, replayed->add->offset);
        EXPECT_EQ(direct->mc_resolution, replayed->mc_resolution);
        EXPECT_EQ(direct->estimation_failure_probability, 0.1);
    }
    // The corpus draws L z: for one bin with G = [4], the noise is twice a standard normal of the shard's generator.
    const auto single = bnb_prepare_transcripts(std::vector<double>{4.0}, 1, 1030, 5);
    // n = 1030 puts index 1024 in the second shard, whose p-side generator is seeded 5 + 2.
    ChaCha12 second_p_shard(5 + 2);
    // The p-side stream draws the bin index before the noise, so that draw is consumed first.
    second_p_shard.below(1);
    EXPECT_EQ(single->p_noise[1024], 2 * standard_normal(second_p_shard));
    // The q-side shard draws its noise with no bin index before it.
    ChaCha12 first_q_shard(5 + 1);
    EXPECT_EQ(single->q_noise[0], 2 * standard_normal(first_q_shard));
}

TEST(BnbShards, RangesComputedApartMergeIntoTheLocalPld) {
    // Three shards (the last one partial) cut into ranges of every size.
    const std::vector<double> gram = {1.0, 0.4, 0.0, 0.4, 0.4, 1.0, 0.4, 0.0, 0.0, 0.4, 1.0, 0.4, 0.4, 0.0, 0.4, 1.0};
    DiscretizationConfig config = two_shard_config(~std::uint64_t{0} - 3);  // the add stream's third shard wraps
    config.mc_resolution = 0.005;
    const auto local = bnb_mc_pld(gram, 4, 0.8, config);
    ASSERT_TRUE(local) << local.error().message();
    // Dereferenced unchecked because the same arguments just succeeded in bnb_mc_pld.
    const auto [num_samples, sampler] = *bnb_mc_plan(gram, 4, 0.8, config, Sampling::WithinCall);
    ASSERT_EQ(num_shards(num_samples), 3u);
    for (const std::uint64_t per_range : {1, 2, 3}) {
        const auto merged = fixtures::merged_shard_ranges(
            num_samples, per_range, config, [&](std::uint64_t stream, std::uint64_t shard, std::span<double> out) {
                bnb_shard_losses(sampler, config.seed, stream, shard, out);
            });
        ASSERT_TRUE(merged) << merged.error().message();
        // Equal encoded states mean ranges computed separately merge into exactly the local PLD,
        // whatever the range size.
        EXPECT_EQ(encode_state(*merged), encode_state(*local)) << per_range << " shards per range";
    }
}

TEST(BnbShards, ThePlanMakesTheChecksOfTheLocalCallInItsOrder) {
    DiscretizationConfig bad_config = two_shard_config(1);
    bad_config.mc_resolution = 0.0;
    struct Case { std::vector<double> gram; std::uint64_t b; double sigma; DiscretizationConfig config; };
    // Each case is invalid from its target onwards. A bad config with a wrong Gram size and
    // negative sigma reports the config. Then size comes before sigma, then sigma, and a negative
    // 1-bin Gram matrix fails the semi-definite check.
    const Case cases[] = {
        {{1.0, 0.0, 0.0}, 2, -1.0, bad_config},   // the configuration first
        {{1.0, 0.0, 0.0}, 2, -1.0, two_shard_config(1)},  // then the Gram size
        {{1.0}, 1, 0.0, two_shard_config(1)},
        {{-1.0}, 1, 1.0, two_shard_config(1)},
    };
    for (const Case& c : cases) {
        const auto plan = bnb_mc_plan(c.gram, c.b, c.sigma, c.config, Sampling::WithinCall);
        const auto local = bnb_mc_pld(c.gram, c.b, c.sigma, c.config);
        ASSERT_FALSE(plan);
        // message_of turns an unexpected local success into "success", which cannot equal the
        // plan's error.
        EXPECT_EQ(plan.error().message(), message_of(local));
    }
}

TEST(BnbTranscripts, RefuseBadCorporaWithTheirMessages) {
    const std::vector<double> gram = {1.0, 0.0, 0.0, 1.0};
    // b = 2 matches the 4-entry Gram matrix, so only the zero sample count fails.
    EXPECT_EQ(message_of(bnb_prepare_transcripts(gram, 2, 0, 1)), "Invalid parameter: num_samples must be > 0");
    // The Gram matrix does not match 2^40 bins either, yet the overflow of 2^40 · 2^30 is
    // reported. The overflow check therefore runs before the size check.
    EXPECT_EQ(message_of(bnb_prepare_transcripts(gram, std::uint64_t{1} << 40, std::uint64_t{1} << 30, 1)),
              "Invalid parameter: sample count and bins are too large");
    EXPECT_EQ(message_of(bnb_prepare_transcripts(gram, 3, 10, 1)),
              "Invalid parameter: Gram matrix size 4 doesn't match num_bins\u00b2=9");
    // Only the fixed prefix is compared, leaving the pivot value and the rest of the message free.
    EXPECT_EQ(message_of(bnb_prepare_transcripts(std::vector<double>{-1.0}, 1, 10, 1)).substr(0, 66),
              "Numerical error: Gram matrix is not positive semi-definite: pivot ");
    // An empty matrix matches b = 0 (0 = 0^2), so the size check passes and the bin-count check
    // fails.
    EXPECT_EQ(message_of(bnb_prepare_transcripts(std::vector<double>{}, 0, 10, 1)),
              "Invalid parameter: b must be >= 1");

    const DiscretizationConfig config = two_shard_config(1);
    const std::uint64_t n = *resolved_num_mc_samples(config);
    // A corpus of exactly the required size, followed by copies each damaged in one way.
    const BnbTranscripts good = *bnb_prepare_transcripts(gram, 2, n, 1);
    BnbTranscripts short_noise = good;
    short_noise.q_noise.pop_back();
    BnbTranscripts outside = good;
    // With b = 2 the valid bin indices are 0 and 1, so 2 lies outside.
    outside.bins[n / 2] = 2;
    const BnbTranscripts empty;
    struct Case { const char* name; const BnbTranscripts* corpus; std::vector<double> gram; std::uint64_t b;
                  double sigma; std::string message; };
    // Gram size and sigma are checked before the corpus. The "wrong b" case pairs a valid 1-bin
    // Gram matrix with a corpus built for 2 bins.
    const std::vector<Case> cases = {
        {"gram size", &good, {1.0}, 2, 1.0, "Invalid parameter: Gram matrix size 1 doesn't match num_bins\u00b2=4"},
        {"sigma", &good, gram, 2, 0.0, "Invalid parameter: sigma must be > 0, got 0"},
        {"empty", &empty, gram, 2, 1.0, "Invalid parameter: BnB transcript dimensions do not match num_bins"},
        {"short noise", &short_noise, gram, 2, 1.0,
         "Invalid parameter: BnB transcript dimensions do not match num_bins"},
        {"wrong b", &good, {1.0}, 1, 1.0, "Invalid parameter: BnB transcript dimensions do not match num_bins"},
        {"bin outside", &outside, gram, 2, 1.0, "Invalid parameter: BnB transcript component is outside num_bins"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(message_of(bnb_pld_from_transcripts(*c.corpus, c.gram, c.b, c.sigma, config)), c.message) << c.name;
    }
    // A valid corpus smaller than the configuration requires.
    DiscretizationConfig finer = config;
    // A finer resolution needs more samples than the n the corpus holds, so evaluation refuses it.
    // The message names both counts and both settings.
    finer.mc_resolution = 0.005;
    const std::uint64_t required = *resolved_num_mc_samples(finer);
    EXPECT_EQ(message_of(bnb_pld_from_transcripts(good, gram, 2, 1.0, finer)),
              "Invalid parameter: " + std::to_string(n) + " samples are insufficient; " + std::to_string(required) +
                  " are required for mc_resolution=0.005 and mc_failure_probability=0.1");
}

}  // namespace
}  // namespace kesto
