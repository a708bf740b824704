#include "numerics/gaussian.hpp"

#include <cmath>
#include <numbers>

#include "numerics/special.hpp"

namespace kesto {

namespace {

// A lower bound on the Mills ratio Phi(-b) / phi(b) for b >= 37: its asymptotic
// series 1/b (1 - 1/b^2 + 3/b^4 - 15/b^6 + 105/b^8 - 945/b^10) stopped after a
// negative term undershoots by less than 10395 / b^13, a relative 1.3e-15.
double mills_ratio_lower_bound(double b) {
    const double u = 1 / (b * b);
    return (1 + u * (-1 + u * (3 + u * (-15 + u * (105 + u * -945))))) / b;
}

double normal_density(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2 * std::numbers::pi); }

}  // namespace

double gaussian_delta_at(double mu, double epsilon) {
    const double a = mu / 2 - epsilon / mu;
    const double b = mu - a;
    const double exp_epsilon = std::exp(epsilon);
    double delta;
    if (exp_epsilon == HUGE_VAL) {
        // e^epsilon overflows (epsilon > 709.78) while Phi(-b) is tiny or zero,
        // and their product would be inf or NaN. Since e^epsilon phi(b) = phi(a),
        // the product equals phi(a) times the Mills ratio at b, and
        // b = mu/2 + epsilon/mu >= sqrt(2 epsilon) > 37 here. The lower bound on
        // the ratio keeps delta on the side of more privacy loss.
        delta = normal_cdf(a) - normal_density(a) * mills_ratio_lower_bound(b);
    } else {
        delta = normal_cdf(a) - exp_epsilon * normal_cdf(-b);  // Phi(a - mu) formed as -(mu - a)
    }
    return delta < 0 ? 0.0 : delta;  // NaN arguments propagate
}

}  // namespace kesto
