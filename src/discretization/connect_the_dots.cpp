#include "discretization/connect_the_dots.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/format.hpp"
#include "base/saturating.hpp"
#include "base/panic.hpp"
#include "base/interrupt.hpp"
#include "numerics/grid.hpp"
#include "parallel/pool.hpp"
#include "base/allocation.hpp"

namespace kesto {

namespace {

// Grids of this many points or more are evaluated on the worker pool.
constexpr std::size_t parallel_threshold = 10000;
constexpr std::size_t parallel_grain = 2048;
// Points between two polls for a stop request (a point may cost a root search).
constexpr std::size_t poll_every = 64;

// The uniform grid i * h for i = first .. last covering [epsilon_lower, epsilon_upper].
struct Grid {
    std::int64_t first;
    std::int64_t last;
    double step;

    // Number of points; wide enough for first = INT64_MIN, last = INT64_MAX.
    WideCount size() const {
        return static_cast<WideCount>(static_cast<WideIndex>(last) - static_cast<WideIndex>(first) + 1);
    }
    double epsilon(std::size_t k) const { return static_cast<double>(first + static_cast<std::int64_t>(k)) * step; }
};

std::string bounds_text(double epsilon_lower, double epsilon_upper) {
    // Appended piece by piece: GCC 12 misreports `literal + std::string&&` under -Wrestrict.
    std::string text("[");
    text += format_f64(epsilon_lower);
    text += ", ";
    text += format_f64(epsilon_upper);
    text += "]";
    return text;
}

Status check_finite_bounds(double epsilon_lower, double epsilon_upper) {
    if (!std::isfinite(epsilon_lower) || !std::isfinite(epsilon_upper)) {
        return fail(PldError::infinite_bounds("Infinite epsilon bounds: " + bounds_text(epsilon_lower, epsilon_upper)));
    }
    return {};
}

// Reversed bounds describe no curve at all; refusing them here keeps every grid non-empty.
Status check_ordered_bounds(double epsilon_lower, double epsilon_upper) {
    if (epsilon_upper < epsilon_lower) {
        return fail(PldError::invalid_parameter("Epsilon bounds out of order: " +
                                                bounds_text(epsilon_lower, epsilon_upper)));
    }
    return {};
}

Result<Grid> grid_for(double epsilon_lower, double epsilon_upper, double step) {
    KESTO_TRY(check_finite_bounds(epsilon_lower, epsilon_upper));
    KESTO_TRY(check_ordered_bounds(epsilon_lower, epsilon_upper));
    const Grid grid{saturating_i64(std::floor(epsilon_lower / step)), saturating_i64(std::ceil(epsilon_upper / step)),
                    step};
    // A step that is NaN or not positive flips or collapses the index range.
    if (grid.last < grid.first) {
        return fail(PldError::numerical("Empty epsilon grid for bounds " + bounds_text(epsilon_lower, epsilon_upper) +
                                        " and step " + format_f64(step)));
    }
    return grid;
}

// Asks for the memory of `points` doubles and gives it back untouched, so that a grid
// no memory can hold fails now, as its evaluation would (bad_alloc or length_error).
void probe_grid_memory(WideCount points) {
    check_grid_allocation(points, sizeof(double));
    try {
        // Held in a volatile so that the request cannot be optimized away.
        void* volatile memory = ::operator new(static_cast<std::size_t>(points) * sizeof(double));
        ::operator delete(memory);
    } catch (const std::bad_alloc&) {
        throw_grid_allocation_error(points, sizeof(double));
    }
}

// delta_fn at every grid point, in grid order; large grids run on the pool.
Result<std::vector<double>> evaluate_on_grid(const Grid& grid, const std::function<double(double)>& delta_fn) {
    std::vector<double> deltas = grid_vector<double>(grid.size());
    const auto fill = [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            if ((k - begin) % poll_every == 0 && stop_requested()) return;
            deltas[k] = delta_fn(grid.epsilon(k));
        }
    };
    if (deltas.size() < parallel_threshold) {
        fill(0, deltas.size());
    } else {
        parallel_for(deltas.size(), parallel_grain, fill);
    }
    if (stop_requested()) return fail(PldError::interrupted());
    return deltas;
}

// As above for a fallible delta_fn. On failure the error of the lowest failing
// grid point is returned, so the outcome never depends on scheduling.
Result<std::vector<double>> evaluate_on_grid(const Grid& grid, Adjacency direction,
                                             const std::function<Result<double>(Adjacency, double)>& delta_fn) {
    std::vector<double> deltas = grid_vector<double>(grid.size());
    std::atomic<std::size_t> failed_at{std::numeric_limits<std::size_t>::max()};
    std::optional<PldError> failure;
    std::mutex failure_lock;
    std::atomic<std::uint64_t> evaluated{0};
    const auto fill = [&](std::size_t begin, std::size_t end) {
        report_progress(evaluated.fetch_add(end - begin, std::memory_order_relaxed), deltas.size());
        for (std::size_t k = begin; k < end; ++k) {
            // Points above a recorded failure cannot change the outcome.
            if (k > failed_at.load(std::memory_order_relaxed)) return;
            if ((k - begin) % poll_every == 0 && stop_requested()) return;
            Result<double> delta = delta_fn(direction, grid.epsilon(k));
            if (!delta) {
                const std::lock_guard guard(failure_lock);
                if (k < failed_at.load(std::memory_order_relaxed)) {
                    failure = std::move(delta.error());
                    failed_at.store(k, std::memory_order_relaxed);
                }
                return;
            }
            deltas[k] = *delta;
        }
    };
    if (deltas.size() < parallel_threshold) {
        fill(0, deltas.size());
    } else {
        parallel_for(deltas.size(), parallel_grain, fill);
    }
    if (stop_requested()) return fail(PldError::interrupted());
    if (failure) return fail(std::move(*failure));
    return deltas;
}

// Takes `excess` away from the smallest losses upwards. The excess comes from
// clamping round-off negatives to zero; it must not be taken by scaling every
// mass down, which would lower the curve at every epsilon. The clamped mass sits
// at losses no lower than the mass removed here, so the curve stays at or above
// the sampled one everywhere.
void remove_lowest_losses(std::vector<double>& probs, double excess) {
    for (double& p : probs) {
        if (!(excess > 0.0)) return;
        const double taken = std::fmin(p, excess);
        p -= taken;
        excess -= taken;
    }
}

}  // namespace

Result<Pmf> discretize_from_deltas(std::vector<double> deltas, std::uint64_t max_grid_size, double epsilon_lower,
                                   double epsilon_upper, double discretization) {
    auto grid = KESTO_TRY(grid_for(epsilon_lower, epsilon_upper, discretization));
    if (static_cast<WideCount>(deltas.size()) != grid.size()) {
        return fail(PldError::numerical("Delta array size mismatch: got " + std::to_string(deltas.size()) +
                                        ", expected " + decimal(grid.size())));
    }
    if (stop_requested()) return fail(PldError::interrupted());
    return create_pmf_connect_the_dots_uniform(std::move(deltas), grid.first, discretization, max_grid_size);
}

Pmf create_pmf_connect_the_dots_uniform(std::vector<double> deltas, std::int64_t first_index, double discretization,
                                        std::uint64_t max_grid_size) {
    KESTO_ASSERT(!deltas.empty(), "connect-the-dots needs at least one grid point");
    const std::size_t n = deltas.size();

    if (n == 1) {
        const double mass = 1.0 - deltas[0];
        if (!(mass > 0.0)) return Pmf::create({}, discretization, 0, deltas[0], max_grid_size);
        return Pmf::create({mass}, discretization, first_index, deltas[0], max_grid_size);
    }

    // A hockey-stick curve never increases: flatten any rise (a running minimum) before deriving masses.
    for (std::size_t k = 1; k < n; ++k) {
        if (deltas[k] > deltas[k - 1]) deltas[k] = deltas[k - 1];
    }

    const double e = std::exp(discretization);
    const double a = std::expm1(discretization);
    const double b = std::expm1(-discretization);
    // d_k = delta_(k+1) - delta_k.
    const auto diff = [&deltas](std::size_t k) { return deltas[k + 1] - deltas[k]; };

    // Masses whose curve sum_{j>i} p_j (1 - e^(eps_i - eps_j)) + p_inf meets every delta.
    std::vector<double> probs(n);
    probs[0] = (1.0 - deltas[0]) + diff(0) / a;
    // Steps above ~709.78 overflow e^h, and e * d / a would turn into inf / inf. Since
    // e / a = -1 / b, the same mass is then d_k / a + d_(k-1) / b, with every term finite.
    const bool step_overflows = std::isinf(e);
    for (std::size_t k = 1; k + 1 < n; ++k) {
        probs[k] = step_overflows ? diff(k) / a + diff(k - 1) / b : (diff(k) - e * diff(k - 1)) / a;
    }
    probs[n - 1] = diff(n - 2) / b;

    for (double& p : probs) {
        if (p < 0.0) p = 0.0;
    }
    double total = -0.0;
    for (const double p : probs) total += p;
    const double finite_mass = 1.0 - deltas[n - 1];
    if (total > finite_mass) {
        remove_lowest_losses(probs, total - finite_mass);
    } else if (total > 0.0 && total < finite_mass) {
        const double scale = finite_mass / total;
        for (double& p : probs) p *= scale;
    }

    // Only the span from the first to the last positive mass is stored, in place; anything
    // not positive inside it (zeros, -0, NaN) is stored as zero.
    const auto positive = [](double p) { return p > 0.0; };
    const auto first = std::find_if(probs.begin(), probs.end(), positive);
    if (first == probs.end()) return Pmf::create({}, discretization, 0, deltas[n - 1], max_grid_size);
    const auto last = std::find_if(probs.rbegin(), probs.rend(), positive).base();
    const std::int64_t offset = first_index + static_cast<std::int64_t>(first - probs.begin());
    for (auto it = first; it != last; ++it) {
        if (!positive(*it)) *it = 0.0;
    }
    probs.erase(last, probs.end());
    probs.erase(probs.begin(), first);
    return Pmf::create(std::move(probs), discretization, offset, deltas[n - 1], max_grid_size);
}

Status check_symmetric_mechanism(const DiscretizationConfig& config, double epsilon_lower, double epsilon_upper) {
    KESTO_TRY(check_finite_bounds(epsilon_lower, epsilon_upper));
    const double step = grid_step(config.discretization, config.max_grid_size, epsilon_lower, epsilon_upper);
    const Grid grid = KESTO_TRY(grid_for(epsilon_lower, epsilon_upper, step));
    probe_grid_memory(grid.size());
    return {};
}

Result<PrivacyLossDistribution> discretize_symmetric_mechanism(const DiscretizationConfig& config,
                                                               double epsilon_lower, double epsilon_upper,
                                                               const std::function<double(double)>& delta_fn) {
    KESTO_TRY(check_finite_bounds(epsilon_lower, epsilon_upper));
    const double step = grid_step(config.discretization, config.max_grid_size, epsilon_lower, epsilon_upper);
    auto grid = KESTO_TRY(grid_for(epsilon_lower, epsilon_upper, step));
    auto deltas = KESTO_TRY(evaluate_on_grid(grid, delta_fn));
    auto pmf = KESTO_TRY(
        discretize_from_deltas(std::move(deltas), config.max_grid_size, epsilon_lower, epsilon_upper, step));
    return PrivacyLossDistribution::new_symmetric(std::move(pmf));
}

Result<PrivacyLossDistribution> discretize_asymmetric_mechanism(
    const DiscretizationConfig& config, const std::function<Result<double>(Adjacency, double)>& delta_fn,
    EpsilonBounds remove_bounds, EpsilonBounds add_bounds) {
    KESTO_TRY(check_finite_bounds(remove_bounds.first, remove_bounds.second));
    KESTO_TRY(check_finite_bounds(add_bounds.first, add_bounds.second));
    // One step for both directions, so that their PMFs compose with each other.
    const double step = grid_step(config.discretization, config.max_grid_size,
                                  std::fmin(remove_bounds.first, add_bounds.first),
                                  std::fmax(remove_bounds.second, add_bounds.second));

    auto remove_grid = KESTO_TRY(grid_for(remove_bounds.first, remove_bounds.second, step));
    auto add_grid = KESTO_TRY(grid_for(add_bounds.first, add_bounds.second, step));

    const auto build = [&](const Grid& grid, Adjacency direction, EpsilonBounds bounds) -> Result<Pmf> {
        auto deltas = KESTO_TRY(evaluate_on_grid(grid, direction, delta_fn));
        return discretize_from_deltas(std::move(deltas), config.max_grid_size, bounds.first, bounds.second, step);
    };
    // Grids too small to share out on the pool are built at once, one per
    // direction; larger ones one after the other, each on the whole pool, so
    // that progress counts one grid at a time. Either way the remove
    // direction's error, if both fail, is the one reported.
    std::optional<Result<Pmf>> remove;
    std::optional<Result<Pmf>> add;
    const auto build_remove = [&] { remove.emplace(build(remove_grid, Adjacency::Remove, remove_bounds)); };
    const auto build_add = [&] { add.emplace(build(add_grid, Adjacency::Add, add_bounds)); };
    if (std::max(remove_grid.size(), add_grid.size()) < parallel_threshold) {
        parallel_invoke(build_remove, build_add);
    } else {
        build_remove();
        if (*remove) build_add();
    }
    if (!*remove) return fail(std::move(remove->error()));
    if (!*add) return fail(std::move(add->error()));
    return PrivacyLossDistribution::new_asymmetric(std::move(**remove), std::move(**add));
}

}  // namespace kesto
