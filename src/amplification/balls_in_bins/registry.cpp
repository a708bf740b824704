/*
 * Keeps transcript corpora in the process-wide CorpusRegistry. Registering prepares the draws and
 * stores them with a copy of the Gram matrix and the bin count as their key. Evaluating looks the
 * corpus up, requires an exact key match and then computes the PLD from the stored draws.
 */
#include "amplification/balls_in_bins/registry.hpp"

#include <algorithm>
#include <memory>

#include "amplification/corpus_registry.hpp"

namespace kesto {

Result<std::uint64_t> register_bnb_transcripts(std::span<const double> gram, std::uint64_t b,
                                               std::uint64_t num_samples, std::uint64_t seed) {
    auto prepared = KESTO_TRY(bnb_prepare_transcripts(gram, b, num_samples, seed));
    auto corpus = std::make_shared<const BnbTranscriptCorpus>(
        BnbTranscriptCorpus{std::vector<double>(gram.begin(), gram.end()), std::move(prepared), b});
    return corpus_registry<BnbTranscriptCorpus>().insert(std::move(corpus));
}

void drop_bnb_transcript_handle(std::uint64_t handle) {
    corpus_registry<BnbTranscriptCorpus>().remove(handle);
}

Result<PrivacyLossDistribution> bnb_pld_from_transcript_handle(std::uint64_t handle, std::span<const double> gram,
                                                               std::uint64_t b, double sigma,
                                                               const DiscretizationConfig& config) {
    // The returned shared_ptr keeps the corpus alive through the evaluation even if the handle is
    // dropped meanwhile.
    const auto corpus = KESTO_TRY(corpus_registry<BnbTranscriptCorpus>().lookup(handle));
    // Compared with ==, so a NaN entry never matches.
    if (corpus->num_bins != b || !std::ranges::equal(corpus->gram, gram)) {
        return fail(PldError::invalid_parameter("transcript handle does not match gram / num_bins"));
    }
    return bnb_pld_from_transcripts(corpus->transcripts, gram, b, sigma, config);
}

}  // namespace kesto
