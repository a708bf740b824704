#include "mechanisms/discrete_loss.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "discretization/connect_the_dots.hpp"
#include "numerics/compensated_sum.hpp"

namespace kesto {

namespace {

// Each term p (-expm1(epsilon - l)) is within a few units in the last place of its
// exact value and all terms are non-negative, so a relative margin of 2^-49
// (eight units) covers the sum.
constexpr double kCurveMargin = 1.7763568394002505e-15;

}  // namespace

double loss_rounded_up(double x) {
    // Four units in the last place cover the few roundings of a logarithm or quotient.
    const double ulp = std::numeric_limits<double>::epsilon() * std::fabs(x);
    return std::nextafter(x + 4.0 * ulp, std::numeric_limits<double>::infinity());
}

double discrete_loss_delta_at(const DiscreteLoss& loss, double epsilon) {
    CompensatedSum sum;
    for (const LossAtom& atom : loss.atoms) {
        if (atom.loss > epsilon) sum.add(atom.probability * -std::expm1(epsilon - atom.loss));
    }
    const double finite = sum.value() * (1.0 + kCurveMargin);
    return std::min(finite + loss.infinity_mass, 1.0);
}

Result<PrivacyLossDistribution> discrete_loss_pld(const DiscreteLoss& loss, const DiscretizationConfig& config) {
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();
    for (const LossAtom& atom : loss.atoms) {
        if (!(atom.probability > 0.0)) continue;
        lowest = std::min(lowest, atom.loss);
        highest = std::max(highest, atom.loss);
    }
    // Without a finite atom every outcome has infinite loss: one grid point at 0 carries it.
    if (lowest > highest) lowest = highest = 0.0;
    auto pld = KESTO_TRY(discretize_symmetric_mechanism(
        config, lowest, highest, [&loss](double epsilon) { return discrete_loss_delta_at(loss, epsilon); }));
    const double budget = config.tail_mass_truncation / 2.0;
    return pld.with_tail_budgets(budget, budget);
}

}  // namespace kesto
