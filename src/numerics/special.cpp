#include "numerics/special.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/normal.hpp>

#include "base/format.hpp"
#include "numerics/constants.hpp"
#include "base/panic.hpp"

namespace kesto {

namespace {

// Boost.Math reports domain errors, poles and overflow as values (NaN, +-inf)
// instead of exceptions.
namespace bmp = boost::math::policies;
using NoThrowPolicy = bmp::policy<bmp::domain_error<bmp::ignore_error>, bmp::pole_error<bmp::ignore_error>,
                                  bmp::overflow_error<bmp::ignore_error>, bmp::underflow_error<bmp::ignore_error>,
                                  bmp::denorm_error<bmp::ignore_error>, bmp::evaluation_error<bmp::ignore_error>,
                                  bmp::rounding_error<bmp::ignore_error>,
                                  bmp::indeterminate_result_error<bmp::ignore_error>>;

}  // namespace

double log_sinh(double x) {
    KESTO_ASSERT(x > 0, "log_sinh requires x > 0, got " + format_f64(x));
    if (x < 1e-8) return std::log(x);
    return x + std::log1p(-std::exp(-2 * x)) - std::numbers::ln2;
}

double arcsinh_exp(double t, double c) {
    const double sign = std::isnan(c) ? kNaN : (std::signbit(c) ? -1.0 : 1.0);
    if (t > 50) return sign * (t + std::log(2 * std::fabs(c)));
    // e^(-2t) overflows below t = -354.9 and the shifted form turns into inf;
    // there c * e^t is tiny and the direct form is exact.
    if (t < -300) return std::asinh(c * std::exp(t));
    return sign * (t + std::log(std::fabs(c) + std::sqrt(c * c + std::exp(-2 * t))));
}

double geometric_sum(double a, double r, double n, double tolerance) {
    if (std::isinf(n)) {
        // A ratio of one or more makes the infinite series diverge upwards;
        // a / (1 - r) would be a finite (even negative) value there.
        if (r >= 1) return a == 0 ? 0.0 : std::copysign(kInf, a);
        return a / (1 - r);
    }
    // The closed form is accurate away from r = 1 on both sides; the
    // second-order expansion only holds within the tolerance of 1.
    if (r < 1 - tolerance || r > 1 + tolerance) return a * (1 - std::pow(r, n)) / (1 - r);
    const double d = r - 1;
    return ((3 * (n - 1) * d + (n - 1) * d * d * (n - 2)) + 6) * ((a * 0.16666666666666666) * n);
}

double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::numbers::sqrt2); }

double normal_quantile(double p) {
    if (std::isnan(p) || p < 0 || p > 1) return kNaN;
    if (p == 0) return -kInf;
    if (p == 1) return kInf;
    return boost::math::quantile(boost::math::normal_distribution<double, NoThrowPolicy>(), p);
}

double binomial_cdf(std::uint64_t k, std::uint64_t n, double p) {
    if (std::isnan(p) || p < 0 || p > 1) return kNaN;
    if (k >= n) return 1.0;
    const boost::math::binomial_distribution<double, NoThrowPolicy> distribution(static_cast<double>(n), p);
    return boost::math::cdf(distribution, static_cast<double>(k));
}

}  // namespace kesto
