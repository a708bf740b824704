#pragma once
// Monte Carlo PLD of BandMF under warm-start b-min-sep Poisson sampling: the
// pair P = law of y = C x + sigma xi (x from the participation chain) and
// Q = N(0, sigma^2 I), sampled in both directions with the exact likelihood
// ratio and turned into a pessimistic PLD by the shared confidence construction.
// The sigma-independent draws can be prepared once and evaluated for any sigma.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "amplification/monte_carlo/shards.hpp"
#include "base/discretization_config.hpp"
#include "base/error.hpp"
#include "pld/distribution.hpp"

namespace kesto {

// (num_samples * n, kShardSize * n), or InvalidParameter "sample count and
// horizon are too large" when either product overflows 64 bits.
Result<std::pair<std::uint64_t, std::uint64_t>> checked_sample_cells(std::uint64_t num_samples, std::uint64_t n);

// What every shard of a run needs: the strategy's first column (borrowed),
// the horizon n, the inclusion probability p and the noise sigma, checked.
struct BMinSepShardSampler {
    std::span<const double> coef;
    std::uint64_t n = 0;
    double p = 0.0;
    double sigma = 0.0;
};

// The argument checks of bandmf_b_min_sep_warm_mc_pld in its order, then the sampler.
Result<BMinSepShardSampler> b_min_sep_shard_sampler(std::span<const double> strategy_coef, std::uint64_t n_steps,
                                                    double p, double sigma);

// The losses of shard `shard` of direction `stream` (0: remove, 1: add) drawn
// from `seed`; `out` is the shard's slice. A run is these shards, whichever
// process computes them, merged by samples_to_pmf and monte_carlo_pld.
void b_min_sep_shard_losses(const BMinSepShardSampler& sampler, std::uint64_t seed, std::uint64_t stream,
                            std::uint64_t shard, std::span<double> out);

// The losses of shards [first, last) of direction `stream` of a run of
// `num_samples` samples per direction drawn from `seed`, in sample order,
// computed one shard after the other on the calling thread.
Result<std::vector<double>> b_min_sep_shard_range_losses(std::span<const double> strategy_coef, std::uint64_t n_steps,
                                                         double p, double sigma, std::uint64_t seed,
                                                         std::uint64_t stream, std::uint64_t first, std::uint64_t last,
                                                         std::uint64_t num_samples);

// bandmf_b_min_sep_warm_mc_pld's checks, in its order (the work limit only for
// sampling within the call), with the sample count per direction it draws and its sampler.
Result<std::pair<std::uint64_t, BMinSepShardSampler>> bandmf_b_min_sep_warm_mc_plan(
    std::span<const double> strategy_coef, std::uint64_t n_steps, double p, double sigma,
    const DiscretizationConfig& config, Sampling sampling);

Result<PrivacyLossDistribution> bandmf_b_min_sep_warm_mc_pld(std::span<const double> strategy_coef,
                                                             std::uint64_t n_steps, double p, double sigma,
                                                             const DiscretizationConfig& config);

// The sigma-independent part of num_samples samples per direction, sample s at
// s*n .. s*n + n - 1: participation patterns and noise of the P-samples, noise
// of the Q-samples. Drawn exactly as bandmf_b_min_sep_warm_mc_pld draws them.
struct BMinSepTranscripts {
    std::vector<double> remove_x;
    std::vector<double> remove_zeta;
    std::vector<double> add_eta;
};

Result<BMinSepTranscripts> bandmf_b_min_sep_prepare_transcripts(std::span<const double> strategy_coef,
                                                                std::uint64_t n_steps, double p,
                                                                std::uint64_t num_samples, std::uint64_t seed);

// The PLD for `sigma` from prepared draws; config.seed plays no part.
Result<PrivacyLossDistribution> bandmf_b_min_sep_pld_from_transcripts(
    std::uint64_t n_steps, double p, double sigma, std::span<const double> strategy_coef,
    std::span<const double> remove_x, std::span<const double> remove_zeta, std::span<const double> add_eta,
    const DiscretizationConfig& config);

}  // namespace kesto
