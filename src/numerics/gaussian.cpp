#include "numerics/gaussian.hpp"

#include <cmath>
#include <limits>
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
    const double tail = normal_cdf(-b);  // Phi(a - mu) formed as -(mu - a)
    double delta;
    if (exp_epsilon == HUGE_VAL || tail < std::numeric_limits<double>::min()) {
        // Either e^epsilon overflows (epsilon > 709.78), or Phi(-b) is
        // subnormal (b > 37.5) and has lost its relative precision, which
        // e^epsilon (up to 1e308) would magnify. Since e^epsilon phi(b) = phi(a),
        // the product equals phi(a) times the Mills ratio at b, and b > 37 in
        // both cases (b = mu/2 + epsilon/mu >= sqrt(2 epsilon)). Here delta is
        // kept an upper bound: the ratio's lower bound; a and b off by at most
        // d from their exact values, which moves Phi(a) by a relative
        // (|a| + 1) d at most (phi / Phi <= |a| + 1) and phi(a) R(b) by
        // (|a| + b + 1) d; phi(a) off by u (a^2 + 4) for its exponential; and
        // Phi(a) by 4u for erfc.
        const double u = std::numeric_limits<double>::epsilon() / 2;
        const double d = 2 * u * (std::fabs(mu) + std::fabs(epsilon / mu) + std::fabs(a) + std::fabs(b));
        const double cdf = normal_cdf(a);
        const double first = cdf > 0 ? std::fmin(cdf * (1 + (std::fabs(a) + 1) * d + 4 * u), 1.0) : cdf;
        const double shrink = 1 - (std::fabs(a) + b + 1) * d - u * (a * a + 16);
        const double second = normal_density(a) * mills_ratio_lower_bound(b) * std::fmax(shrink, 0.0);
        delta = first - second;
    } else {
        delta = normal_cdf(a) - exp_epsilon * tail;
    }
    return delta < 0 ? 0.0 : delta;  // NaN arguments propagate
}

}  // namespace kesto
