#include "amplification/poisson.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "amplification/compensated_sum.hpp"
#include "amplification/mod.hpp"
#include "amplification/work_limits.hpp"
#include "discretization/config.hpp"
#include "discretization/connect_the_dots.hpp"
#include "format.hpp"
#include "mechanisms/mod.hpp"
#include "numerics/logspace.hpp"
#include "numerics/special.hpp"
#include "parallel/interrupt.hpp"
#include "parallel/pool.hpp"
#include "pld/realization.hpp"
#include "util/allocation.hpp"

namespace kesto {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kSmallestNormal = 2.2250738585072014e-308;
// Relative safety margin added to every projected delta (2^-49).
constexpr double kProjectionMargin = 1.7763568394002505e-15;

// The grid step for the loss range [lower, upper] on the grid of `pmf`: its step,
// coarsened by a power of two when the range needs more than its max_grid_size points.
double grid_step_for(const Pmf& pmf, double lower, double upper) {
    DiscretizationConfig grid;
    grid.discretization = pmf.discretization;
    grid.max_grid_size = pmf.max_grid_size;
    return grid.effective_discretization(lower, upper);
}

// i_hi - i_lo + 1, which may exceed 64 bits.
unsigned __int128 grid_points(std::int64_t first, std::int64_t last) {
    return static_cast<unsigned __int128>(static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first)) + 1;
}

// Atoms per task of the atom transforms.
constexpr std::size_t kGrain = 8192;

// out[i] = transform(atoms[i]), on the worker pool.
template <class Transform>
void transform_atoms(const std::vector<Atom>& atoms, Atom* out, const Transform& transform) {
    parallel_for(atoms.size(), kGrain, [&](std::size_t begin, std::size_t end) {
        if (stop_requested()) return;
        for (std::size_t i = begin; i < end; ++i) out[i] = transform(atoms[i]);
    });
}

PldError unordered_support() { return PldError::numerical("Poisson transform produced unordered finite support"); }

}  // namespace

Result<Pmf> project_transformed_atoms(const Pmf& base_pmf, std::span<const Atom> atoms, double infinity_mass) {
    if (stop_requested()) return fail(PldError::interrupted());
    std::vector<Atom> support;
    support.reserve(atoms.size());
    for (const Atom& atom : atoms) {
        if (!std::isfinite(atom.loss) || !std::isfinite(atom.probability) || atom.probability < 0.0) {
            return fail(PldError::numerical("Poisson transform produced invalid finite support"));
        }
        if (atom.probability > 0.0) support.push_back(atom);
    }
    if (support.empty()) return fail(PldError::numerical("Poisson transform produced no finite support"));
    for (std::size_t i = 1; i < support.size(); ++i) {
        if (support[i - 1].loss > support[i].loss) return fail(unordered_support());
    }

    const double lowest = support.front().loss;
    const double highest = support.back().loss;
    const double step = grid_step_for(base_pmf, lowest, highest);
    const std::int64_t first = saturating_i64(std::floor(lowest / step));
    const std::int64_t last = saturating_i64(std::ceil(highest / step));
    std::vector<double> deltas = grid_vector<double>(grid_points(first, last));

    // Top-down sweep: the atoms above each grid point are absorbed once into
    // their probability F and their log moment E = ln sum p e^{-l}.
    std::vector<double> log_weights(support.size());  // ln p - l of each atom
    parallel_for(support.size(), kGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) log_weights[i] = std::log(support[i].probability) - support[i].loss;
    });
    CompensatedSum absorbed_probability;
    double absorbed_log_moment = -kInf;
    std::size_t cursor = support.size();
    for (std::int64_t j = last;; --j) {
        const double epsilon = static_cast<double>(j) * step;
        while (cursor > 0 && support[cursor - 1].loss > epsilon) {
            --cursor;
            absorbed_probability.add(support[cursor].probability);
            absorbed_log_moment = log_add(absorbed_log_moment, log_weights[cursor]);
        }
        // Exact hockey-stick value of the absorbed atoms, F - e^{epsilon + E}, from log space.
        const double f = absorbed_probability.value();
        const double log_discount = epsilon + absorbed_log_moment;
        double exact = 0.0;
        if (f != 0.0 && std::log(f) > log_discount) {
            const double log_f = std::log(f);
            exact = std::exp(log_f + std::log1p(-std::exp(log_discount - log_f)));
        }
        const double delta = std::min(exact + kProjectionMargin * f, f) + infinity_mass;
        deltas[static_cast<std::size_t>(j - first)] = std::min(std::max(delta, infinity_mass), 1.0);
        if (j == first) break;
        if ((last - j) % kGrain == 0 && stop_requested()) return fail(PldError::interrupted());
    }

    auto pmf = discretize_from_deltas(deltas, base_pmf.max_grid_size, lowest, highest, step);
    if (!pmf) return fail(std::move(pmf.error()));
    pmf->upper_tail_budget = base_pmf.upper_tail_budget;
    pmf->lower_tail_budget = base_pmf.lower_tail_budget;
    return pmf;
}

Result<Pmf> poisson_remove_pmf(const Pmf& base_pmf, const Realization& realization, double q) {
    const double moment = log_reciprocal_moment(realization.atoms);
    if (!(moment <= 1e-12)) {
        return fail(PldError::numerical("input PLD is not a realization: E[exp(-L)] = " +
                                        format_f64(std::exp(moment))));
    }
    // Outcomes where P = 0 have Q-mass 1 - E[exp(-L)]; subsampled they carry loss
    // ln(1 - q), below every transformed loss (the same ln(1 - q) they tend to).
    const double missing = std::max(-std::expm1(moment), 0.0);
    const std::size_t first = missing > 0.0 ? 1 : 0;
    std::vector<Atom> transformed(first + realization.atoms.size());
    if (missing > 0.0) transformed[0] = {std::log(1.0 - q), (1.0 - q) * missing};
    transform_atoms(realization.atoms, transformed.data() + first, [q](const Atom& atom) {
        const double loss = log_a_times_exp_b_plus_c(q, atom.loss, 1.0 - q);
        const double probability =
            std::exp(std::log(atom.probability) + log_a_times_exp_b_plus_c(1.0 - q, -atom.loss, q));
        return Atom{loss, probability};
    });
    return project_transformed_atoms(base_pmf, transformed, q * realization.infinity_mass);
}

Result<Pmf> poisson_add_pmf(const Pmf& base_pmf, const Realization& realization, double q) {
    std::vector<Atom> transformed(realization.atoms.size() + 1);
    transform_atoms(realization.atoms, transformed.data(), [q](const Atom& atom) {
        return Atom{-log_a_times_exp_b_plus_c(q, -atom.loss, 1.0 - q), atom.probability};
    });
    // Infinite losses land on the largest finite one, -ln(1 - q).
    transformed.back() = {-std::log(1.0 - q), realization.infinity_mass};
    return project_transformed_atoms(base_pmf, transformed, 0.0);
}

Result<PrivacyLossDistribution> poisson_from_gaussian(const PrivacyLossDistribution& base, GaussianSource source,
                                                      double q) {
    if (auto valid = validate_noise_multiplier(source.sigma); !valid) return fail(std::move(valid.error()));
    const NormalLoss loss = NormalLoss::gaussian(source.sigma);
    const double tail = std::clamp(source.tail_probability, kSmallestNormal, 0.5);
    const double z = normal_quantile(tail);
    const double lower = loss.mean + loss.std * z;
    const double upper = loss.mean - loss.std * z;
    const Pmf& grid = base.remove;
    const double step = grid_step_for(grid, lower, upper);
    auto pmf = disc_dist(loss, grid.max_grid_size, step, source.tail_probability);
    if (!pmf) return fail(std::move(pmf.error()));
    const PrivacyLossDistribution rebuilt = PrivacyLossDistribution::new_symmetric(std::move(*pmf))
                                                .with_tail_budgets(grid.upper_tail_budget, grid.lower_tail_budget);
    return poisson_pld(rebuilt, q);
}

namespace {

Result<Pmf> add_direction_of(const Pmf& add, double q) {
    auto realization = realization_source(add);
    if (!realization) return fail(std::move(realization.error()));
    return poisson_add_pmf(add, *realization, q);
}

}  // namespace

Result<PrivacyLossDistribution> poisson_pld(const PrivacyLossDistribution& base, double q) {
    if (auto valid = validate_rate(q); !valid) return fail(std::move(valid.error()));
    if (base.gaussian_source) return poisson_from_gaussian(base, *base.gaussian_source, q);
    const double masses = static_cast<double>(base.remove.probs.size() + base.add_or_remove().probs.size());
    if (auto affordable = check_call_work(masses * poisson_operations_per_point, masses, "poisson_pld",
                                          "the base PLD's grid (max_grid_size or a coarser discretization)");
        !affordable) {
        return fail(std::move(affordable.error()));
    }

    auto realization = realization_source(base.remove);
    if (!realization) return fail(std::move(realization.error()));
    // The two directions are independent; the remove direction's error is reported first.
    std::optional<Result<Pmf>> remove;
    std::optional<Result<Pmf>> add;
    parallel_invoke([&] { remove.emplace(poisson_remove_pmf(base.remove, *realization, q)); },
                    [&] {
                        // A symmetric base reads its one realization for both directions.
                        add.emplace(base.add ? add_direction_of(*base.add, q)
                                             : poisson_add_pmf(base.remove, *realization, q));
                    });
    if (!*remove) return fail(std::move(remove->error()));
    if (!*add) return fail(std::move(add->error()));

    PrivacyLossDistribution result =
        PrivacyLossDistribution::new_asymmetric(std::move(**remove), std::move(**add));
    result.estimation_failure_probability = base.estimation_failure_probability;
    result.mc_resolution = base.mc_resolution;
    return result;
}

}  // namespace kesto
