/*
 * Keeps prepared transcript corpora in the process-wide registry under a handle, so PLDs for many
 * sigmas reuse one set of draws. Registering prepares the draws and stores them with a copy of the
 * coefficients, n_steps and p. A lookup by handle must match that coefficient and p key before the
 * PLD is computed, and dropping removes the entry.
 */
#include "amplification/b_min_sep/registry.hpp"

#include <algorithm>
#include <memory>

#include "amplification/b_min_sep/mc.hpp"
#include "amplification/corpus_registry.hpp"

namespace kesto {

bool coef_matches(std::span<const double> stored, std::span<const double> given) {
    return std::ranges::equal(stored, given);
}

Result<std::uint64_t> register_b_min_sep_transcripts(std::span<const double> strategy_coef, std::uint64_t n_steps,
                                                     double p, std::uint64_t num_samples, std::uint64_t seed) {
    // A failed preparation returns here, before insert, so no handle is used.
    auto prepared = KESTO_TRY(bandmf_b_min_sep_prepare_transcripts(strategy_coef, n_steps, p, num_samples, seed));
    auto corpus = std::make_shared<const BMinSepTranscriptCorpus>(BMinSepTranscriptCorpus{
        std::move(prepared.remove_x), std::move(prepared.remove_zeta), std::move(prepared.add_eta),
        std::vector<double>(strategy_coef.begin(), strategy_coef.end()), n_steps, p});
    return corpus_registry<BMinSepTranscriptCorpus>().insert(std::move(corpus));
}

void drop_b_min_sep_transcript_handle(std::uint64_t handle) {
    corpus_registry<BMinSepTranscriptCorpus>().remove(handle);
}

Result<PrivacyLossDistribution> pld_from_transcript_handle(std::uint64_t handle, std::span<const double> strategy_coef,
                                                           double p, double sigma, const DiscretizationConfig& config) {
    // Handle 0 is refused here, before any registry lookup.
    if (handle == 0) return fail(PldError::invalid_parameter("transcript handle must be non-zero"));
    const auto corpus = KESTO_TRY(corpus_registry<BMinSepTranscriptCorpus>().lookup(handle));
    // p must compare exactly equal and the coefficients element by element; sigma is not part of
    // the key, and n_steps is taken from the corpus.
    if (corpus->p != p || !coef_matches(corpus->strategy_coef, strategy_coef)) {
        return fail(PldError::invalid_parameter("transcript handle does not match strategy_coef / p"));
    }
    return bandmf_b_min_sep_pld_from_transcripts(corpus->n_steps, p, sigma, strategy_coef, corpus->remove_x,
                                                 corpus->remove_zeta, corpus->add_eta, config);
}

}  // namespace kesto
