/*
 * Samples the privacy losses of the balls-in-bins Gaussian mechanism and turns them into a PLD,
 * either by drawing within the call or from stored draws. bnb_mc_plan runs every refusal first and
 * only then builds a BnbShardSampler holding the factor, inv and log-weights. bnb_shard_losses
 * fills one shard, with stream 0 for remove and stream 1 for add. bnb_mc_pld reuses one sample
 * vector for both directions. bnb_prepare_transcripts keeps the bins and the unscaled L z of those
 * draws, and bnb_pld_from_transcripts scales them by a given sigma and applies the same
 * log_mean_ratio, so many noise levels reuse one set of draws.
 */
#include "amplification/balls_in_bins/monte_carlo.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "amplification/monte_carlo/checks.hpp"
#include "amplification/monte_carlo/confidence.hpp"
#include "amplification/monte_carlo/memory.hpp"
#include "amplification/monte_carlo/sample_count.hpp"
#include "amplification/monte_carlo/shards.hpp"
#include "base/saturating.hpp"
#include "amplification/work_limits.hpp"
#include "base/work_limit.hpp"
#include "base/interrupt.hpp"
#include "parallel/pool.hpp"

namespace kesto {

namespace {

// Remedy text for the memory refusal in bnb_mc_plan.
constexpr char kFewerSamples[] = "raise mc_resolution or mc_failure_probability";

// log((1/b) sum_i exp(v_i)) with v_i = 2 y_i inv + w_i = (2<X, m_i> - |m_i|^2) / (2 sigma^2),
// the log of the mean likelihood ratio of the bins; v overwrites y. The
// maximum is taken out before exponentiating; a NaN v never becomes it.
double log_mean_ratio(double* y, std::size_t b, double inv, const double* w, double log_b) {
    double m = -INFINITY;
    for (std::size_t i = 0; i < b; ++i) {
        y[i] = 2.0 * (y[i] * inv) + w[i];
        if (y[i] > m) m = y[i];
    }
    double s = 0.0;
    // Each term is at most 1 and the maximum's own term is exactly 1, so s >= 1 and its log cannot
    // overflow.
    for (std::size_t i = 0; i < b; ++i) s += std::exp(y[i] - m);
    // Example: b = 2 and v = (0, 0) give m = 0 and s = 2, so the result is log 2 - log 2 = 0, a
    // ratio of one.
    return (m + std::log(s)) - log_b;
}

void draw_standard_normals(ChaCha12& rng, std::vector<double>& z) {
    // Fills z in index order, so a given rng state always yields the same vector.
    for (double& x : z) x = standard_normal(rng);
}

// w[i] = -G[i][i] / (2 sigma^2): the log-weight of bin i.
std::vector<double> log_weights(std::span<const double> gram, std::size_t b, double inv) {
    std::vector<double> w(b);
    // The Gram matrix is row-major b x b, so diagonal entry i sits at i*b + i; for b = 3 that is
    // 0, 4 and 8.
    for (std::size_t i = 0; i < b; ++i) w[i] = -gram[i * b + i] * inv;
    return w;
}

// Refuses a call on a b x b Gram matrix whose reading, factoring (when `factors`)
// and per_bin weighted operations for each bin of 2 N samples would exceed the
// work limit. The bandwidth is detected first: a scan of the matrix, cheaper than the rest.
Status check_bnb_work(std::span<const double> gram, std::uint64_t b, std::uint64_t num_samples, double per_bin,
                      bool factors, const std::string& operation, std::string_view remedy) {
    if (b == 0) return {};  // the factorization refuses it
    // Clamped to b - 1 because a band cannot be wider than the matrix; (width + 1) squared then
    // prices the factorization.
    const auto width = static_cast<double>(std::min<std::uint64_t>(CyclicBandedCholesky::detect_bandwidth(gram, b), b - 1));
    const double bins = static_cast<double>(b);
    double operations = bnb_operations_per_gram_entry * bins * bins;
    if (factors) operations += bnb_operations_per_factor_unit * bins * (width + 1.0) * (width + 1.0);
    const double band = factors ? bnb_operations_per_band_entry * width : 0.0;
    // 2 N counts both directions. Each sample pays per_bin for each of the b bins, plus the band
    // cost when the factor is applied.
    operations += 2.0 * static_cast<double>(num_samples) * bins * (per_bin + band);
    return check_call_work(operations, operation, remedy);
}

}  // namespace

double sample_privacy_loss_remove(ChaCha12& rng, std::size_t b, std::span<const double> gram,
                                  const CyclicBandedCholesky& factor, double sigma, double inv,
                                  std::span<const double> w, BnbSampleBuffers& buffers) {
    // The bin is drawn before the normals. bnb_prepare_transcripts keeps this same order of draws
    // so that its stored draws match.
    const std::uint64_t k = rng.below(b);
    draw_standard_normals(rng, buffers.z);
    // y_i = <X, m_i> for X = m_k + sigma xi: mean row k of G, covariance sigma^2 G.
    factor.sample_gaussian(buffers.z.data(), gram.data() + k * b, sigma, buffers.y.data());
    // The mean vector is row k of G, so X is drawn from component k of the mixture P.
    return log_mean_ratio(buffers.y.data(), b, inv, w.data(), std::log(static_cast<double>(b)));
}

double sample_privacy_loss_add(ChaCha12& rng, std::size_t b, const CyclicBandedCholesky& factor, double sigma,
                               double inv, std::span<const double> w, BnbSampleBuffers& buffers) {
    draw_standard_normals(rng, buffers.z);
    factor.sample_gaussian(buffers.z.data(), buffers.zero.data(), sigma, buffers.y.data());
    // Negated because the add loss is log(Q/P) = -log(P/Q), evaluated at X ~ Q with the zero mean.
    return -log_mean_ratio(buffers.y.data(), b, inv, w.data(), std::log(static_cast<double>(b)));
}

Result<BnbShardSampler> bnb_shard_sampler(std::span<const double> gram, std::uint64_t b, double sigma) {
    // Factors with this sigma; any refusal here leaves no sampler.
    auto factor = KESTO_TRY(validate_and_factor(gram, b, sigma));
    // Example: sigma = 2 gives inv = 1/8.
    const double inv = 1.0 / (2.0 * sigma * sigma);
    return BnbShardSampler{gram, b, sigma, inv, log_weights(gram, b, inv), std::move(factor)};
}

void bnb_shard_losses(const BnbShardSampler& sampler, std::uint64_t seed, std::uint64_t stream, std::uint64_t shard,
                      std::span<double> out) {
    // The binding follows the field order of BnbShardSampler, so reordering its fields silently
    // swaps these names.
    const auto& [gram, b, sigma, inv, w, factor] = sampler;
    // Scratch local to this call and reused for every sample of the shard, so separate shards
    // share no buffers.
    BnbSampleBuffers buffers(b);
    fill_shard(out, seed, shard, stream, [&](ChaCha12& rng) {
        // Stream 0 draws remove losses and every other value draws add losses; only
        // bnb_shard_range_losses checks the stream first.
        return stream == 0 ? sample_privacy_loss_remove(rng, b, gram, factor, sigma, inv, w, buffers)
                           : sample_privacy_loss_add(rng, b, factor, sigma, inv, w, buffers);
    });
}

Result<std::vector<double>> bnb_shard_range_losses(std::span<const double> gram, std::uint64_t b, double sigma,
                                                   std::uint64_t seed, std::uint64_t stream, std::uint64_t first,
                                                   std::uint64_t last, std::uint64_t num_samples) {
    // A range stands alone: it refuses a sigma whose losses would not be finite before drawing.
    KESTO_TRY(check_sampled_sigma(sigma));
    const auto sampler = KESTO_TRY(bnb_shard_sampler(gram, b, sigma));
    // The stream is checked after factoring, so a bad Gram matrix is reported before a bad stream.
    KESTO_TRY(check_stream(stream));
    return shard_range(num_samples, first, last, [&](std::uint64_t shard, std::span<double> out) {
        bnb_shard_losses(sampler, seed, stream, shard, out);
    });
}

Result<std::pair<std::uint64_t, BnbShardSampler>> bnb_mc_plan(std::span<const double> gram, std::uint64_t b,
                                                              double sigma, const DiscretizationConfig& config,
                                                              Sampling sampling) {
    // Resolved first so that the messages below can quote the count.
    const auto num_samples = KESTO_TRY(resolved_num_mc_samples(config));
    KESTO_TRY(check_gram_size(gram, b));
    KESTO_TRY(check_sigma(sigma));
    // One direction's samples at a time, and the sort's two key buffers beside them.
    const double bytes = 24.0 * static_cast<double>(num_samples);
    KESTO_TRY(check_memory(bytes, "Monte Carlo sampling of " + std::to_string(num_samples) +
                                        " privacy losses per direction", kFewerSamples));
    // Only sampling within this call pays the work limit here; other sampling modes skip it.
    if (sampling == Sampling::WithinCall) {
        KESTO_TRY(check_bnb_work(gram, b, num_samples, bnb_operations_per_bin, true,
                                 "Monte Carlo sampling of " + std::to_string(num_samples) +
                                     " privacy losses per direction over " + std::to_string(b) + " bins",
                                 "the samples (raise mc_resolution or mc_failure_probability) or the bins"));
    }
    // Built last, so a refused call never pays for factoring.
    auto sampler = KESTO_TRY(bnb_shard_sampler(gram, b, sigma));
    return std::pair{num_samples, std::move(sampler)};
}

Result<PrivacyLossDistribution> bnb_mc_pld(std::span<const double> gram, std::uint64_t b, double sigma,
                                           const DiscretizationConfig& config) {
    const auto [num_samples, sampler] = KESTO_TRY(bnb_mc_plan(gram, b, sigma, config, Sampling::WithinCall));
    // Each direction's PMF is built before the next direction is sampled, so only
    // one sample vector is alive at a time; the samples do not depend on the order.
    std::vector<double> samples = KESTO_TRY(zeroed_samples(num_samples));
    // Every sample is drawn again for each direction: the sorted remove samples need no clearing.
    const auto sample_direction = [&](std::uint64_t stream) {
        // Each shard writes only its own [begin, end) slice of the shared vector.
        return for_each_shard(num_samples, [&](std::uint64_t shard, std::size_t begin, std::size_t end) {
            bnb_shard_losses(sampler, config.seed, stream, shard, std::span<double>(samples).subspan(begin, end - begin));
        });
    };
    KESTO_TRY(sample_direction(0));
    auto remove = KESTO_TRY(samples_to_pmf(samples, config));
    // Add overwrites the remove samples already consumed by samples_to_pmf.
    KESTO_TRY(sample_direction(1));
    auto add = KESTO_TRY(samples_to_pmf(samples, config));
    return monte_carlo_pld(std::move(remove), std::move(add), config);
}

Result<BnbTranscripts> bnb_prepare_transcripts(std::span<const double> gram, std::uint64_t b,
                                               std::uint64_t num_samples, std::uint64_t seed) {
    // Zero samples are refused before any size arithmetic.
    if (num_samples == 0) return fail(PldError::invalid_parameter("num_samples must be > 0"));
    // N * b is the length of each noise vector; overflow is refused rather than wrapped.
    const std::optional<std::uint64_t> noise_size = checked_mul(num_samples, b);
    if (!noise_size) return fail(PldError::invalid_parameter("sample count and bins are too large"));
    KESTO_TRY(check_gram_size(gram, b));
    if (!checked_mul(b, kShardSize)) return fail(PldError::invalid_parameter("sample shard is too large"));
    // One 8-byte bin per sample plus b doubles in each of the two noise vectors. Example: N = 1000
    // and b = 10 give 8 * 1000 * 21 = 168,000 bytes.
    const double bytes = 8.0 * static_cast<double>(num_samples) * (1.0 + 2.0 * static_cast<double>(b));
    KESTO_TRY(check_memory(bytes, "a transcript corpus of " + std::to_string(num_samples) + " samples of " +
                                        std::to_string(b) + " bins",
                             "use fewer samples"));
    KESTO_TRY(check_bnb_work(gram, b, num_samples, bnb_corpus_operations_per_bin, true,
                             "a transcript corpus of " + std::to_string(num_samples) + " samples of " +
                                 std::to_string(b) + " bins",
                             "num_samples or the bins"));
    // No sigma: the factor is sigma-independent, and the draws below use sigma 1 so that the
    // stored noise is plain L z.
    const auto factor = KESTO_TRY(validate_and_factor(gram, b, std::nullopt));

    BnbTranscripts corpus{std::vector<std::uint64_t>(num_samples, 0), KESTO_TRY(zeroed_samples(*noise_size)),
                          KESTO_TRY(zeroed_samples(*noise_size))};
    // The draws of each shard are those of bnb_mc_pld's shard with the same
    // seed, with the noise kept as L z instead of being turned into a loss.
    const auto draw = [&](std::uint64_t stream, double* noise, std::uint64_t* bins) {
        return for_each_shard(num_samples, [&](std::uint64_t shard, std::size_t begin, std::size_t end) {
            // Seeded by seed, shard and stream, as the header pairs these with bnb_mc_pld's
            // shards.
            ChaCha12 rng(shard_seed(seed, shard, stream));
            BnbSampleBuffers buffers(b);
            StopPoller poller;
            for (std::size_t s = begin; s < end; ++s) {
                // On a stop request the shard returns early and leaves its remaining entries at
                // zero.
                if (poller.stopped(b)) return;
                // Only the P stream has bins; the bin is drawn before the normals, as in
                // sample_privacy_loss_remove.
                if (bins) bins[s] = rng.below(b);
                draw_standard_normals(rng, buffers.z);
                // Zero mean and scale 1 store L z directly at offset s * b.
                factor.sample_gaussian(buffers.z.data(), buffers.zero.data(), 1.0, noise + s * b);
            }
        });
    };
    Status p_job;
    Status q_job;
    // Both directions are drawn concurrently into disjoint vectors.
    parallel_invoke([&] { p_job = draw(0, corpus.p_noise.data(), corpus.bins.data()); },
                    [&] { q_job = draw(1, corpus.q_noise.data(), nullptr); });
    // A failure of P is reported before a failure of Q.
    KESTO_TRY(std::move(p_job));
    KESTO_TRY(std::move(q_job));
    return corpus;
}

Result<PrivacyLossDistribution> bnb_pld_from_transcripts(const BnbTranscripts& corpus, std::span<const double> gram,
                                                         std::uint64_t b, double sigma,
                                                         const DiscretizationConfig& config) {
    KESTO_TRY(check_gram_size(gram, b));
    KESTO_TRY(check_sigma(sigma));
    const std::size_t n = corpus.bins.size();
    const std::optional<std::uint64_t> noise_size = checked_mul(n, b);
    if (!noise_size) return fail(PldError::invalid_parameter("sample count and bins are too large"));
    // Both noise vectors must hold exactly n * b entries, and an empty corpus is refused.
    if (n == 0 || corpus.p_noise.size() != *noise_size || corpus.q_noise.size() != *noise_size) {
        return fail(PldError::invalid_parameter("BnB transcript dimensions do not match num_bins"));
    }
    // Each bin must be below b, since it indexes a row of the Gram matrix below.
    for (const std::uint64_t k : corpus.bins) {
        if (k >= b) return fail(PldError::invalid_parameter("BnB transcript component is outside num_bins"));
    }
    // Nothing is factored here, so no factor or band cost is counted.
    KESTO_TRY(check_bnb_work(gram, b, n, bnb_stored_operations_per_bin, false,
                             "evaluating " + std::to_string(n) + " stored samples per direction over " +
                                 std::to_string(b) + " bins",
                             "the samples of the corpus"));

    const double inv = 1.0 / (2.0 * sigma * sigma);
    const std::vector<double> w = log_weights(gram, b, inv);
    const double log_b = std::log(static_cast<double>(b));
    // The arithmetic of direct sampling: y = (L z) sigma + mean, then the same log-sum-exp.
    const auto losses = [&](const std::vector<double>& noise, bool remove) {
        std::vector<double> out(n);
        // Chunks of kShardSize samples run in parallel, each with its own y, and each writes only
        // out[s] in its range.
        parallel_for(n, kShardSize, [&](std::size_t begin, std::size_t end) {
            if (stop_requested()) return;
            std::vector<double> y(b);
            for (std::size_t s = begin; s < end; ++s) {
                const double* lz = noise.data() + s * b;
                // For remove, the mean is the Gram row of the stored bin; for add, the mean is
                // zero.
                const double* mean = remove ? gram.data() + corpus.bins[s] * b : nullptr;
                for (std::size_t i = 0; i < b; ++i) y[i] = lz[i] * sigma + (mean ? mean[i] : 0.0);
                const double loss = log_mean_ratio(y.data(), b, inv, w.data(), log_b);
                out[s] = remove ? loss : -loss;
            }
        });
        return out;
    };
    std::vector<double> remove_samples;
    std::vector<double> add_samples;
    // Unlike bnb_mc_pld, both sample vectors are alive at once because both directions run
    // together.
    parallel_invoke([&] { remove_samples = losses(corpus.p_noise, true); },
                    [&] { add_samples = losses(corpus.q_noise, false); });
    if (stop_requested()) return fail(PldError::interrupted());
    auto remove = KESTO_TRY(samples_to_pmf(remove_samples, config));
    auto add = KESTO_TRY(samples_to_pmf(add_samples, config));
    return monte_carlo_pld(std::move(remove), std::move(add), config);
}

}  // namespace kesto
