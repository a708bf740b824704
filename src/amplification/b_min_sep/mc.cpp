#include "amplification/b_min_sep/mc.hpp"

#include <cmath>
#include <string>

#include "amplification/b_min_sep/likelihood_ratio.hpp"
#include "amplification/b_min_sep/paths.hpp"
#include "amplification/monte_carlo/confidence.hpp"
#include "amplification/monte_carlo/shards.hpp"
#include "format.hpp"
#include "parallel/pool.hpp"
#include "util/memory.hpp"

namespace kesto {

namespace {

// The checks shared by direct sampling and corpus preparation, in their order.
Status check_chain(std::span<const double> strategy_coef, std::uint64_t n_steps, double p) {
    if (strategy_coef.empty()) return fail(PldError::invalid_parameter("strategy_coef must be non-empty"));
    if (n_steps == 0) return fail(PldError::invalid_parameter("n_steps must be > 0"));
    if (!(p > 0.0 && p <= 1.0)) return fail(PldError::invalid_parameter("p must be in (0, 1], got " + format_f64(p)));
    return {};
}

Status check_sigma(double sigma) {
    if (!(sigma > 0.0)) return fail(PldError::invalid_parameter("sigma must be > 0, got " + format_f64(sigma)));
    return {};
}

std::uint64_t saturating_sum(std::initializer_list<std::uint64_t> terms) {
    std::uint64_t total = 0;
    for (const std::uint64_t term : terms) {
        if (__builtin_add_overflow(total, term, &total)) return UINT64_MAX;
    }
    return total;
}

// Two sample vectors of N floats, and per busy worker the scratch of one shard
// of each direction: x, zeta, y and the evaluator's n + k for a P-sample, y and
// n + k for a Q-sample.
Status check_direct_memory(std::uint64_t num_samples, std::uint64_t n, std::uint64_t k) {
    const std::uint64_t per_worker = saturating_sum({bytes_for(n, 6), bytes_for(k, 2)});
    const std::uint64_t values =
        saturating_sum({bytes_for(num_samples, 2), bytes_for(per_worker, pool_size())});
    return check_fits_in_memory("a Monte Carlo run of " + std::to_string(num_samples) + " samples over " +
                                    std::to_string(n) + " steps",
                                bytes_for(values, sizeof(double)));
}

// The remove samples' privacy losses ln(P(y)/Q(y)) at y ~ P: the participation
// pattern, then n normals, per sample, from the shard's generator.
auto remove_sampler(std::span<const double> coef, std::uint64_t n, double p, double sigma) {
    return [coef, n, p, sigma, ratio = WarmLogLikelihoodRatio(coef, p, sigma * sigma), x = std::vector<double>(n),
            zeta = std::vector<double>(n), y = std::vector<double>(n)](ChaCha12& rng) mutable {
        sample_x_under_p(rng, n, coef.size(), p, x);
        sample_eta_under_q(rng, n, zeta);
        y_from_x_and_zeta(coef, n, x, zeta, sigma, y);
        return ratio.evaluate(y);
    };
}

// The add samples' privacy losses ln(Q(y)/P(y)) at y ~ Q.
auto add_sampler(std::span<const double> coef, std::uint64_t n, double p, double sigma) {
    return [n, sigma, ratio = WarmLogLikelihoodRatio(coef, p, sigma * sigma),
            y = std::vector<double>(n)](ChaCha12& rng) mutable {
        sample_y_under_q(rng, n, sigma, y);
        return -ratio.evaluate(y);
    };
}

// The asymmetric Monte Carlo PLD of the two loss samples (both sorted in place).
Result<PrivacyLossDistribution> monte_carlo_pld(std::vector<double>& remove, std::vector<double>& add,
                                                const DiscretizationConfig& config) {
    auto remove_pmf = samples_to_pmf(remove, config);
    if (!remove_pmf) return fail(std::move(remove_pmf.error()));
    auto add_pmf = samples_to_pmf(add, config);
    if (!add_pmf) return fail(std::move(add_pmf.error()));
    PrivacyLossDistribution pld =
        PrivacyLossDistribution::new_asymmetric(std::move(remove_pmf->first), std::move(add_pmf->first));
    pld.estimation_failure_probability = config.mc_failure_probability;
    pld.mc_resolution = std::fmax(remove_pmf->second, add_pmf->second);  // fmax ignores a NaN operand
    return pld;
}

Status first_error(Status first, Status second) { return first ? second : first; }

}  // namespace

Result<std::pair<std::uint64_t, std::uint64_t>> checked_sample_cells(std::uint64_t num_samples, std::uint64_t n) {
    std::uint64_t cells = 0;
    std::uint64_t shard_cells = 0;
    if (__builtin_mul_overflow(num_samples, n, &cells) || __builtin_mul_overflow(std::uint64_t{kShardSize}, n, &shard_cells)) {
        return fail(PldError::invalid_parameter("sample count and horizon are too large"));
    }
    return std::pair{cells, shard_cells};
}

Result<PrivacyLossDistribution> bandmf_b_min_sep_warm_mc_pld(std::span<const double> strategy_coef,
                                                             std::uint64_t n_steps, double p, double sigma,
                                                             const DiscretizationConfig& config) {
    const auto required = config.resolved_num_mc_samples();
    if (!required) return fail(required.error());
    const std::uint64_t num_samples = *required;
    if (auto valid = check_chain(strategy_coef, n_steps, p); !valid) return fail(std::move(valid.error()));
    if (auto valid = check_sigma(sigma); !valid) return fail(std::move(valid.error()));
    if (auto fits = check_direct_memory(num_samples, n_steps, strategy_coef.size()); !fits) {
        return fail(std::move(fits.error()));
    }

    std::vector<double> remove(num_samples, 0.0);
    std::vector<double> add(num_samples, 0.0);
    Status remove_done;
    Status add_done;
    parallel_invoke(
        [&] {
            remove_done = fill_shards(remove, config.seed, 0,
                                      [&] { return remove_sampler(strategy_coef, n_steps, p, sigma); });
        },
        [&] {
            add_done = fill_shards(add, config.seed, 1, [&] { return add_sampler(strategy_coef, n_steps, p, sigma); });
        });
    if (auto done = first_error(std::move(remove_done), std::move(add_done)); !done) return fail(std::move(done.error()));
    return monte_carlo_pld(remove, add, config);
}

Result<BMinSepTranscripts> bandmf_b_min_sep_prepare_transcripts(std::span<const double> strategy_coef,
                                                                std::uint64_t n_steps, double p,
                                                                std::uint64_t num_samples, std::uint64_t seed) {
    if (auto valid = check_chain(strategy_coef, n_steps, p); !valid) return fail(std::move(valid.error()));
    if (num_samples == 0) return fail(PldError::invalid_parameter("num_samples must be > 0"));
    const auto cells = checked_sample_cells(num_samples, n_steps);
    if (!cells) return fail(cells.error());
    if (auto fits = check_fits_in_memory("a b-min-sep transcript corpus of " + std::to_string(num_samples) +
                                             " samples over " + std::to_string(n_steps) + " steps",
                                         bytes_for(bytes_for(cells->first, 3), sizeof(double)));
        !fits) {
        return fail(std::move(fits.error()));
    }

    const std::uint64_t n = n_steps;
    const std::uint64_t k = strategy_coef.size();
    BMinSepTranscripts out{std::vector<double>(cells->first, 0.0), std::vector<double>(cells->first, 0.0),
                           std::vector<double>(cells->first, 0.0)};
    const std::span<double> remove_x(out.remove_x);
    const std::span<double> remove_zeta(out.remove_zeta);
    const std::span<double> add_eta(out.add_eta);
    // The draws of direct sampling, shard for shard, without the sigma-dependent rest.
    Status remove_done;
    Status add_done;
    parallel_invoke(
        [&] {
            remove_done = for_each_shard(num_samples, [&](std::uint64_t shard, std::size_t begin, std::size_t end) {
                ChaCha12 rng(shard_seed(seed, shard, 0));
                for (std::size_t s = begin; s < end; ++s) {
                    sample_x_under_p(rng, n, k, p, remove_x.subspan(s * n, n));
                    sample_eta_under_q(rng, n, remove_zeta.subspan(s * n, n));
                }
            });
        },
        [&] {
            add_done = for_each_shard(num_samples, [&](std::uint64_t shard, std::size_t begin, std::size_t end) {
                ChaCha12 rng(shard_seed(seed, shard, 1));
                for (std::size_t s = begin; s < end; ++s) sample_eta_under_q(rng, n, add_eta.subspan(s * n, n));
            });
        });
    if (auto done = first_error(std::move(remove_done), std::move(add_done)); !done) return fail(std::move(done.error()));
    return out;
}

Result<PrivacyLossDistribution> bandmf_b_min_sep_pld_from_transcripts(
    std::uint64_t n_steps, double p, double sigma, std::span<const double> strategy_coef,
    std::span<const double> remove_x, std::span<const double> remove_zeta, std::span<const double> add_eta,
    const DiscretizationConfig& config) {
    if (n_steps == 0) return fail(PldError::invalid_parameter("n_steps must be > 0"));
    if (add_eta.empty() || add_eta.size() % n_steps != 0) {
        return fail(PldError::invalid_parameter("add_eta length must be positive multiple of n_steps"));
    }
    if (remove_x.size() != add_eta.size() || remove_zeta.size() != add_eta.size()) {
        return fail(PldError::invalid_parameter("remove_x/remove_zeta/add_eta length mismatch"));
    }
    if (auto valid = check_sigma(sigma); !valid) return fail(std::move(valid.error()));

    const std::uint64_t n = n_steps;
    const std::uint64_t num_samples = add_eta.size() / n;
    const double sigma_sq = sigma * sigma;
    std::vector<double> remove(num_samples, 0.0);
    std::vector<double> add(num_samples, 0.0);
    // The arithmetic of direct sampling, with the stored draws in place of the generator.
    Status remove_done;
    Status add_done;
    parallel_invoke(
        [&] {
            remove_done = for_each_shard(num_samples, [&](std::uint64_t, std::size_t begin, std::size_t end) {
                WarmLogLikelihoodRatio ratio(strategy_coef, p, sigma_sq);
                std::vector<double> y(n);
                for (std::size_t s = begin; s < end; ++s) {
                    y_from_x_and_zeta(strategy_coef, n, remove_x.subspan(s * n, n), remove_zeta.subspan(s * n, n),
                                      sigma, y);
                    remove[s] = ratio.evaluate(y);
                }
            });
        },
        [&] {
            add_done = for_each_shard(num_samples, [&](std::uint64_t, std::size_t begin, std::size_t end) {
                WarmLogLikelihoodRatio ratio(strategy_coef, p, sigma_sq);
                std::vector<double> y(n);
                for (std::size_t s = begin; s < end; ++s) {
                    const std::span<const double> eta = add_eta.subspan(s * n, n);
                    for (std::uint64_t i = 0; i < n; ++i) y[i] = sigma * eta[i];
                    add[s] = -ratio.evaluate(y);
                }
            });
        });
    if (auto done = first_error(std::move(remove_done), std::move(add_done)); !done) return fail(std::move(done.error()));
    return monte_carlo_pld(remove, add, config);
}

}  // namespace kesto
