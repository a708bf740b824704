#include "amplification/work_limits.hpp"

#include <cmath>
#include <string>

#include "base/format.hpp"
#include "numerics/fft.hpp"
#include "numerics/grid.hpp"

// Calibration: each weight is the processor time of a call (all threads, best
// of two runs on the 2-core reference machine) divided by its units, rounded up:
//   parallel_poisson_gaussian_pld(1, 0.3385, m, DiscretizationConfig(1e-2)), m = 11 and 100:
//     780 and 900 ns per grid point and mixture component;
//   truncated_poisson_gaussian_pld(1, 0.05, 40, 1000, DiscretizationConfig(1e-3 and 1e-4)):
//     670 ns per grid point;
//   poisson_pld(base, 0.1) for bases without a Gaussian source (self-composed Gaussians of 0.3, 3
//     and 9 million masses, a truncated Poisson curve of 2.3 million): 115 to 140 ns per mass;
//   self_compose(2) of gaussian_pld(1, DiscretizationConfig(d)) with its tilted transforms,
//     d = 1e-4 (sigma 0.5), 1e-5 and 1e-6 (315 000, 1.5 and 14 million masses): 0.24, 1.61 and
//     13.2 s, about 15 ns per mass and tilt and 5 ns per n log2 n of the FFT. A positive tail
//     budget narrows the window of larger counts; the estimate takes its width from the masses'
//     spread (16 copies of the 1.5 million: 1.29 s against 1.9 s estimated).
//   bandmf_b_min_sep_warm_mc_pld with 2 x 1236 samples: 31 ns per sample and step over 10^4 steps
//     (k = 2), 39 ns over 10^6 steps (13 samples, cache misses); 0.35 ns more per band coefficient
//     (k = 50, 500 and 1000); from stored draws 23 ns per step, drawing the corpus 21 ns;
//     reading 10^6 coefficients (a chain of 20 steps) 0.03 s.
//   bnb_mc_pld with 2 x 24608 samples over 300 bins: 20 ns per sample and bin (bandwidth 0), 0.26 to
//     0.43 ns more per band entry (bandwidths 20 and 150); drawing a corpus 18 ns per sample and bin,
//     evaluating it 7.4 to 9.5 ns; 4000 bins of bandwidth 0: 27 ns per Gram entry; factoring 1500
//     bins of bandwidth 750 and 3000 of 300: 1.2 and 2.3 ns per b (w + 1)^2.

namespace kesto {

namespace {

double points_within(EpsilonBounds bounds, double step) {
    return std::floor(bounds.second / step) - std::floor(bounds.first / step) + 2.0;
}

std::string whole(double value) { return format_f64(std::round(value)); }

}  // namespace

double discretized_grid_points(const DiscretizationConfig& config, EpsilonBounds remove_bounds,
                               EpsilonBounds add_bounds) {
    // Infinite bounds are the discretizer's to refuse, with its own message.
    for (const double bound : {remove_bounds.first, remove_bounds.second, add_bounds.first, add_bounds.second}) {
        if (!std::isfinite(bound)) return 0.0;
    }
    const double step = grid_step(config.discretization, config.max_grid_size,
                                  std::fmin(remove_bounds.first, add_bounds.first),
                                  std::fmax(remove_bounds.second, add_bounds.second));
    return points_within(remove_bounds, step) + points_within(add_bounds, step);
}

namespace {

// The window a self-composition with an active tail budget keeps, estimated
// as if the sum of the copies were normal: from where its lower tail falls to
// the lower budget to where its upper tail falls to the upper one (a side
// without a budget reaches the end of the support).
double estimated_window(const Pmf& pmf, double count, double upper, double lower) {
    double total = 0.0;
    double first = 0.0;
    double second = 0.0;
    for (std::size_t i = 0; i < pmf.probs.size(); ++i) {
        const double p = pmf.probs[i] > 0.0 ? pmf.probs[i] : 0.0;
        const double x = static_cast<double>(i);
        total += p;
        first += p * x;
        second += p * x * x;
    }
    const double top = count * (static_cast<double>(pmf.probs.size()) - 1.0);
    if (!(total > 0.0) || !std::isfinite(second)) return top + 1.0;
    const double mean = first / total;
    const double spread = std::sqrt(count * std::fmax(second / total - mean * mean, 0.0));
    const auto reach = [&](double budget) { return spread * std::sqrt(2.0 * std::log(1.0 / budget)); };
    const double centre = count * mean;
    const double low = lower > 0.0 ? std::fmax(centre - reach(lower), 0.0) : 0.0;
    const double high = upper > 0.0 ? std::fmin(centre + reach(upper), top) : top;
    return std::fmax(high - low, 0.0) + 1.0;
}

}  // namespace

double self_composition_operations(const Pmf& pmf, std::uint64_t count) {
    const std::uint64_t masses = pmf.probs.size();
    if (masses < 2 || count < 2) return 0.0;
    constexpr double tilts = 40.0;
    const double m = static_cast<double>(masses);
    const double copies = static_cast<double>(count);
    const double full = (copies - 1.0) * (m - 1.0) + m;
    // The transform length as the composition picks it (capped at the largest allowed).
    const double limit = static_cast<double>(kMaxSelfConvolutionFftLength);
    const double full_length = std::exp2(std::ceil(std::log2(full)));
    double fft_length = std::fmin(full_length, limit);
    const double upper = pmf.upper_tail_budget;
    const double lower = std::fmax(pmf.lower_tail_budget - pmf.neg_infinity_mass, 0.0);
    if (upper > 0.0 || lower > 0.0) {
        const double window = std::fmax(estimated_window(pmf, copies, upper, lower), m);
        const double window_length = std::exp2(std::ceil(std::log2(window)));
        if (window_length <= limit && (full_length > limit || window_length <= full_length / 4.0)) {
            fft_length = window_length;
        }
    }
    return m * tilts * tilt_operations_per_mass + fft_length * std::log2(fft_length) * fft_operations_per_unit;
}

Status check_call_work(double operations, double grid_points, std::string_view operation,
                                std::string_view remedy) {
    // NaN estimates fail the comparisons and are refused as well.
    if (!(operations <= max_amplification_operations)) {
        std::string detail(operation);
        detail += " would run about " + whole(operations) + " weighted operations (about " +
                  whole(operations * 1e-9) + " s on one core), above the limit of " +
                  whole(max_amplification_operations) + " for one call; reduce ";
        detail += remedy;
        return fail(PldError::invalid_parameter(std::move(detail)));
    }
    const double bytes = grid_points * bytes_per_grid_point;
    if (!(bytes <= max_grid_bytes)) {
        std::string detail(operation);
        detail += " would hold about " + whole(bytes) + " bytes of loss grids (" + whole(grid_points) +
                  " points), above the limit of " + whole(max_grid_bytes) + " for one call; reduce ";
        detail += remedy;
        return fail(PldError::invalid_parameter(std::move(detail)));
    }
    return {};
}

}  // namespace kesto
