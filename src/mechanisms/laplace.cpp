#include "mechanisms/laplace.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "discretization/connect_the_dots.hpp"
#include "base/format.hpp"
#include "base/work_limit.hpp"
#include "mechanisms/discrete_loss.hpp"
#include "numerics/grid.hpp"

namespace kesto {

namespace {

// Weighted operations per curve term of a discrete Laplace PLD (a term per loss at
// or above each grid point): 1.9 to 2.7 ns of processor time per term measured
// (a = 1, sensitivity 300 and 900, grid 1e-3: 1.8e8 and 1.6e9 terms).
constexpr double kOperationsPerCurveTerm = 3.0;
// The terms within the limit of one call.
constexpr double kMaxCurveTerms = max_call_operations / kOperationsPerCurveTerm;

// The curve is exact up to the round-off of one subtraction, one halving and expm1.
constexpr double kCurveMargin = 1.7763568394002505e-15;

// The largest loss a mechanism here may have: its grid spans twice it, which must stay finite
// (a loss range of 1e308 has no grid step and gives NaN losses).
constexpr double kLargestLoss = 1e300;

}  // namespace

double laplace_delta_at(double max_loss, double epsilon) {
    if (epsilon >= max_loss) return 0.0;
    // Below -r every outcome has loss above epsilon: the whole of P minus e^epsilon Q.
    const double exact = epsilon < -max_loss ? -std::expm1(epsilon) : -std::expm1((epsilon - max_loss) / 2.0);
    // The margin's absolute part covers the rounding of epsilon - r, where the curve has slope -1/2 at most.
    const double rounding = std::numeric_limits<double>::epsilon() * (std::fabs(epsilon) + max_loss);
    return std::min(exact * (1.0 + kCurveMargin) + rounding, 1.0);
}

Result<PrivacyLossDistribution> laplace_pld(double scale, const DiscretizationConfig& config) {
    if (!(scale > 0.0) || std::isinf(scale)) {
        return fail(PldError::invalid_parameter("laplace scale must be positive and finite, got " + format_f64(scale)));
    }
    if (!(1.0 / scale <= kLargestLoss)) {
        return fail(PldError::invalid_parameter("laplace scale must be at least 1e-300, got " + format_f64(scale)));
    }
    // A smaller scale only adds loss, so the largest loss is rounded up.
    const double max_loss = loss_rounded_up(1.0 / scale);
    auto pld = KESTO_TRY(discretize_symmetric_mechanism(
        config, -max_loss, max_loss, [max_loss](double epsilon) { return laplace_delta_at(max_loss, epsilon); }));
    const double budget = config.tail_mass_truncation / 2.0;
    return pld.with_tail_budgets(budget, budget);
}

Result<PrivacyLossDistribution> discrete_laplace_pld(double a, std::uint64_t sensitivity,
                                                     const DiscretizationConfig& config) {
    if (!(a > 0.0) || std::isinf(a)) {
        return fail(PldError::invalid_parameter("discrete laplace parameter must be positive and finite, got " +
                                                format_f64(a)));
    }
    if (sensitivity == 0) return fail(PldError::invalid_parameter("sensitivity must be a positive integer, got 0"));
    const double k = static_cast<double>(sensitivity);
    const double max_loss = a * k;
    if (!(max_loss <= kLargestLoss)) {
        return fail(PldError::invalid_parameter(
            "discrete laplace parameter times sensitivity must be at most 1e300, got " + format_f64(max_loss)));
    }
    const double step = grid_step(config.discretization, config.max_grid_size, -max_loss, max_loss);
    const double terms = (k + 1.0) * (2.0 * max_loss / step + 1.0);
    if (!(terms <= kMaxCurveTerms)) {
        return fail(PldError::invalid_parameter("discrete laplace with sensitivity " + std::to_string(sensitivity) +
                                                " needs " + format_f64(std::ceil(terms)) +
                                                " curve terms on this grid, more than " + format_f64(kMaxCurveTerms) +
                                                "; use a coarser discretization"));
    }
    // The noise x has loss a (k - 2x) for 0 <= x <= k (x <= 0 gives a k, x >= k gives -a k):
    // P[x <= 0] = 1 / (1 + e^-a), P[x] = tanh(a / 2) e^{-a x} inside, P[x >= k] = e^{-a k} / (1 + e^-a).
    const double tail_norm = 1.0 / (1.0 + std::exp(-a));
    const double inner = std::tanh(a / 2.0);
    DiscreteLoss loss;
    loss.atoms.reserve(sensitivity + 1);
    for (std::uint64_t x = 0; x <= sensitivity; ++x) {
        const double xd = static_cast<double>(x);
        const double probability = x == 0 ? tail_norm
                                   : x == sensitivity ? std::exp(-a * k) * tail_norm
                                                      : inner * std::exp(-a * xd);
        loss.atoms.push_back({loss_rounded_up(a * (k - 2.0 * xd)), probability});
    }
    return discrete_loss_pld(loss, config);
}

}  // namespace kesto
