#include "amplification/work_limits.hpp"

#include <cmath>

#include "base/work_limit.hpp"
#include "numerics/grid.hpp"

// Calibration: each weight is the processor time of a call (all threads, best
// of two runs on the 2-core reference machine) divided by its units, rounded up:
//   parallel_poisson_gaussian_pld(1, 0.3385, m, DiscretizationConfig(1e-2)), m = 11 and 100:
//     780 and 900 ns per grid point and mixture component;
//   truncated_poisson_gaussian_pld(1, 0.05, 40, 1000, DiscretizationConfig(1e-3 and 1e-4)):
//     670 ns per grid point;
//   poisson_pld(base, 0.1) for bases without a Gaussian source (self-composed Gaussians of 0.3, 3
//     and 9 million masses, a truncated Poisson curve of 2.3 million): 115 to 140 ns per mass;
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

Status check_work_and_grid_bytes(double operations, double grid_points, std::string_view operation,
                                 std::string_view remedy) {
    KESTO_TRY(check_call_work(operations, operation, remedy));
    return check_grid_bytes(grid_points * bytes_per_grid_point, grid_points, operation, remedy);
}

}  // namespace kesto
