#pragma once
// The process-wide registry of balls-in-bins transcript corpora: the
// sigma-independent draws of N samples (bins and L z), kept under a handle so
// that PLDs for many noise levels come from the same draws without sampling again.

#include <cstdint>
#include <span>
#include <vector>

#include "amplification/balls_in_bins/monte_carlo.hpp"
#include "base/discretization_config.hpp"
#include "base/error.hpp"
#include "pld/distribution.hpp"

namespace kesto {

// The draws with their key: the Gram matrix (b*b, row-major) and the bin count.
struct BnbTranscriptCorpus {
    std::vector<double> gram;
    BnbTranscripts transcripts;  // bins, p_noise, q_noise
    std::uint64_t num_bins;
};

// Prepares num_samples samples per direction with `seed` and registers them;
// a failed preparation registers nothing and consumes no handle.
Result<std::uint64_t> register_bnb_transcripts(std::span<const double> gram, std::uint64_t b,
                                               std::uint64_t num_samples, std::uint64_t seed);

// Forgets the handle; 0 and unknown handles are ignored.
void drop_bnb_transcript_handle(std::uint64_t handle);

// The PLD for `sigma` from the corpus under `handle`, whose key must be exactly
// `gram` and `b`.
Result<PrivacyLossDistribution> bnb_pld_from_transcript_handle(std::uint64_t handle, std::span<const double> gram,
                                                               std::uint64_t b, double sigma,
                                                               const DiscretizationConfig& config);

}  // namespace kesto
