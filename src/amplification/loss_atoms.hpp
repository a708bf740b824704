#pragma once
// A PMF read as loss atoms: the privacy loss under the mechanism's output
// distribution P, as ascending atoms plus the probability of loss +inf.
// Valid atoms have E_P[exp(-L)] <= 1. (The discretized normal loss of
// pld/realization is the other, Gaussian-only source of such a distribution.)

#include <span>
#include <vector>

#include "base/error.hpp"
#include "pld/pmf/dense.hpp"

namespace kesto {

struct Atom {
    // Left unset: a fresh vector of atoms is filled on the worker pool, which
    // then also touches its pages first, in parallel, and only once.
    Atom() {}  // NOLINT(modernize-use-equals-default): = default would zero the vector
    Atom(double l, double p) : loss(l), probability(p) {}

    double loss;
    double probability;
};

struct LossAtoms {
    std::vector<Atom> atoms;  // ascending loss, positive probability
    double infinity_mass = 0.0;
    // Read by every transform of the atoms, so taken once: ln p of each atom, and
    // log_reciprocal_moment(atoms) = ln E[exp(-L)] over the finite atoms.
    std::vector<double> log_probabilities;
    double log_moment = 0.0;
};

// Reads the PMF's finite masses and infinity mass (not its -inf mass, which
// counts as missing and ends up at +inf), completes the total to one, removes
// a round-off excess and repairs E[exp(-L)] down to at most 1 by moving the
// lowest-loss mass to +inf.
Result<LossAtoms> realization_source(const Pmf& pmf);

// ln p of every atom, on the worker pool.
std::vector<double> log_probabilities(std::span<const Atom> atoms);

// ln sum p e^{-l} over the atoms with p > 0; -inf when there is none.
double log_reciprocal_moment(std::span<const Atom> atoms);
// The same from ln p of every atom (log_probabilities(atoms)), on the worker pool.
double log_reciprocal_moment(std::span<const Atom> atoms, std::span<const double> log_probabilities);

}  // namespace kesto
