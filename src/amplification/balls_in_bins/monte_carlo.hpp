#pragma once
// Monte Carlo PLD of a matrix-factorization mechanism under balls-in-bins
// sampling. An example falls into one of b bins uniformly at random, so the
// mechanism is dominated by the pair P = (1/b) sum_i N(m_i, sigma^2 I) and
// Q = N(0, sigma^2 I); only the Gram matrix G[i][j] = <m_i, m_j> matters.
// Privacy losses are sampled in both directions and turned into PMFs that are
// pessimistic with the configured confidence.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "amplification/balls_in_bins/cyclic_cholesky.hpp"
#include "amplification/monte_carlo/shards.hpp"
#include "base/discretization_config.hpp"
#include "base/error.hpp"
#include "numerics/random.hpp"
#include "pld/distribution.hpp"

namespace kesto {

// Per-shard scratch of the samplers, each of length b; the zero vector is the
// mean of the add direction.
struct BnbSampleBuffers {
    explicit BnbSampleBuffers(std::size_t b) : z(b), y(b), zero(b, 0.0) {}
    std::vector<double> z;
    std::vector<double> y;
    std::vector<double> zero;
};

// One loss log(P(X) / Q(X)) with X ~ P: the bin k, then b standard normals, then
// the log of the mean over bins of the likelihood ratios, by log-sum-exp.
// `inv` is 1 / (2 sigma^2) and w[i] = -G[i][i] * inv.
double sample_privacy_loss_remove(ChaCha12& rng, std::size_t b, std::span<const double> gram,
                                  const CyclicBandedCholesky& factor, double sigma, double inv,
                                  std::span<const double> w, BnbSampleBuffers& buffers);

// One loss log(Q(X) / P(X)) with X ~ Q: b standard normals, no bin.
double sample_privacy_loss_add(ChaCha12& rng, std::size_t b, const CyclicBandedCholesky& factor, double sigma,
                               double inv, std::span<const double> w, BnbSampleBuffers& buffers);

// What every shard of a run needs, checked and computed once: the Gram matrix
// (borrowed), its factor, sigma, inv = 1 / (2 sigma^2) and the log-weights
// w[i] = -G[i][i] * inv.
struct BnbShardSampler {
    std::span<const double> gram;
    std::uint64_t b = 0;
    double sigma = 0.0;
    double inv = 0.0;
    std::vector<double> w;
    CyclicBandedCholesky factor;
};

// validate_and_factor's checks, then the sampler.
Result<BnbShardSampler> bnb_shard_sampler(std::span<const double> gram, std::uint64_t b, double sigma);

// The losses of shard `shard` of direction `stream` (0: remove, 1: add) drawn
// from `seed`; `out` is the shard's slice. A run is these shards, whichever
// process computes them, merged by samples_to_pmf and monte_carlo_pld.
void bnb_shard_losses(const BnbShardSampler& sampler, std::uint64_t seed, std::uint64_t stream, std::uint64_t shard,
                      std::span<double> out);

// The losses of shards [first, last) of direction `stream` of a run of
// `num_samples` samples per direction drawn from `seed`, in sample order,
// computed one shard after the other on the calling thread.
Result<std::vector<double>> bnb_shard_range_losses(std::span<const double> gram, std::uint64_t b, double sigma,
                                                   std::uint64_t seed, std::uint64_t stream, std::uint64_t first,
                                                   std::uint64_t last, std::uint64_t num_samples);

// bnb_mc_pld's checks, in its order (the work limit only for sampling within the
// call), with the sample count per direction it draws and its sampler.
Result<std::pair<std::uint64_t, BnbShardSampler>> bnb_mc_plan(std::span<const double> gram, std::uint64_t b,
                                                              double sigma, const DiscretizationConfig& config,
                                                              Sampling sampling);

// The asymmetric Monte Carlo PLD, with resolved_num_mc_samples(config) samples
// per direction drawn from config.seed.
Result<PrivacyLossDistribution> bnb_mc_pld(std::span<const double> gram, std::uint64_t b, double sigma,
                                           const DiscretizationConfig& config);

// The sigma-independent draws of N samples per direction: the bin of each
// P-sample and L z of each P- and Q-sample (sample s at s*b .. s*b + b - 1).
// The same draws bnb_mc_pld makes for the same seed and sample count.
struct BnbTranscripts {
    std::vector<std::uint64_t> bins;
    std::vector<double> p_noise;
    std::vector<double> q_noise;
};

Result<BnbTranscripts> bnb_prepare_transcripts(std::span<const double> gram, std::uint64_t b,
                                               std::uint64_t num_samples, std::uint64_t seed);

// The Monte Carlo PLD for noise `sigma` from stored draws (config.seed is not
// used): identical to bnb_mc_pld when the draws came from that seed and count.
Result<PrivacyLossDistribution> bnb_pld_from_transcripts(const BnbTranscripts& corpus, std::span<const double> gram,
                                                         std::uint64_t b, double sigma,
                                                         const DiscretizationConfig& config);

}  // namespace kesto
