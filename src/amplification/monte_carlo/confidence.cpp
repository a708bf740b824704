/*
 * Turns privacy-loss samples into a pessimistic PMF. samples_to_pmf checks the samples, sorts them
 * and picks a grid step that fits max_grid_size. It then groups the sorted samples into per-bucket
 * runs and gives each run a KL lower bound on its empirical CDF. The monotone differences of those
 * bounds become bucket masses, and the remainder goes to +infinity. monte_carlo_pld joins the
 * remove and add results into one asymmetric PLD. The pool loops and scans poll for stop requests
 * and end with Interrupted.
 */
#include "amplification/monte_carlo/confidence.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "amplification/monte_carlo/sample_count.hpp"
#include "base/format.hpp"
#include "base/saturating.hpp"
#include "numerics/grid.hpp"
#include "numerics/search.hpp"
#include "numerics/sort.hpp"
#include "base/interrupt.hpp"
#include "parallel/pool.hpp"
#include "pld/pmf/sparse.hpp"

namespace kesto {

namespace {

// Sorted samples sharing one grid bucket: `end` counts the samples in buckets up to `bucket`.
struct Run {
    std::int64_t bucket;
    // Cumulative: end / n is the empirical CDF at the run's bucket, always at least 1/n.
    std::size_t end;
};

// Refuses an empty span, then the first non-finite sample with its index, then a count below
// resolved_num_mc_samples, in that order; a stop request during the scan returns Interrupted.
Status check_samples(std::span<const double> samples, const DiscretizationConfig& config) {
    const std::size_t n = samples.size();
    if (n == 0) return fail(PldError::invalid_parameter("Monte Carlo samples must be non-empty"));
    StopPoller poller;
    for (std::size_t i = 0; i < n; ++i) {
        if (poller.stopped()) return fail(PldError::interrupted());
        if (!std::isfinite(samples[i])) {
            return fail(PldError::numerical("non-finite privacy loss sample " + format_f64(samples[i]) + " at index " +
                                            std::to_string(i) + " of " + std::to_string(n) +
                                            "; the sampler is ill-conditioned (check the Cholesky factor and the "
                                            "Gram matrix)"));
        }
    }
    const auto required = KESTO_TRY(resolved_num_mc_samples(config));
    if (n < required) {
        return fail(PldError::invalid_parameter(
            std::to_string(n) + " samples are insufficient; " + std::to_string(required) +
            " are required for mc_resolution=" + format_f64(config.mc_resolution) +
            " and mc_failure_probability=" + format_f64(config.mc_failure_probability)));
    }
    return {};
}

// The grid step for sorted samples: h, or h times the next power of two when
// the buckets from the smallest to the largest sample (plus margins) would
// exceed max_grid_size.
Result<double> grid_step(double min, double max, const DiscretizationConfig& config) {
    const double h = config.discretization;
    // Example: min -0.5, max 1.0 and h 0.1 give lo -5 and hi 10, so 18 buckets are needed with the
    // margin of 3.
    const std::int64_t lo = saturating_i64(std::floor(min / h));
    const std::int64_t hi = saturating_i64(std::ceil(max / h));
    // Saturated indices can be 2^64 apart: count in 128 bits.
    const WideIndex needed = static_cast<WideIndex>(hi) - lo + 3;
    if (needed <= static_cast<WideIndex>(config.max_grid_size)) return h;
    if (config.max_grid_size < 3) {
        return fail(PldError::invalid_parameter("max_grid_size must be at least 3 for Monte Carlo PLDs"));
    }
    // Example: 1000 buckets needed with max_grid_size 300 gives factor ceil(3.33) = 4 and step 4h;
    // a factor of 5 rounds up to 8.
    const std::uint64_t factor =
        saturating_u64(std::ceil(static_cast<double>(needed) / static_cast<double>(config.max_grid_size)));
    // The double ratio can round to exactly 1 even though needed exceeds max_grid_size; the plain
    // step is then kept.
    if (factor < 2) return h;
    // Above 2^63 bit_ceil cannot be represented in 64 bits, so the step multiplier is 2^64
    // directly.
    const double power = factor > (std::uint64_t{1} << 63) ? 0x1p64 : static_cast<double>(std::bit_ceil(factor));
    return h * power;
}

// Consecutive sorted samples with equal bucket ceil(sample / step): rounding up
// is the pessimistic direction for a privacy loss.
Result<std::vector<Run>> bucket_runs(std::span<const double> sorted, double step) {
    std::vector<Run> runs;
    StopPoller poller;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        // Samples are sorted, so buckets never decrease and equal buckets are adjacent; one run
        // per distinct bucket.
        const std::int64_t bucket = saturating_i64(std::ceil(sorted[i] / step));
        if (runs.empty() || runs.back().bucket != bucket) {
            runs.push_back({bucket, i + 1});
        } else {
            runs.back().end = i + 1;
        }
        if (poller.stopped()) return fail(PldError::interrupted());
    }
    return runs;
}

}  // namespace

Result<std::pair<Pmf, double>> samples_to_pmf(std::span<double> samples, const DiscretizationConfig& config) {
    KESTO_TRY(check_samples(samples, config));
    // After sorting, front and back are the extremes that size the grid.
    KESTO_TRY(sort_by_total_order(samples));
    const auto step = KESTO_TRY(grid_step(samples.front(), samples.back(), config));
    const std::vector<Run> runs = KESTO_TRY(bucket_runs(samples, step));

    const auto n = static_cast<double>(samples.size());
    // Example: n = 1000 and failure probability 1e-6 give ln(2e9) / 1000, about 0.0214.
    const double radius = std::log(2.0 * n / config.mc_failure_probability) / n;
    std::vector<double> bounds(runs.size());
    parallel_for(runs.size(), 256, [&](std::size_t begin, std::size_t end) {
        if (stop_requested()) return;
        for (std::size_t r = begin; r < end; ++r) {
            bounds[r] = kl_lower_cdf_bound(static_cast<double>(runs[r].end) / n, radius);
        }
    });
    if (stop_requested()) return fail(PldError::interrupted());

    // The band's lower CDF, made monotone, gives each bucket its mass; what it
    // leaves unresolved goes to +infinity.
    std::map<std::int64_t, double> masses;
    double prev = 0.0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        // The running maximum keeps the CDF nondecreasing, so every bucket mass cur - prev is
        // non-negative; a bound that does not rise adds no bucket.
        const double cur = std::max(prev, bounds[r]);
        if (cur - prev > 0) masses.emplace(runs[r].bucket, cur - prev);
        prev = cur;
    }
    // The band never reaches 1 exactly; the gap is the achieved resolution.
    const double inf_mass = std::min(1.0, std::max(0.0, 1.0 - prev));
    // The tiny relative margin tolerates rounding in the band against a resolution that
    // resolved_num_mc_samples just meets.
    if (inf_mass > config.mc_resolution * 1.0000000001) {
        return fail(PldError::numerical("Monte Carlo confidence construction achieved resolution " +
                                        format_f64(inf_mass) + ", exceeding requested " +
                                        format_f64(config.mc_resolution)));
    }

    Pmf pmf = from_sparse(masses, config.max_grid_size, step, inf_mass);
    // Sums the built PMF again to confirm that the mass assigned in masses plus inf_mass survived
    // the conversion to within 1e-9.
    double total = -0.0;
    for (const double p : pmf.probs) total += p;
    total += pmf.infinity_mass;
    if (std::fabs(total - 1.0) > 1e-9) {
        return fail(PldError::numerical("confidence PLD lost mass: total=" + format_f64(total)));
    }
    return std::pair{std::move(pmf), inf_mass};
}

PrivacyLossDistribution monte_carlo_pld(std::pair<Pmf, double> remove, std::pair<Pmf, double> add,
                                        const DiscretizationConfig& config) {
    PrivacyLossDistribution pld =
        PrivacyLossDistribution::new_asymmetric(std::move(remove.first), std::move(add.first));
    pld.estimation_failure_probability = config.mc_failure_probability;
    // fmax returns the other value when one is NaN.
    pld.mc_resolution = std::fmax(remove.second, add.second);
    return pld;
}

double kl_lower_cdf_bound(double p_hat, double radius) {
    // KL(p_hat || q) falls as q rises toward p_hat, so the predicate holds for small q and fails
    // near p_hat; lo stays on the excluded side after 64 halvings.
    const auto [lo, hi] = bisect_to_adjacent(0.0, p_hat, 64, [&](double q) {
        const double d = binary_kl(p_hat, q);
        // Inside the radius (or undecidable): q is not excluded, the bound lies below it.
        return !(d < radius || std::isnan(d));
    });
    return std::clamp(lo, 0.0, 1.0);
}

double binary_kl(double p, double q) {
    // No positive mass at q: any p is infinitely far, so q = 0 is always excluded.
    if (q <= 0.0) return INFINITY;
    // With p = 1 the second term vanishes, leaving ln(1 / q).
    if (p >= 1.0) return -std::log(q);
    return p * std::log(p / q) + (1.0 - p) * std::log((1.0 - p) / (1.0 - q));
}

}  // namespace kesto
