#include "amplification/poisson.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "amplification/rate.hpp"
#include "amplification/work_limits.hpp"
#include "base/discretization_config.hpp"
#include "discretization/connect_the_dots.hpp"
#include "base/format.hpp"
#include "mechanisms/basic.hpp"
#include "numerics/compensated_sum.hpp"
#include "numerics/constants.hpp"
#include "numerics/grid.hpp"
#include "numerics/logspace.hpp"
#include "base/saturating.hpp"
#include "base/interrupt.hpp"
#include "parallel/pool.hpp"
#include "pld/realization.hpp"
#include "base/allocation.hpp"

namespace kesto {

namespace {

// Relative safety margin added to every projected delta (2^-49).
constexpr double kProjectionMargin = 1.7763568394002505e-15;

// i_hi - i_lo + 1, which may exceed 64 bits.
WideCount grid_points(std::int64_t first, std::int64_t last) {
    return static_cast<WideCount>(static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first)) + 1;
}

// Atoms (or grid points) per task on the worker pool.
constexpr std::size_t kGrain = 8192;

// out[i] = transform(i) for i < count, on the worker pool.
template <class Transform>
void transform_atoms(std::size_t count, WeightedAtom* out, const Transform& transform) {
    parallel_for(count, kGrain, [&](std::size_t begin, std::size_t end) {
        if (stop_requested()) return;
        for (std::size_t i = begin; i < end; ++i) out[i] = transform(i);
    });
}

// ln(a e^b + c) for fixed positive a and c, their logarithms taken once: the
// operations of log_a_times_exp_b_plus_c(a, b, c) for such a and c, so the same
// value, without two logarithms per atom.
class LogAffineExp {
public:
    LogAffineExp(double a, double c) : a_(a), c_(c), log_a_(std::log(a)), log_c_(std::log(c)) {}
    double operator()(double b) const { return b == 0.0 ? std::log(a_ + c_) : log_add(log_a_ + b, log_c_); }

private:
    double a_;
    double c_;
    double log_a_;
    double log_c_;
};

PldError unordered_support() { return PldError::numerical("Poisson transform produced unordered finite support"); }

// The projected delta at epsilon of the atoms above it, which hold probability F
// and log moment E: their exact hockey-stick value F - e^{epsilon + E}, taken
// from log space, with a small relative margin, plus the infinity mass.
double projected_delta(double epsilon, double f, double log_moment, double infinity_mass) {
    const double log_discount = epsilon + log_moment;
    double exact = 0.0;
    if (f != 0.0) {
        const double log_f = std::log(f);
        if (log_f > log_discount) exact = std::exp(log_f + std::log1p(-std::exp(log_discount - log_f)));
    }
    const double delta = std::min(exact + kProjectionMargin * f, f) + infinity_mass;
    return std::min(std::max(delta, infinity_mass), 1.0);
}

}  // namespace

WeightedAtom weighted(Atom atom) { return {atom.loss, atom.probability, std::log(atom.probability) - atom.loss}; }

Result<Pmf> project_transformed_atoms(const Pmf& base_pmf, TransformedAtoms transformed) {
    if (stop_requested()) return fail(PldError::interrupted());
    std::vector<WeightedAtom>& atoms = transformed.atoms;
    const double infinity_mass = transformed.infinity_mass;
    for (const WeightedAtom& atom : atoms) {
        if (!std::isfinite(atom.loss) || !std::isfinite(atom.probability) || atom.probability < 0.0) {
            return fail(PldError::numerical("Poisson transform produced invalid finite support"));
        }
    }
    std::erase_if(atoms, [](const WeightedAtom& atom) { return !(atom.probability > 0.0); });
    if (atoms.empty()) return fail(PldError::numerical("Poisson transform produced no finite support"));
    for (std::size_t i = 1; i < atoms.size(); ++i) {
        if (atoms[i - 1].loss > atoms[i].loss) return fail(unordered_support());
    }

    const double lowest = atoms.front().loss;
    const double highest = atoms.back().loss;
    const double step = grid_step(base_pmf.discretization, base_pmf.max_grid_size, lowest, highest);
    const std::int64_t first = saturating_i64(std::floor(lowest / step));
    const std::int64_t last = saturating_i64(std::ceil(highest / step));
    const auto epsilon_at = [&](std::size_t k) { return static_cast<double>(first + static_cast<std::int64_t>(k)) * step; };

    // Top-down sweep: the atoms above each grid point are absorbed once into
    // their probability F and their log moment E = ln sum p e^{-l}. This chain
    // is the serial part; each point records its F and E for the pass below.
    std::vector<double> deltas = grid_vector<double>(grid_points(first, last));  // F, until the delta replaces it
    std::vector<double> log_moments = grid_vector<double>(grid_points(first, last));
    CompensatedSum absorbed_probability;
    double absorbed_log_moment = -kInf;
    std::size_t cursor = atoms.size();
    for (std::size_t k = deltas.size(); k-- > 0;) {
        const double epsilon = epsilon_at(k);
        while (cursor > 0 && atoms[cursor - 1].loss > epsilon) {
            --cursor;
            absorbed_probability.add(atoms[cursor].probability);
            absorbed_log_moment = log_add(absorbed_log_moment, atoms[cursor].log_weight);
        }
        deltas[k] = absorbed_probability.value();
        log_moments[k] = absorbed_log_moment;
        if ((deltas.size() - 1 - k) % kGrain == 0 && stop_requested()) return fail(PldError::interrupted());
    }
    // The grid points no longer depend on each other.
    parallel_for(deltas.size(), kGrain, [&](std::size_t begin, std::size_t end) {
        if (stop_requested()) return;
        for (std::size_t k = begin; k < end; ++k) {
            deltas[k] = projected_delta(epsilon_at(k), deltas[k], log_moments[k], infinity_mass);
        }
    });
    if (stop_requested()) return fail(PldError::interrupted());

    auto pmf = KESTO_TRY(discretize_from_deltas(std::move(deltas), base_pmf.max_grid_size, lowest, highest, step));
    pmf.upper_tail_budget = base_pmf.upper_tail_budget;
    pmf.lower_tail_budget = base_pmf.lower_tail_budget;
    return pmf;
}

Result<TransformedAtoms> poisson_remove_atoms(const LossAtoms& realization, double q) {
    const double moment = realization.log_moment;
    if (!(moment <= 1e-12)) {
        return fail(PldError::numerical("input PLD is not a realization: E[exp(-L)] = " +
                                        format_f64(std::exp(moment))));
    }
    // Outcomes where P = 0 have Q-mass 1 - E[exp(-L)]; subsampled they carry loss
    // ln(1 - q), below every transformed loss (the same ln(1 - q) they tend to).
    const double missing = std::max(-std::expm1(moment), 0.0);
    const std::size_t first = missing > 0.0 ? 1 : 0;
    std::vector<WeightedAtom> transformed(first + realization.atoms.size());
    if (missing > 0.0) transformed[0] = weighted({std::log(1.0 - q), (1.0 - q) * missing});
    const LogAffineExp subsampled_loss(q, 1.0 - q);
    const LogAffineExp probability_factor(1.0 - q, q);
    transform_atoms(realization.atoms.size(), transformed.data() + first, [&](std::size_t i) {
        const Atom& atom = realization.atoms[i];
        const double loss = subsampled_loss(atom.loss);
        const double probability = std::exp(realization.log_probabilities[i] + probability_factor(-atom.loss));
        return weighted({loss, probability});
    });
    return TransformedAtoms{std::move(transformed), q * realization.infinity_mass};
}

TransformedAtoms poisson_add_atoms(const LossAtoms& realization, double q) {
    std::vector<WeightedAtom> transformed(realization.atoms.size() + 1);
    const LogAffineExp subsampled_loss(q, 1.0 - q);
    transform_atoms(realization.atoms.size(), transformed.data(), [&](std::size_t i) {
        // The probability is unchanged, so its logarithm is the realization's.
        const double loss = -subsampled_loss(-realization.atoms[i].loss);
        return WeightedAtom{loss, realization.atoms[i].probability, realization.log_probabilities[i] - loss};
    });
    // Infinite losses land on the largest finite one, -ln(1 - q).
    transformed.back() = weighted({-std::log(1.0 - q), realization.infinity_mass});
    return TransformedAtoms{std::move(transformed), 0.0};
}

Result<PrivacyLossDistribution> poisson_from_gaussian(GaussianSource source, const Pmf& grid, double q) {
    KESTO_TRY(validate_noise_multiplier(source.sigma));
    const NormalLoss loss = NormalLoss::gaussian(source.sigma);
    const LossRange range = loss.tail_range(source.tail_probability);
    const double step = grid_step(grid.discretization, grid.max_grid_size, range.lower, range.upper);
    auto pmf = KESTO_TRY(disc_dist(loss, grid.max_grid_size, step, source.tail_probability));
    // The tail budgets as with_tail_budgets sets them, taken on a PLD without
    // masses so that the masses are not copied.
    const Pmf budgets = PrivacyLossDistribution::new_symmetric(Pmf{})
                            .with_tail_budgets(grid.upper_tail_budget, grid.lower_tail_budget)
                            .remove;
    pmf.upper_tail_budget = budgets.upper_tail_budget;
    pmf.lower_tail_budget = budgets.lower_tail_budget;
    return poisson_pld(PrivacyLossDistribution::new_symmetric(std::move(pmf)), q);
}

namespace {

// The transformed atoms of both directions: the remove direction's failure is
// returned, the add direction's is kept in its slot so that it is reported
// only after the remove direction's projection has succeeded.
struct BothDirections {
    TransformedAtoms remove;
    Result<TransformedAtoms> add;
};

Result<BothDirections> transform_both_directions(const PrivacyLossDistribution& base, double q) {
    const auto realization = KESTO_TRY(realization_source(base.remove));
    auto remove = KESTO_TRY(poisson_remove_atoms(realization, q));
    if (!base.add) return BothDirections{std::move(remove), poisson_add_atoms(realization, q)};
    // An asymmetric base is read as a second realization for the add direction.
    Result<LossAtoms> add_realization = realization_source(*base.add);
    if (!add_realization) return BothDirections{std::move(remove), fail(std::move(add_realization.error()))};
    return BothDirections{std::move(remove), poisson_add_atoms(*add_realization, q)};
}

Result<Pmf> project_if_transformed(const Pmf& base_pmf, Result<TransformedAtoms> transformed) {
    return project_transformed_atoms(base_pmf, KESTO_TRY(std::move(transformed)));
}

}  // namespace

Result<PrivacyLossDistribution> poisson_pld(const GaussianPlan& base, double q) {
    KESTO_TRY(validate_rate(q));
    return poisson_from_gaussian(base.source, base.grid, q);
}

Result<PrivacyLossDistribution> poisson_pld(const PrivacyLossDistribution& base, double q) {
    KESTO_TRY(validate_rate(q));
    if (base.gaussian_source) return poisson_from_gaussian(*base.gaussian_source, base.remove, q);
    const double masses = static_cast<double>(base.remove.probs.size() + base.add_or_remove().probs.size());
    KESTO_TRY(check_work_and_grid_bytes(masses * poisson_operations_per_point, masses, "poisson_pld",
                                        "the base PLD's grid (max_grid_size or a coarser discretization)"));

    // The atom transforms take the whole pool; the realizations are released before the
    // projections, whose sweeps are serial and so run at once, one direction each.
    auto transformed = KESTO_TRY(transform_both_directions(base, q));
    std::optional<Result<Pmf>> remove;
    std::optional<Result<Pmf>> add;
    parallel_invoke([&] { remove.emplace(project_transformed_atoms(base.remove, std::move(transformed.remove))); },
                    [&] { add.emplace(project_if_transformed(base.add_or_remove(), std::move(transformed.add))); });
    Pmf remove_pmf = KESTO_TRY(std::move(*remove));
    Pmf add_pmf = KESTO_TRY(std::move(*add));

    PrivacyLossDistribution result = PrivacyLossDistribution::new_asymmetric(std::move(remove_pmf), std::move(add_pmf));
    result.estimation_failure_probability = base.estimation_failure_probability;
    result.mc_resolution = base.mc_resolution;
    return result;
}

}  // namespace kesto
