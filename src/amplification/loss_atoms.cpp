#include "amplification/loss_atoms.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "base/format.hpp"
#include "numerics/compensated_sum.hpp"
#include "numerics/constants.hpp"
#include "numerics/logspace.hpp"
#include "base/panic.hpp"
#include "parallel/pool.hpp"

namespace kesto {

namespace {

// Largest negative finite mass accepted as round-off, and largest total excess over one.
constexpr double kMassTolerance = 1e-8;
// Excess that may remain after the atoms have given up what they hold.
constexpr double kResidualExcess = 2.220446049250313e-24;
constexpr int kRepairPasses = 3;
// Atoms per task of the passes on the worker pool.
constexpr std::size_t kGrain = 8192;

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

// The positive masses of the PMF as atoms at their losses, in grid order.
std::vector<Atom> positive_atoms(const Pmf& pmf) {
    std::vector<Atom> atoms(pmf.probs.size());
    parallel_for(atoms.size(), kGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) atoms[i] = {pmf.loss_at_index(i), pmf.probs[i]};
    });
    drop_empty_atoms(atoms);
    return atoms;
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

std::vector<double> log_probabilities(std::span<const Atom> atoms) {
    std::vector<double> logs(atoms.size());
    parallel_for(atoms.size(), kGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) logs[i] = std::log(atoms[i].probability);
    });
    return logs;
}

double log_reciprocal_moment(std::span<const Atom> atoms) {
    return log_reciprocal_moment(atoms, log_probabilities(atoms));
}

double log_reciprocal_moment(std::span<const Atom> atoms, std::span<const double> log_probabilities) {
    // The terms p e^{-l} = e^{ln p - l}, scaled by the largest so that none
    // overflows, summed in atom order; atoms without mass take no part.
    const auto counts = [&](std::size_t i) { return atoms[i].probability > 0.0; };
    const auto log_term = [&](std::size_t i) { return log_probabilities[i] - atoms[i].loss; };
    std::optional<double> largest;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        if (counts(i) && (!largest || total_order_less(*largest, log_term(i)))) largest = log_term(i);
    }
    if (!largest || *largest == -kInf) return -kInf;
    // Every slot that is read is written first, on the pool.
    const auto terms = std::make_unique_for_overwrite<double[]>(atoms.size());
    parallel_for(atoms.size(), kGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            if (counts(i)) terms[i] = std::exp(log_term(i) - *largest);
        }
    });
    CompensatedSum sum;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        if (counts(i)) sum.add(terms[i]);
    }
    return *largest + std::log(sum.value());
}

namespace {

// Takes the logarithms of the atoms as they now are.
void take_logarithms(LossAtoms& realization) {
    realization.log_probabilities = log_probabilities(realization.atoms);
    realization.log_moment = log_reciprocal_moment(realization.atoms, realization.log_probabilities);
}

}  // namespace

Result<LossAtoms> realization_source(const Pmf& pmf) {
    // The first invalid mass is the one reported; the positive masses are summed
    // in grid order, the order of the atoms they become.
    CompensatedSum finite;
    for (const double p : pmf.probs) {
        if (p < -kMassTolerance || !std::isfinite(p)) {
            return fail(PldError::numerical("cannot transform a PLD with invalid finite mass " + format_f64(p)));
        }
        if (p > 0.0) finite.add(p);
    }
    const double infinity_mass = pmf.infinity_mass;
    if (!std::isfinite(infinity_mass) || infinity_mass < 0.0 || infinity_mass > 1.0) {
        return fail(PldError::numerical("cannot transform a PLD with invalid infinity mass " +
                                        format_f64(infinity_mass)));
    }
    LossAtoms realization;
    realization.atoms = positive_atoms(pmf);
    realization.infinity_mass = infinity_mass;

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

    take_logarithms(realization);
    for (int pass = 0; pass < kRepairPasses && realization.log_moment > 0.0; ++pass) {
        repair_pass(realization, realization.log_moment);
        take_logarithms(realization);
    }
    // Written so that a NaN moment (which no pass can lower) fails too.
    if (!(realization.log_moment <= 0.0)) {
        return fail(PldError::numerical("failed to repair PLD realization: E[exp(-L)] = " +
                                        format_f64(std::exp(realization.log_moment))));
    }
    return realization;
}

}  // namespace kesto
