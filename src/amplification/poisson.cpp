#include "amplification/poisson.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "amplification/mod.hpp"
#include "amplification/work_limits.hpp"
#include "discretization/config.hpp"
#include "discretization/connect_the_dots.hpp"
#include "format.hpp"
#include "mechanisms/mod.hpp"
#include "numerics/compensated_sum.hpp"
#include "numerics/constants.hpp"
#include "numerics/logspace.hpp"
#include "numerics/saturating.hpp"
#include "numerics/special.hpp"
#include "parallel/interrupt.hpp"
#include "parallel/pool.hpp"
#include "pld/realization.hpp"
#include "util/allocation.hpp"

namespace kesto {

namespace {

// Relative safety margin added to every projected delta (2^-49).
constexpr double kProjectionMargin = 1.7763568394002505e-15;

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
    const double step = grid_step(base_pmf.discretization, base_pmf.max_grid_size, lowest, highest);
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
        if (f != 0.0) {
            const double log_f = std::log(f);
            if (log_f > log_discount) exact = std::exp(log_f + std::log1p(-std::exp(log_discount - log_f)));
        }
        const double delta = std::min(exact + kProjectionMargin * f, f) + infinity_mass;
        deltas[static_cast<std::size_t>(j - first)] = std::min(std::max(delta, infinity_mass), 1.0);
        if (j == first) break;
        if ((last - j) % kGrain == 0 && stop_requested()) return fail(PldError::interrupted());
    }

    auto pmf = KESTO_TRY(discretize_from_deltas(deltas, base_pmf.max_grid_size, lowest, highest, step));
    pmf.upper_tail_budget = base_pmf.upper_tail_budget;
    pmf.lower_tail_budget = base_pmf.lower_tail_budget;
    return pmf;
}

Result<Pmf> poisson_remove_pmf(const Pmf& base_pmf, const LossAtoms& realization, double q) {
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
    const LogAffineExp subsampled_loss(q, 1.0 - q);
    const LogAffineExp probability_factor(1.0 - q, q);
    transform_atoms(realization.atoms, transformed.data() + first, [&](const Atom& atom) {
        const double loss = subsampled_loss(atom.loss);
        const double probability = std::exp(std::log(atom.probability) + probability_factor(-atom.loss));
        return Atom{loss, probability};
    });
    return project_transformed_atoms(base_pmf, transformed, q * realization.infinity_mass);
}

Result<Pmf> poisson_add_pmf(const Pmf& base_pmf, const LossAtoms& realization, double q) {
    std::vector<Atom> transformed(realization.atoms.size() + 1);
    const LogAffineExp subsampled_loss(q, 1.0 - q);
    transform_atoms(realization.atoms, transformed.data(), [&](const Atom& atom) {
        return Atom{-subsampled_loss(-atom.loss), atom.probability};
    });
    // Infinite losses land on the largest finite one, -ln(1 - q).
    transformed.back() = {-std::log(1.0 - q), realization.infinity_mass};
    return project_transformed_atoms(base_pmf, transformed, 0.0);
}

Result<PrivacyLossDistribution> poisson_from_gaussian(GaussianSource source, const Pmf& grid, double q) {
    KESTO_TRY(validate_noise_multiplier(source.sigma));
    const NormalLoss loss = NormalLoss::gaussian(source.sigma);
    const double tail = std::clamp(source.tail_probability, kSmallestNormal, 0.5);
    const double z = normal_quantile(tail);
    const double lower = loss.mean + loss.std * z;
    const double upper = loss.mean - loss.std * z;
    const double step = grid_step(grid.discretization, grid.max_grid_size, lower, upper);
    auto pmf = KESTO_TRY(disc_dist(loss, grid.max_grid_size, step, source.tail_probability));
    const PrivacyLossDistribution rebuilt = PrivacyLossDistribution::new_symmetric(std::move(pmf))
                                                .with_tail_budgets(grid.upper_tail_budget, grid.lower_tail_budget);
    return poisson_pld(rebuilt, q);
}

namespace {

Result<Pmf> add_direction_of(const Pmf& add, double q) {
    auto realization = KESTO_TRY(realization_source(add));
    return poisson_add_pmf(add, realization, q);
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
    KESTO_TRY(check_call_work(masses * poisson_operations_per_point, masses, "poisson_pld",
                                      "the base PLD's grid (max_grid_size or a coarser discretization)"));

    auto realization = KESTO_TRY(realization_source(base.remove));
    // The two directions are independent; the remove direction's error is reported first.
    std::optional<Result<Pmf>> remove;
    std::optional<Result<Pmf>> add;
    parallel_invoke([&] { remove.emplace(poisson_remove_pmf(base.remove, realization, q)); },
                    [&] {
                        // A symmetric base reads its one realization for both directions.
                        add.emplace(base.add ? add_direction_of(*base.add, q)
                                             : poisson_add_pmf(base.remove, realization, q));
                    });
    Pmf remove_pmf = KESTO_TRY(std::move(*remove));
    Pmf add_pmf = KESTO_TRY(std::move(*add));

    PrivacyLossDistribution result = PrivacyLossDistribution::new_asymmetric(std::move(remove_pmf), std::move(add_pmf));
    result.estimation_failure_probability = base.estimation_failure_probability;
    result.mc_resolution = base.mc_resolution;
    return result;
}

}  // namespace kesto
