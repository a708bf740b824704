#include "amplification/loss_atoms.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "format.hpp"
#include "numerics/compensated_sum.hpp"
#include "numerics/constants.hpp"
#include "numerics/logspace.hpp"
#include "panic.hpp"

namespace kesto {

namespace {

// Largest negative finite mass accepted as round-off, and largest total excess over one.
constexpr double kMassTolerance = 1e-8;
// Excess that may remain after the atoms have given up what they hold.
constexpr double kResidualExcess = 2.220446049250313e-24;
constexpr int kRepairPasses = 3;

// Orders doubles as the IEEE total order does: a NaN sorts above +inf, so it wins a maximum.
bool total_order_less(double a, double b) {
    const auto key = [](double x) {
        const auto bits = std::bit_cast<std::int64_t>(x);
        return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
    };
    return key(a) < key(b);
}

// The log contribution ln p - l of an atom to E[exp(-L)].
double log_weight(const Atom& atom) { return std::log(atom.probability) - atom.loss; }

void drop_empty_atoms(std::vector<Atom>& atoms) {
    std::erase_if(atoms, [](const Atom& atom) { return !(atom.probability > 0.0); });
}

// Takes up to `excess` from one atom; returns what is still to be taken.
double take_excess(Atom& atom, double excess) {
    const double take = std::min(excess, atom.probability);
    atom.probability -= take;
    return excess - take;
}

// Removes a total above one from the finite atoms: first from the losses at or
// below 0 (largest first), then from the positive losses (smallest first), where
// the change moves the hockey-stick curve least.
Status remove_mass_excess(std::vector<Atom>& atoms, double excess) {
    const auto first_positive =
        std::partition_point(atoms.begin(), atoms.end(), [](const Atom& atom) { return atom.loss <= 0.0; });
    for (auto it = first_positive; it != atoms.begin() && excess != 0.0;) {
        --it;
        excess = take_excess(*it, excess);
    }
    for (auto it = first_positive; it != atoms.end() && excess != 0.0; ++it) excess = take_excess(*it, excess);
    if (excess > kResidualExcess) {
        return fail(PldError::numerical("cannot remove numerical mass excess from the finite PLD"));
    }
    drop_empty_atoms(atoms);
    return {};
}

// One repair pass for a moment e^moment above 1: moves probability from the
// lowest losses to +inf until the moment is 1 - 1e-12.
void repair_pass(LossAtoms& realization, double moment) {
    const double target = std::log1p(-1e-12);
    double excess_log = moment + std::log(-std::expm1(target - moment));
    double removed = 0.0;
    for (Atom& atom : realization.atoms) {
        if (!(excess_log > -kInf)) break;
        const double weight = log_weight(atom);
        if (excess_log >= weight) {
            removed += atom.probability;
            atom.probability = 0.0;
            const LogSubResult rest = log_sub(excess_log, weight);
            KESTO_ASSERT(rest.ok, "repair removed more than the moment excess");
            excess_log = rest.value;
        } else {
            const double take = std::min(std::exp(excess_log + atom.loss), atom.probability);
            atom.probability -= take;
            removed += take;
            break;
        }
    }
    drop_empty_atoms(realization.atoms);
    realization.infinity_mass += removed;
}

}  // namespace

double log_reciprocal_moment(std::span<const Atom> atoms) {
    std::vector<double> weights;
    weights.reserve(atoms.size());
    for (const Atom& atom : atoms) {
        if (atom.probability > 0.0) weights.push_back(log_weight(atom));
    }
    if (weights.empty()) return -kInf;
    double largest = weights.front();
    for (const double weight : weights) {
        if (total_order_less(largest, weight)) largest = weight;
    }
    if (largest == -kInf) return -kInf;
    CompensatedSum sum;
    for (const double weight : weights) sum.add(std::exp(weight - largest));
    return largest + std::log(sum.value());
}

Result<LossAtoms> realization_source(const Pmf& pmf) {
    LossAtoms realization;
    for (std::size_t i = 0; i < pmf.probs.size(); ++i) {
        const double p = pmf.probs[i];
        if (p < -kMassTolerance || !std::isfinite(p)) {
            return fail(PldError::numerical("cannot transform a PLD with invalid finite mass " + format_f64(p)));
        }
        if (p > 0.0) realization.atoms.push_back({pmf.loss_at_index(i), p});
    }
    const double infinity_mass = pmf.infinity_mass;
    if (!std::isfinite(infinity_mass) || infinity_mass < 0.0 || infinity_mass > 1.0) {
        return fail(PldError::numerical("cannot transform a PLD with invalid infinity mass " +
                                        format_f64(infinity_mass)));
    }
    realization.infinity_mass = infinity_mass;

    CompensatedSum finite;
    for (const Atom& atom : realization.atoms) finite.add(atom.probability);
    const double total = finite.value() + infinity_mass;
    if (total < 1.0) realization.infinity_mass += 1.0 - total;  // missing mass is charged to +inf
    if (total > 1.0) {
        const double excess = total - 1.0;
        if (excess > kMassTolerance) {
            return fail(PldError::numerical("input PLD mass is " + format_f64(total) +
                                            ", exceeding one by more than " + format_f64(kMassTolerance)));
        }
        KESTO_TRY(remove_mass_excess(realization.atoms, excess));
    }

    double moment = log_reciprocal_moment(realization.atoms);
    for (int pass = 0; pass < kRepairPasses && moment > 0.0; ++pass) {
        repair_pass(realization, moment);
        moment = log_reciprocal_moment(realization.atoms);
    }
    // Written so that a NaN moment (which no pass can lower) fails too.
    if (!(moment <= 0.0)) {
        return fail(PldError::numerical("failed to repair PLD realization: E[exp(-L)] = " +
                                        format_f64(std::exp(moment))));
    }
    return realization;
}

}  // namespace kesto
