/*
 * Builds the Monte Carlo privacy loss distribution of BandMF under warm-start b-min-sep sampling.
 * Each sample is a released vector y: for the remove direction (stream 0) it is drawn from the
 * participation chain plus noise, and for the add direction (stream 1) from noise alone.
 * WarmLogLikelihoodRatio turns each y into a loss, evaluating kLanes vectors at a time, and the
 * sorted losses of the two directions become an asymmetric PLD. Samples are split into shards,
 * each with its own generator from shard_seed(seed, shard, stream), so a shard can be redrawn
 * alone. Every entry point runs its parameter, memory and work checks before it allocates or
 * draws. Transcript corpora store the sigma-free draws, and a later call replays the same
 * arithmetic for a chosen sigma.
 */
#include "amplification/b_min_sep/mc.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "amplification/b_min_sep/likelihood_ratio.hpp"
#include "amplification/b_min_sep/paths.hpp"
#include "amplification/monte_carlo/checks.hpp"
#include "amplification/monte_carlo/confidence.hpp"
#include "amplification/monte_carlo/memory.hpp"
#include "amplification/monte_carlo/sample_count.hpp"
#include "amplification/monte_carlo/shards.hpp"
#include "amplification/work_limits.hpp"
#include "base/work_limit.hpp"
#include "base/format.hpp"
#include "base/saturating.hpp"
#include "base/interrupt.hpp"
#include "mechanisms/basic.hpp"
#include "parallel/pool.hpp"

namespace kesto {

namespace {

// The checks shared by direct sampling and corpus preparation, in their order.
Status check_chain(std::span<const double> strategy_coef, std::uint64_t n_steps, double p) {
    if (strategy_coef.empty()) return fail(PldError::invalid_parameter("strategy_coef must be non-empty"));
    if (n_steps == 0) return fail(PldError::invalid_parameter("n_steps must be > 0"));
    // The negated test also rejects a NaN p, because every comparison with NaN is false.
    if (!(p > 0.0 && p <= 1.0)) return fail(PldError::invalid_parameter("p must be in (0, 1], got " + format_f64(p)));
    return {};
}

// Weighted operations of N samples per direction over n steps of a band of k
// coefficients, at `per_step` for the draws and the backward pass.
double chain_operations(std::uint64_t num_samples, std::uint64_t n, std::uint64_t k, double per_step) {
    // Only the first min(k, n) coefficients are read per step, so a band longer than the horizon
    // costs no more per step. With k = 10 and n = 4, four band entries are charged per step.
    const double band = b_min_sep_operations_per_band_entry * static_cast<double>(std::min(k, n));
    // A one-off charge per coefficient, plus one per step for each of the N samples in each of the
    // two directions.
    return b_min_sep_operations_per_coefficient * static_cast<double>(k) +
           2.0 * static_cast<double>(num_samples) * static_cast<double>(n) * (per_step + band);
}

std::string sampling_of(std::uint64_t num_samples, std::uint64_t n) {
    return "Monte Carlo sampling of " + std::to_string(num_samples) + " privacy losses per direction over " +
           std::to_string(n) + " steps";
}

// `kept` floats held throughout, and per busy worker the scratch of one shard
// of each direction: x and zeta, kLanes released vectors and dp tables of n
// (and one) entries, and the squared band norms up to the horizon.
Status check_sampling_memory(double kept, std::uint64_t workers, std::uint64_t num_samples, std::uint64_t n,
                             std::uint64_t k, std::string_view remedy) {
    const double lanes = WarmLogLikelihoodRatio::kLanes;
    // Per worker, one shard of each direction: x and zeta (2n), and for each direction kLanes
    // vectors y plus kLanes dp tables (4 kLanes n, the +1 entries ignored), plus cum_sq_ in each
    // direction (2 min(k, n)). With kLanes = 4, n = 1000 and k = 50, that is 18100 doubles.
    const double per_worker = (2.0 + 4.0 * lanes) * static_cast<double>(n) + 2.0 * static_cast<double>(std::min(k, n));
    // The factor 8 converts a count of doubles into bytes.
    return check_memory(8.0 * (kept + per_worker * static_cast<double>(workers)), sampling_of(num_samples, n), remedy);
}

// Two sample vectors of N floats and the sort's merge buffer, and every worker of the pool busy.
Status check_direct_memory(std::uint64_t num_samples, std::uint64_t n, std::uint64_t k) {
    // The 3N kept doubles are the remove and add loss vectors plus the sort's merge buffer.
    return check_sampling_memory(3.0 * static_cast<double>(num_samples), pool_size(), num_samples, n, k,
                                 "raise mc_resolution or mc_failure_probability, or use fewer steps");
}

// Fills losses[begin, end) of one shard: released vectors come from
// write_y(s, y) in sample order, kLanes at a time, and are evaluated side by
// side; `sign` is +1 for the remove direction, -1 for add.
template <class WriteY>
void shard_losses(std::span<const double> coef, std::uint64_t n, double p, double sigma_sq, double sign,
                  std::size_t begin, std::size_t end, std::span<double> losses, WriteY&& write_y) {
    constexpr std::size_t lanes = WarmLogLikelihoodRatio::kLanes;
    WarmLogLikelihoodRatio ratio(coef, p, sigma_sq);
    std::vector<double> ys(lanes * n);
    StopPoller poller;
    // The last group of a shard may be short. With three samples left, count = 3, and
    // evaluate_many then runs no full lane group and makes three single evaluate calls, which give
    // the same bits.
    for (std::size_t s = begin; s < end; s += lanes) {
        // The evaluator abandons its work on a stop request: leave the shard unfinished.
        if (poller.stopped(lanes * n)) return;
        const std::size_t count = std::min(lanes, end - s);
        for (std::size_t lane = 0; lane < count; ++lane) write_y(s + lane, std::span<double>(ys).subspan(lane * n, n));
        const std::span<double> out = losses.subspan(s, count);
        ratio.evaluate_many(ys, n, out);
        // A NaN from an abandoned evaluation stays NaN after the sign flip.
        for (double& loss : out) loss *= sign;
    }
}

// The asymmetric Monte Carlo PLD of the two directions' losses (both sorted in place).
Result<PrivacyLossDistribution> pld_from_losses(std::vector<double>& remove, std::vector<double>& add,
                                                const DiscretizationConfig& config) {
    // samples_to_pmf sorts each vector in place, so callers' vectors come back reordered.
    auto remove_pmf = KESTO_TRY(samples_to_pmf(remove, config));
    auto add_pmf = KESTO_TRY(samples_to_pmf(add, config));
    return monte_carlo_pld(std::move(remove_pmf), std::move(add_pmf), config);
}

// Returns second when first holds no error, so the remove direction's error wins whenever both
// fail.
Status first_error(Status first, Status second) { return first ? second : first; }

// Both directions' losses, each filled shard by shard (fill(shard, begin, end,
// losses)) with the two directions at once on the pool, then their PLD; the
// remove direction's error is the one reported.
template <class FillRemove, class FillAdd>
Result<PrivacyLossDistribution> pld_from_shards(std::uint64_t num_samples, const DiscretizationConfig& config,
                                                const FillRemove& fill_remove, const FillAdd& fill_add) {
    // Both loss vectors are allocated up front; a failed allocation returns before any sampling
    // starts.
    std::vector<double> remove = KESTO_TRY(zeroed_samples(num_samples));
    std::vector<double> add = KESTO_TRY(zeroed_samples(num_samples));
    Status remove_done;
    Status add_done;
    // The two directions run at once, and each spreads its shards over the pool. Each fill writes
    // only its own shard's range of its own vector.
    parallel_invoke(
        [&] {
            remove_done = for_each_shard(num_samples, [&](std::uint64_t shard, std::size_t begin, std::size_t end) {
                fill_remove(shard, begin, end, remove);
            });
        },
        [&] {
            add_done = for_each_shard(num_samples, [&](std::uint64_t shard, std::size_t begin, std::size_t end) {
                fill_add(shard, begin, end, add);
            });
        });
    // The PLD is built only when both directions finished without an error.
    KESTO_TRY(first_error(std::move(remove_done), std::move(add_done)));
    return pld_from_losses(remove, add, config);
}

}  // namespace

Result<std::pair<std::uint64_t, std::uint64_t>> checked_sample_cells(std::uint64_t num_samples, std::uint64_t n) {
    // The check on kShardSize * n guards the per-shard size as well, not only the whole corpus of
    // num_samples * n cells.
    const std::optional<std::uint64_t> cells = checked_mul(num_samples, n);
    const std::optional<std::uint64_t> shard_cells = checked_mul(kShardSize, n);
    if (!cells || !shard_cells) return fail(PldError::invalid_parameter("sample count and horizon are too large"));
    return std::pair{*cells, *shard_cells};
}

Result<BMinSepShardSampler> b_min_sep_shard_sampler(std::span<const double> strategy_coef, std::uint64_t n_steps,
                                                    double p, double sigma) {
    KESTO_TRY(check_chain(strategy_coef, n_steps, p));
    KESTO_TRY(check_sigma(sigma));
    return BMinSepShardSampler{strategy_coef, n_steps, p, sigma};
}

void b_min_sep_shard_losses(const BMinSepShardSampler& sampler, std::uint64_t seed, std::uint64_t stream,
                            std::uint64_t shard, std::span<double> out) {
    // The four fields of the sampler, in declaration order: coefficients, horizon, probability and
    // sigma.
    const auto& [coef, n, p, sigma] = sampler;
    const double sigma_sq = sigma * sigma;
    // The output depends only on sampler, seed, stream and shard, which lets a shard range or a
    // transcript corpus reproduce the shards of direct sampling.
    ChaCha12 rng(shard_seed(seed, shard, stream));
    if (stream == 0) {
        std::vector<double> x(n);
        std::vector<double> zeta(n);
        // Per sample the draws come in a fixed order, x then zeta. The transcript corpus draws in
        // the same order, so both consume the generator alike.
        shard_losses(coef, n, p, sigma_sq, 1.0, 0, out.size(), out, [&](std::size_t, std::span<double> y) {
            sample_x_under_p(rng, n, coef.size(), p, x);
            sample_eta_under_q(rng, n, zeta);
            y_from_x_and_zeta(coef, n, x, zeta, sigma, y);
        });
    } else {
        shard_losses(coef, n, p, sigma_sq, -1.0, 0, out.size(), out,
                     [&](std::size_t, std::span<double> y) { sample_y_under_q(rng, n, sigma, y); });
    }
}

Result<std::vector<double>> b_min_sep_shard_range_losses(std::span<const double> strategy_coef, std::uint64_t n_steps,
                                                         double p, double sigma, std::uint64_t seed,
                                                         std::uint64_t stream, std::uint64_t first, std::uint64_t last,
                                                         std::uint64_t num_samples) {
    // bandmf_b_min_sep_warm_mc_pld reports such arguments through the samples it draws; a range stands
    // alone and refuses them before drawing.
    KESTO_TRY(check_all_finite(strategy_coef, "strategy_coef"));
    KESTO_TRY(check_sampled_sigma(sigma));
    const auto sampler = KESTO_TRY(b_min_sep_shard_sampler(strategy_coef, n_steps, p, sigma));
    KESTO_TRY(check_stream(stream));
    KESTO_TRY(check_shard_range(num_samples, first, last));
    // The range's losses, and one thread's scratch: shard_range runs on the calling thread.
    const auto range_samples = static_cast<double>(shard_bounds(num_samples, last - 1).second -
                                                   shard_bounds(num_samples, first).first);
    // The scratch of one worker only, because the whole range runs on the calling thread.
    KESTO_TRY(check_sampling_memory(range_samples, 1, num_samples, n_steps, strategy_coef.size(),
                                    "use fewer steps, or fewer shards per range"));
    return shard_range(num_samples, first, last, [&](std::uint64_t shard, std::span<double> out) {
        b_min_sep_shard_losses(sampler, seed, stream, shard, out);
    });
}

Result<std::pair<std::uint64_t, BMinSepShardSampler>> bandmf_b_min_sep_warm_mc_plan(
    std::span<const double> strategy_coef, std::uint64_t n_steps, double p, double sigma,
    const DiscretizationConfig& config, Sampling sampling) {
    const auto num_samples = KESTO_TRY(resolved_num_mc_samples(config));
    const auto sampler = KESTO_TRY(b_min_sep_shard_sampler(strategy_coef, n_steps, p, sigma));
    KESTO_TRY(check_direct_memory(num_samples, n_steps, strategy_coef.size()));
    // The work budget is checked only for sampling within the call; other Sampling values skip
    // this check here.
    if (sampling == Sampling::WithinCall) {
        KESTO_TRY(check_call_work(
            chain_operations(num_samples, n_steps, strategy_coef.size(), b_min_sep_operations_per_step),
            sampling_of(num_samples, n_steps), "the samples (raise mc_resolution or mc_failure_probability) or the steps"));
    }
    return std::pair{num_samples, sampler};
}

Result<PrivacyLossDistribution> bandmf_b_min_sep_warm_mc_pld(std::span<const double> strategy_coef,
                                                             std::uint64_t n_steps, double p, double sigma,
                                                             const DiscretizationConfig& config) {
    const auto [num_samples, sampler] =
        KESTO_TRY(bandmf_b_min_sep_warm_mc_plan(strategy_coef, n_steps, p, sigma, config, Sampling::WithinCall));
    // stream is captured by value because it is the parameter of fill and ends when fill returns;
    // everything else is captured by reference and lives through pld_from_shards.
    const auto fill = [&](std::uint64_t stream) {
        return [&, stream](std::uint64_t shard, std::size_t begin, std::size_t end, std::vector<double>& losses) {
            b_min_sep_shard_losses(sampler, config.seed, stream, shard,
                                   std::span<double>(losses).subspan(begin, end - begin));
        };
    };
    return pld_from_shards(num_samples, config, fill(0), fill(1));
}

Result<BMinSepTranscripts> bandmf_b_min_sep_prepare_transcripts(std::span<const double> strategy_coef,
                                                                std::uint64_t n_steps, double p,
                                                                std::uint64_t num_samples, std::uint64_t seed) {
    KESTO_TRY(check_chain(strategy_coef, n_steps, p));
    // checked_sample_cells then refuses a product num_samples * n_steps that overflows 64 bits.
    if (num_samples == 0) return fail(PldError::invalid_parameter("num_samples must be > 0"));
    const auto cells = KESTO_TRY(checked_sample_cells(num_samples, n_steps));
    // 24 bytes per cell: three arrays of doubles, each with num_samples * n_steps entries.
    KESTO_TRY(check_memory(24.0 * static_cast<double>(cells.first),
                             "a b-min-sep transcript corpus of " + std::to_string(num_samples) + " samples over " +
                                 std::to_string(n_steps) + " steps",
                             "use fewer samples"));
    // Drawing costs no band arithmetic.
    KESTO_TRY(check_call_work(chain_operations(num_samples, n_steps, 0, b_min_sep_corpus_operations_per_step),
                              "a b-min-sep transcript corpus of " + std::to_string(num_samples) + " samples over " +
                                  std::to_string(n_steps) + " steps",
                              "num_samples or n_steps"));

    const std::uint64_t n = n_steps;
    const std::uint64_t k = strategy_coef.size();
    // Sample s occupies entries [s * n, (s + 1) * n) of each of the three arrays.
    BMinSepTranscripts out{KESTO_TRY(zeroed_samples(cells.first)), KESTO_TRY(zeroed_samples(cells.first)),
                           KESTO_TRY(zeroed_samples(cells.first))};
    const std::span<double> remove_x(out.remove_x);
    const std::span<double> remove_zeta(out.remove_zeta);
    const std::span<double> add_eta(out.add_eta);
    // The draws of direct sampling, shard for shard, without the sigma-dependent rest.
    Status remove_done;
    Status add_done;
    parallel_invoke(
        [&] {
            remove_done = for_each_shard(num_samples, [&](std::uint64_t shard, std::size_t begin, std::size_t end) {
                // This is the seed of stream 0 in b_min_sep_shard_losses, so shard for shard the
                // corpus holds direct sampling's remove draws.
                ChaCha12 rng(shard_seed(seed, shard, 0));
                StopPoller poller;
                for (std::size_t s = begin; s < end; ++s) {
                    // On a stop, the shard returns early and the samples it has not drawn stay
                    // zero.
                    if (poller.stopped(n)) return;
                    sample_x_under_p(rng, n, k, p, remove_x.subspan(s * n, n));
                    sample_eta_under_q(rng, n, remove_zeta.subspan(s * n, n));
                }
            });
        },
        [&] {
            add_done = for_each_shard(num_samples, [&](std::uint64_t shard, std::size_t begin, std::size_t end) {
                // The seed of stream 1, the add direction, drawn as eta alone; the direct path
                // draws y with sample_y_under_q instead.
                ChaCha12 rng(shard_seed(seed, shard, 1));
                StopPoller poller;
                for (std::size_t s = begin; s < end; ++s) {
                    if (poller.stopped(n)) return;
                    sample_eta_under_q(rng, n, add_eta.subspan(s * n, n));
                }
            });
        });
    KESTO_TRY(first_error(std::move(remove_done), std::move(add_done)));
    return out;
}

Result<PrivacyLossDistribution> bandmf_b_min_sep_pld_from_transcripts(
    std::uint64_t n_steps, double p, double sigma, std::span<const double> strategy_coef,
    std::span<const double> remove_x, std::span<const double> remove_zeta, std::span<const double> add_eta,
    const DiscretizationConfig& config) {
    if (n_steps == 0) return fail(PldError::invalid_parameter("n_steps must be > 0"));
    // With n_steps = 5, an add_eta of 15 entries holds three samples, and one of 14 is refused.
    if (add_eta.empty() || add_eta.size() % n_steps != 0) {
        return fail(PldError::invalid_parameter("add_eta length must be positive multiple of n_steps"));
    }
    // All three arrays must hold the same number of samples, which keeps the per-sample subspans
    // below within bounds.
    if (remove_x.size() != add_eta.size() || remove_zeta.size() != add_eta.size()) {
        return fail(PldError::invalid_parameter("remove_x/remove_zeta/add_eta length mismatch"));
    }
    KESTO_TRY(check_sigma(sigma));

    const std::uint64_t n = n_steps;
    const std::uint64_t num_samples = add_eta.size() / n;
    // The budget uses the stored cost per step, since replaying stored draws replaces the
    // generator.
    KESTO_TRY(check_call_work(
        chain_operations(num_samples, n, strategy_coef.size(), b_min_sep_stored_operations_per_step),
        "evaluating " + std::to_string(num_samples) + " stored samples per direction over " + std::to_string(n) + " steps",
        "the samples of the corpus"));
    const double sigma_sq = sigma * sigma;
    // The arithmetic of direct sampling, with the stored draws in place of the generator.
    return pld_from_shards(
        num_samples, config,
        [&](std::uint64_t, std::size_t begin, std::size_t end, std::vector<double>& remove) {
            shard_losses(strategy_coef, n, p, sigma_sq, 1.0, begin, end, remove, [&](std::size_t s, std::span<double> y) {
                y_from_x_and_zeta(strategy_coef, n, remove_x.subspan(s * n, n), remove_zeta.subspan(s * n, n), sigma,
                                  y);
            });
        },
        [&](std::uint64_t, std::size_t begin, std::size_t end, std::vector<double>& add) {
            shard_losses(strategy_coef, n, p, sigma_sq, -1.0, begin, end, add, [&](std::size_t s, std::span<double> y) {
                const std::span<const double> eta = add_eta.subspan(s * n, n);
                // The add direction's y is the stored standard noise scaled by the sigma of this
                // call.
                for (std::uint64_t i = 0; i < n; ++i) y[i] = sigma * eta[i];
            });
        });
}

}  // namespace kesto
