#pragma once
// The process-wide registry of BandMF b-min-sep transcript corpora: the
// sigma-independent draws of N samples, kept under a handle so that PLDs for
// many noise levels come from the same draws without sampling again.

#include <cstdint>
#include <span>
#include <vector>

#include "base/discretization_config.hpp"
#include "base/error.hpp"
#include "pld/distribution.hpp"

namespace kesto {

struct BMinSepTranscriptCorpus {
    std::vector<double> remove_x;     // N*n participation patterns
    std::vector<double> remove_zeta;  // N*n standard normals of the P-samples
    std::vector<double> add_eta;      // N*n standard normals of the Q-samples
    std::vector<double> strategy_coef;
    std::uint64_t n_steps;
    double p;
};

// Same length and every element equal under ==.
bool coef_matches(std::span<const double> stored, std::span<const double> given);

// Prepares num_samples samples per direction with `seed` and registers them;
// a failed preparation registers nothing and consumes no handle.
Result<std::uint64_t> register_b_min_sep_transcripts(std::span<const double> strategy_coef, std::uint64_t n_steps,
                                                     double p, std::uint64_t num_samples, std::uint64_t seed);

// Forgets the handle; 0 and unknown handles are ignored.
void drop_b_min_sep_transcript_handle(std::uint64_t handle);

// The PLD for `sigma` from the corpus under `handle`, whose key must be
// exactly `strategy_coef` and `p`.
Result<PrivacyLossDistribution> pld_from_transcript_handle(std::uint64_t handle, std::span<const double> strategy_coef,
                                                           double p, double sigma, const DiscretizationConfig& config);

}  // namespace kesto
