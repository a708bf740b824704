#pragma once
// Poisson subsampling of any PLD: each record is included independently with
// probability q. The PMFs are read as realizations, every atom is transformed
// exactly, and the result is projected back onto the input grid.

#include <vector>

#include "amplification/loss_atoms.hpp"
#include "base/error.hpp"
#include "mechanisms/basic.hpp"
#include "pld/distribution.hpp"

namespace kesto {

// The PLD of the base mechanism run on a Poisson subsample with rate q in (0, 1).
Result<PrivacyLossDistribution> poisson_pld(const PrivacyLossDistribution& base, double q);

// The same for a Gaussian PLD not built yet: the result of poisson_pld of the built
// PLD, which the Gaussian branch never reads but for the plan's grid facts.
Result<PrivacyLossDistribution> poisson_pld(const GaussianPlan& base, double q);

// poisson_pld of a PLD made by the Gaussian mechanism: rebuilt from the exact
// normal loss first, on the grid step of `grid` (coarsened within its
// max_grid_size) and with its tail budgets; its masses are not read.
Result<PrivacyLossDistribution> poisson_from_gaussian(GaussianSource source, const Pmf& grid, double q);

// A transformed atom with its log weight ln p - l in E[exp(-L)].
struct WeightedAtom {
    // Left unset: the transforms fill every slot of a fresh vector on the worker
    // pool, so its pages are first touched there, in parallel, and only once.
    WeightedAtom() {}  // NOLINT(modernize-use-equals-default): = default would zero the vector
    WeightedAtom(double l, double p, double w) : loss(l), probability(p), log_weight(w) {}

    double loss;
    double probability;
    double log_weight;
};
// The atom with the log weight of its probability.
WeightedAtom weighted(Atom atom);

// One direction of the subsampled mechanism as ascending atoms plus the probability of loss +inf.
struct TransformedAtoms {
    std::vector<WeightedAtom> atoms;
    double infinity_mass = 0.0;
};

// The remove direction q P + (1 - q) Q against Q.
Result<TransformedAtoms> poisson_remove_atoms(const LossAtoms& realization, double q);
// The add direction Q against q P + (1 - q) Q; `realization` is the add direction's.
TransformedAtoms poisson_add_atoms(const LossAtoms& realization, double q);

// Exact hockey-stick values of the atoms on the grid of base_pmf (coarsened
// when the support needs more than its max_grid_size points), connected into a PMF.
Result<Pmf> project_transformed_atoms(const Pmf& base_pmf, TransformedAtoms transformed);

}  // namespace kesto
