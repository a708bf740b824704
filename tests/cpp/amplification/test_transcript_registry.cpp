// Both transcript registries: replay equals direct sampling, and handles stay
// consistent under concurrent registration, lookup and removal.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "amplification/b_min_sep/mc.hpp"
#include "amplification/b_min_sep/registry.hpp"
#include "amplification/balls_in_bins/monte_carlo.hpp"
#include "amplification/balls_in_bins/registry.hpp"
#include "amplification/monte_carlo/sample_count.hpp"

namespace kesto {
namespace {

// A coarse grid and a coarse resolution keep the sample count small; callers change only the seed.
DiscretizationConfig small_config(std::uint64_t seed) {
    DiscretizationConfig config;
    config.discretization = 1e-2;
    config.mc_resolution = 2e-2;
    config.seed = seed;
    return config;
}

// Compares both directions bit for bit, and the resolution as well; it returns false when either
// side lacks an add direction.
bool same_pld(const PrivacyLossDistribution& a, const PrivacyLossDistribution& b) {
    return a.remove.probs == b.remove.probs && a.remove.offset == b.remove.offset &&
           a.remove.infinity_mass == b.remove.infinity_mass && a.add && b.add && a.add->probs == b.add->probs &&
           a.add->offset == b.add->offset && a.add->infinity_mass == b.add->infinity_mass &&
           a.mc_resolution == b.mc_resolution;
}

TEST(BnbTranscriptRegistry, ReplaysDirectSamplingForEachSigma) {
    // A symmetric 4 by 4 matrix in row-major order, passed with dimension 4.
    const std::vector<double> gram = {1.0, 0.2, 0.0, 0.2, 0.2, 1.0, 0.2, 0.0, 0.0, 0.2, 1.0, 0.2, 0.2, 0.0, 0.2, 1.0};
    const DiscretizationConfig config = small_config(11);
    const std::uint64_t n = *resolved_num_mc_samples(config);
    // The corpus is drawn once with seed 11 and the sample count this config resolves to, then
    // replayed for several sigma values.
    const auto handle = register_bnb_transcripts(gram, 4, n, config.seed);
    ASSERT_TRUE(handle) << handle.error().message();
    for (const double sigma : {0.6, 1.4}) {
        const auto direct = bnb_mc_pld(gram, 4, sigma, config);
        // The replay gets seed 99 yet must match the direct run made with seed 11, so its samples
        // come from the handle and not from the config seed.
        const auto replayed = bnb_pld_from_transcript_handle(*handle, gram, 4, sigma, small_config(99));
        ASSERT_TRUE(direct && replayed);
        EXPECT_TRUE(same_pld(*direct, *replayed)) << sigma;
    }
    drop_bnb_transcript_handle(*handle);
    // Once dropped, the same handle is unknown, and the lookup fails with the handle's number in
    // the message.
    const auto dropped = bnb_pld_from_transcript_handle(*handle, gram, 4, 1.0, config);
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().message(), "Invalid parameter: unknown transcript handle " + std::to_string(*handle));
}

TEST(BMinSepTranscriptRegistry, ConcurrentUseNeverMixesCorpora) {
    // Every thread registers corpora with its own key and seed, checks the replay
    // against direct sampling, and drops them, while the others do the same.
    const int threads = 6;
    std::vector<std::vector<double>> coefs;
    std::vector<PrivacyLossDistribution> expected;
    for (int t = 0; t < threads; ++t) {
        coefs.push_back({1.0, 0.1 * t});
        // Expected results are computed on this thread before the workers start, each by direct
        // sampling with the seed that worker will register.
        expected.push_back(*bandmf_b_min_sep_warm_mc_pld(coefs[t], 5, 0.3, 1.0, small_config(1000 + t)));
    }
    // The sample count does not depend on the seed, so seed 0 gives the same n as every worker's
    // seed.
    const std::uint64_t n = *resolved_num_mc_samples(small_config(0));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> workers;
    std::vector<std::vector<std::uint64_t>> handles(threads);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int round = 0; round < 4; ++round) {
                const auto handle = register_b_min_sep_transcripts(coefs[t], 5, 0.3, n, 1000 + t);
                // A failed registration counts as a mismatch, so the zero-mismatch check also
                // catches it.
                if (!handle) {
                    ++mismatches;
                    continue;
                }
                handles[t].push_back(*handle);
                // Seed 0 differs from every corpus seed, so a match shows that the corpus under
                // this handle is this worker's own.
                const auto pld = pld_from_transcript_handle(*handle, coefs[t], 0.3, 1.0, small_config(0));
                if (!pld || !same_pld(*pld, expected[t])) ++mismatches;
                drop_b_min_sep_transcript_handle(*handle);
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Handles are unique across all threads.
    std::vector<std::uint64_t> all;
    for (const auto& list : handles) all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    // After sorting, a repeated handle would sit next to its twin, and adjacent_find returns end
    // only when there is none.
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    // Six workers times four rounds gives 24 handles, which shows that no registration failed.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(threads * 4));
}

}  // namespace
}  // namespace kesto
