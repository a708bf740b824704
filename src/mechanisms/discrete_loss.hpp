#pragma once
// A privacy loss that takes finitely many values: the loss under the mechanism's
// output distribution P as atoms (loss, P-probability) plus the probability of
// loss +inf. Randomized response and the discrete Laplace mechanism are of this
// kind; their PLDs are the atoms' exact hockey-stick curve, connected on the grid.

#include <vector>

#include "base/discretization_config.hpp"
#include "base/error.hpp"
#include "pld/distribution.hpp"

namespace kesto {

struct LossAtom {
    double loss;
    double probability;
};

struct DiscreteLoss {
    std::vector<LossAtom> atoms;  // any order; each loss finite, each probability in [0, 1]
    double infinity_mass = 0.0;
};

// The exact curve sum over atoms with loss > epsilon of p (1 - e^{epsilon - loss}),
// plus the infinity mass, raised by a relative margin that covers the round-off
// of the terms, at most 1. Callers round every loss up, so the curve is never
// below the mechanism's.
double discrete_loss_delta_at(const DiscreteLoss& loss, double epsilon);

// The symmetric PLD of a mechanism whose loss is `loss` in both directions:
// its curve on the grid between the smallest and the largest finite loss,
// connected; tail budgets as every mechanism sets them.
Result<PrivacyLossDistribution> discrete_loss_pld(const DiscreteLoss& loss, const DiscretizationConfig& config);

// The double at or above the exact value of x computed with at most a few
// roundings: the loss of an atom is rounded up before it is used.
double loss_rounded_up(double x);

}  // namespace kesto
