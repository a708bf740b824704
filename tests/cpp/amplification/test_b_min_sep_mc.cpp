// BandMF b-min-sep warm-start Monte Carlo: the participation chain, the released
// vector, argument checks and the equality of direct and transcript sampling.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "amplification/b_min_sep/mc.hpp"
#include "amplification/b_min_sep/paths.hpp"
#include "amplification/monte_carlo/sample_count.hpp"
#include "pld/state.hpp"
#include "shard_ranges.hpp"

namespace kesto {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

DiscretizationConfig small_config() {
    DiscretizationConfig config;
    config.discretization = 1e-2;
    config.mc_resolution = 2e-2;  // a few hundred samples
    return config;
}

// ASSERT_FALSE returns only from this helper, not from the calling test, so the caller goes on to
// its next case. The error kind and the full message text are both pinned.
void expect_invalid(const Status& status, const std::string& message) {
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().is<PldError::InvalidParameter>());
    EXPECT_EQ(status.error().message(), message);
}

// Drops the value of a Result of any payload type so it can be fed to expect_invalid. A failed
// result keeps its error unchanged.
template <class T>
Status status_of(const Result<T>& result) {
    if (result) return {};
    return fail(result.error());
}

// Draws 60000 paths of 10 steps for each (k, p). Each path must hold only 0s and 1s, with
// consecutive 1s at least k steps apart. The per-step participation frequency is then checked
// against one rate.
TEST(SampleXUnderP, StationaryChainWithSeparatedParticipations) {
    struct Case {
        std::uint64_t k;
        double p;
    };
    // Case{12, 0.1} has k above the 10-step horizon, so a path holds at most one participation.
    // Case{3, 1.0} participates whenever the gap allows.
    for (const Case c : {Case{1, 0.3}, Case{4, 0.25}, Case{3, 1.0}, Case{12, 0.1}}) {
        const std::uint64_t n = 10;
        const int paths = 60000;
        // One seeded generator serves every path and advances between them, so the whole run is
        // deterministic.
        ChaCha12 rng(7);
        std::vector<double> x(n);
        std::vector<double> participations(n, 0.0);
        for (int path = 0; path < paths; ++path) {
            sample_x_under_p(rng, n, c.k, c.p, x);
            // last is read only once seen is true, so its initial 0 never counts as a
            // participation.
            std::uint64_t last = 0;
            bool seen = false;
            for (std::uint64_t t = 0; t < n; ++t) {
                ASSERT_TRUE(x[t] == 0.0 || x[t] == 1.0);
                if (x[t] == 0.0) continue;
                if (seen) {
                    // Here t > last, so the unsigned difference cannot wrap.
                    ASSERT_GE(t - last, c.k) << "participations closer than k";
                }
                seen = true;
                last = t;
                participations[t] += 1.0;
            }
        }
        // Started in its stationary state, the chain participates at every step
        // with the same probability p / (1 + (k-1) p).
        const double rate = c.p / (1.0 + static_cast<double>(c.k - 1) * c.p);
        // Five binomial standard errors. For k=4, p=0.25 the rate is 0.25/1.75 ≈ 0.1429 and the
        // tolerance ≈ 5·sqrt(0.1429·0.8571/60000) ≈ 0.0071. The 1e-12 keeps the bound positive
        // where the rate is 0 or 1 and the standard error vanishes.
        const double tolerance = 5.0 * std::sqrt(rate * (1 - rate) / paths) + 1e-12;
        for (std::uint64_t t = 0; t < n; ++t) {
            // Every step is checked, t=0 included, so a chain not started in its stationary state
            // would show up as an early-step bias.
            EXPECT_NEAR(participations[t] / paths, rate, tolerance) << "k=" << c.k << " p=" << c.p << " t=" << t;
        }
    }
}

TEST(YFromXAndZeta, AddsBandColumnsCutAtTheHorizon) {
    const std::vector<double> coef = {1.0, 0.5, 0.25};
    const std::vector<double> x = {1.0, 0.0, 0.0, 1.0, 0.0};
    const std::vector<double> zeta = {0.1, -0.2, 0.3, 0.4, -0.5};
    std::vector<double> y(5);
    // The 2.0 scales zeta, and each participation adds coef down its column. x[0] adds 1, 0.5,
    // 0.25 at steps 0–2. x[3] adds 1 and 0.5 at steps 3–4, and its 0.25 for step 5 is dropped
    // because the horizon is 5.
    y_from_x_and_zeta(coef, 5, x, zeta, 2.0, y);
    const std::vector<double> expected = {0.2 + 1.0, -0.4 + 0.5, 0.6 + 0.25, 0.8 + 1.0, -1.0 + 0.5};
    for (std::size_t i = 0; i < y.size(); ++i) EXPECT_DOUBLE_EQ(y[i], expected[i]) << i;
}

TEST(CheckedSampleCells, RefusesProductsBeyondSixtyFourBits) {
    const auto cells = checked_sample_cells(3000, 7);
    ASSERT_TRUE(cells);
    // The first member is samples times horizon: 3000 · 7 = 21000.
    EXPECT_EQ(cells->first, 21000u);
    EXPECT_EQ(cells->second, 7168u);
    // 2^40 · 2^30 = 2^70 overflows 64 bits. One sample over 2^60 steps is refused too, so the
    // check covers more than the product of the two arguments.
    for (const auto& [samples, n] : {std::pair<std::uint64_t, std::uint64_t>{std::uint64_t{1} << 40, std::uint64_t{1} << 30},
                                     {1, std::uint64_t{1} << 60}}) {
        expect_invalid(status_of(checked_sample_cells(samples, n)),
                       "Invalid parameter: sample count and horizon are too large");
    }
}

// Each case makes every argument before the one under test valid and leaves later ones invalid
// (NaN, 0, empty). The message therefore shows which check runs first: configuration,
// coefficients, steps, p, then sigma.
TEST(BandmfBMinSepWarmMcPld, RejectsBadArgumentsInOrder) {
    const std::vector<double> coef = {1.0, 0.5};
    const std::vector<double> none;
    DiscretizationConfig bad_config = small_config();
    bad_config.mc_resolution = 0.0;
    struct Case {
        const std::vector<double>* coef;
        std::uint64_t n;
        double p;
        double sigma;
        const DiscretizationConfig config;
        const char* message;
    };
    // The first case has every argument invalid, yet only the configuration is reported.
    const Case cases[] = {
        {&none, 0, kNaN, kNaN, bad_config, "Invalid parameter: mc_resolution must be finite and in (0, 1), got 0"},
        {&none, 0, kNaN, kNaN, small_config(), "Invalid parameter: strategy_coef must be non-empty"},
        {&coef, 0, kNaN, kNaN, small_config(), "Invalid parameter: n_steps must be > 0"},
        {&coef, 5, 0.0, kNaN, small_config(), "Invalid parameter: p must be in (0, 1], got 0"},
        {&coef, 5, 1.5, 1.0, small_config(), "Invalid parameter: p must be in (0, 1], got 1.5"},
        {&coef, 5, kNaN, 1.0, small_config(), "Invalid parameter: p must be in (0, 1], got NaN"},
        {&coef, 5, 0.5, 0.0, small_config(), "Invalid parameter: sigma must be > 0, got 0"},
        {&coef, 5, 0.5, kNaN, small_config(), "Invalid parameter: sigma must be > 0, got NaN"},
        {&coef, 5, 0.5, -kInf, small_config(), "Invalid parameter: sigma must be > 0, got -inf"},
    };
    for (const Case& c : cases) {
        expect_invalid(status_of(bandmf_b_min_sep_warm_mc_pld(*c.coef, c.n, c.p, c.sigma, c.config)), c.message);
    }
}

// One coefficient over 2^60 steps passes every argument check, so the refusal comes from the
// memory estimate. Only a fragment is matched, leaving the numbers in the message free.
TEST(BandmfBMinSepWarmMcPld, RefusesRunsThatCannotFitInMemory) {
    const std::vector<double> coef = {1.0};
    const auto pld = bandmf_b_min_sep_warm_mc_pld(coef, std::uint64_t{1} << 60, 0.5, 1.0, small_config());
    ASSERT_FALSE(pld);
    EXPECT_TRUE(pld.error().is<PldError::InvalidParameter>());
    EXPECT_NE(pld.error().message().find("GiB of memory, more than the"), std::string::npos) << pld.error().message();
}

// A NaN coefficient passes argument validation, reaches sampling and comes back as a
// NumericalError rather than an InvalidParameter.
TEST(BandmfBMinSepWarmMcPld, NonFiniteCoefficientsGiveTheNonFiniteSampleError) {
    const std::vector<double> coef = {1.0, kNaN};
    const auto pld = bandmf_b_min_sep_warm_mc_pld(coef, 4, 0.5, 1.0, small_config());
    ASSERT_FALSE(pld);
    EXPECT_TRUE(pld.error().is<PldError::NumericalError>());
    EXPECT_NE(pld.error().message().find("non-finite privacy loss sample"), std::string::npos);
}

// Preparation takes no sigma and no configuration. Its checks run: coefficients, steps, p, sample
// count, overflow, then memory. starts_with leaves the tail of the memory message unpinned.
TEST(BMinSepTranscripts, PreparationRejectsBadArgumentsInOrder) {
    const std::vector<double> coef = {1.0, 0.5};
    const std::vector<double> none;
    struct Case {
        const std::vector<double>* coef;
        std::uint64_t n;
        double p;
        std::uint64_t samples;
        const char* message;
    };
    // In the memory case, 2^20 samples times 2^20 steps is 2^40 cells, and 24576 GiB is 2^40 cells
    // at 24 bytes each.
    const Case cases[] = {
        {&none, 0, kNaN, 0, "Invalid parameter: strategy_coef must be non-empty"},
        {&coef, 0, kNaN, 0, "Invalid parameter: n_steps must be > 0"},
        {&coef, 3, -0.1, 0, "Invalid parameter: p must be in (0, 1], got -0.1"},
        {&coef, 3, 0.2, 0, "Invalid parameter: num_samples must be > 0"},
        {&coef, std::uint64_t{1} << 40, 0.2, std::uint64_t{1} << 30,
         "Invalid parameter: sample count and horizon are too large"},
        {&coef, std::uint64_t{1} << 20, 0.2, std::uint64_t{1} << 20,
         "Invalid parameter: a b-min-sep transcript corpus of 1048576 samples over 1048576 steps needs "
         "about 24576 GiB of memory, more than the "},
    };
    for (const Case& c : cases) {
        const auto prepared = bandmf_b_min_sep_prepare_transcripts(*c.coef, c.n, c.p, c.samples, 1);
        ASSERT_FALSE(prepared);
        EXPECT_TRUE(prepared.error().message().starts_with(c.message)) << prepared.error().message();
    }
}

// Evaluation checks the step count first. It then requires add_eta to be a positive multiple of
// n_steps (empty and 10 over 3 both fail), then all three arrays to have equal length, then sigma.
// p stays at a valid 0.5.
TEST(BMinSepTranscripts, EvaluationRejectsInconsistentCorporaInOrder) {
    const std::vector<double> coef = {1.0};
    const std::vector<double> six(6, 0.0), nine(9, 0.0), ten(10, 0.0);
    struct Case {
        std::uint64_t n;
        const std::vector<double>* x;
        const std::vector<double>* zeta;
        const std::vector<double>* eta;
        double sigma;
        const char* message;
    };
    const std::vector<double> empty;
    // Six is a multiple of 3, so in the mismatch cases only remove_x or remove_zeta differs. The
    // last case has consistent arrays and fails on sigma alone.
    const Case cases[] = {
        {0, &six, &six, &six, kNaN, "Invalid parameter: n_steps must be > 0"},
        {3, &six, &six, &empty, kNaN, "Invalid parameter: add_eta length must be positive multiple of n_steps"},
        {3, &ten, &ten, &ten, kNaN, "Invalid parameter: add_eta length must be positive multiple of n_steps"},
        {3, &nine, &six, &six, kNaN, "Invalid parameter: remove_x/remove_zeta/add_eta length mismatch"},
        {3, &six, &nine, &six, kNaN, "Invalid parameter: remove_x/remove_zeta/add_eta length mismatch"},
        {3, &six, &six, &six, kNaN, "Invalid parameter: sigma must be > 0, got NaN"},
    };
    for (const Case& c : cases) {
        expect_invalid(status_of(bandmf_b_min_sep_pld_from_transcripts(c.n, 0.5, c.sigma, coef, *c.x, *c.zeta,
                                                                        *c.eta, small_config())),
                       c.message);
    }
}

// Every compared field uses exact equality, so PLDs built by different paths must agree bit for
// bit, not approximately.
void expect_same_pld(const PrivacyLossDistribution& a, const PrivacyLossDistribution& b) {
    EXPECT_EQ(a.remove.probs, b.remove.probs);
    EXPECT_EQ(a.remove.offset, b.remove.offset);
    EXPECT_EQ(a.remove.discretization, b.remove.discretization);
    EXPECT_EQ(a.remove.infinity_mass, b.remove.infinity_mass);
    // Both optional add sides must be present before they are dereferenced.
    ASSERT_TRUE(a.add && b.add);
    EXPECT_EQ(a.add->probs, b.add->probs);
    EXPECT_EQ(a.add->offset, b.add->offset);
    EXPECT_EQ(a.add->infinity_mass, b.add->infinity_mass);
    EXPECT_EQ(a.mc_resolution, b.mc_resolution);
    EXPECT_EQ(a.estimation_failure_probability, b.estimation_failure_probability);
}

TEST(BMinSepTranscripts, ReproduceDirectSamplingBitForBit) {
    // 1500 samples: two shards, the second one partial.
    DiscretizationConfig config = small_config();
    config.mc_resolution = 1.5e-2;
    config.seed = UINT64_MAX - 2;  // the add direction's second shard wraps to seed 0
    // The corpus is prepared with exactly this resolved count and the configuration's seed, which
    // replay needs in order to match direct sampling.
    const auto required = resolved_num_mc_samples(config);
    ASSERT_TRUE(required);
    // The bounds pin the two-shard case described above: more than one 1024-sample shard and fewer
    // than two.
    ASSERT_GT(*required, 1024u);
    ASSERT_LT(*required, 2048u);
    struct Case {
        std::vector<double> coef;
        std::uint64_t n;
        double p;
    };
    // The second case has six coefficients over only four steps, so the band is wider than the
    // horizon, and p = 1. The third has a single coefficient and a small p.
    const Case cases[] = {{{1.0, 0.6, 0.3}, 7, 0.2}, {{1.0, 0.5, 0.4, 0.3, 0.2, 0.1}, 4, 1.0}, {{0.9}, 5, 0.05}};
    for (const Case& c : cases) {
        // Prepared once per case and replayed for both sigmas. Preparation takes no sigma, so one
        // corpus serves every noise scale.
        const auto prepared = bandmf_b_min_sep_prepare_transcripts(c.coef, c.n, c.p, *required, config.seed);
        ASSERT_TRUE(prepared);
        for (const double sigma : {0.7, 1.3}) {
            const auto direct = bandmf_b_min_sep_warm_mc_pld(c.coef, c.n, c.p, sigma, config);
            ASSERT_TRUE(direct) << direct.error().message();
            const auto replayed = bandmf_b_min_sep_pld_from_transcripts(
                c.n, c.p, sigma, c.coef, prepared->remove_x, prepared->remove_zeta, prepared->add_eta, config);
            ASSERT_TRUE(replayed) << replayed.error().message();
            expect_same_pld(*direct, *replayed);
        }
    }
}

TEST(BMinSepShards, RangesComputedApartMergeIntoTheLocalPld) {
    DiscretizationConfig config = small_config();
    config.mc_resolution = 8e-3;  // three shards, the last one partial
    config.seed = UINT64_MAX - 3;
    const std::vector<double> coef = {1.0, 0.6, 0.3};
    // The single-call PLD is the reference every split must reproduce.
    const auto local = bandmf_b_min_sep_warm_mc_pld(coef, 9, 0.3, 0.9, config);
    ASSERT_TRUE(local) << local.error().message();
    // The plan yields the sample count and the sampler the shard function uses. It is dereferenced
    // unchecked because the same arguments just succeeded locally.
    const auto [num_samples, sampler] = *bandmf_b_min_sep_warm_mc_plan(coef, 9, 0.3, 0.9, config, Sampling::WithinCall);
    ASSERT_EQ(num_shards(num_samples), 3u);
    // Ranges of one, two and three shards split every shard apart, split the three unevenly, and
    // keep them all together.
    for (const std::uint64_t per_range : {1, 2, 3}) {
        const auto merged = fixtures::merged_shard_ranges(
            num_samples, per_range, config, [&](std::uint64_t stream, std::uint64_t shard, std::span<double> out) {
                b_min_sep_shard_losses(sampler, config.seed, stream, shard, out);
            });
        ASSERT_TRUE(merged) << merged.error().message();
        // Comparing encoded states requires the merge to reproduce the local result exactly, not
        // merely closely.
        EXPECT_EQ(encode_state(*merged), encode_state(*local)) << per_range << " shards per range";
    }
}

// Each case is invalid in the argument under test and every later one. Plan and local call must
// fail at the same first check with the same message.
TEST(BMinSepShards, ThePlanMakesTheChecksOfTheLocalCallInItsOrder) {
    DiscretizationConfig bad_config = small_config();
    // A failure probability of 2.0 makes the configuration the first failing check.
    bad_config.mc_failure_probability = 2.0;
    struct Case { std::vector<double> coef; std::uint64_t n; double p; double sigma; DiscretizationConfig config; };
    const Case cases[] = {
        {{}, 0, 0.0, 0.0, bad_config},         // the configuration first
        {{}, 0, 0.0, 0.0, small_config()},     // then the coefficients
        {{1.0}, 0, 0.0, 0.0, small_config()},  // the steps
        {{1.0}, 3, 1.5, 0.0, small_config()},  // p
        {{1.0}, 3, 0.5, kNaN, small_config()}, // sigma
        {{1.0}, std::uint64_t{1} << 50, 0.5, 1.0, small_config()},  // memory
    };
    for (const Case& c : cases) {
        const auto plan = bandmf_b_min_sep_warm_mc_plan(c.coef, c.n, c.p, c.sigma, c.config, Sampling::WithinCall);
        const auto local = bandmf_b_min_sep_warm_mc_pld(c.coef, c.n, c.p, c.sigma, c.config);
        ASSERT_FALSE(plan);
        ASSERT_FALSE(local);
        EXPECT_EQ(plan.error().message(), local.error().message());
    }
}

// The corpus holds 10 samples while small_config needs a few hundred. Evaluation refuses it even
// though the corpus is well formed, and the message starts by naming the count supplied.
TEST(BMinSepTranscripts, FewerSamplesThanTheConfigurationNeedsAreRefused) {
    const std::vector<double> coef = {1.0, 0.5};
    const DiscretizationConfig config = small_config();
    const auto prepared = bandmf_b_min_sep_prepare_transcripts(coef, 3, 0.3, 10, 1);
    ASSERT_TRUE(prepared);
    const auto pld = bandmf_b_min_sep_pld_from_transcripts(3, 0.3, 1.0, coef, prepared->remove_x,
                                                           prepared->remove_zeta, prepared->add_eta, config);
    ASSERT_FALSE(pld);
    EXPECT_TRUE(pld.error().message().starts_with("Invalid parameter: 10 samples are insufficient;"))
        << pld.error().message();
}

}  // namespace
}  // namespace kesto
