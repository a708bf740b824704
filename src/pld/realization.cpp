#include "pld/realization.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "numerics/constants.hpp"
#include "base/saturating.hpp"
#include "numerics/search.hpp"
#include "numerics/special.hpp"
#include "parallel/pool.hpp"

namespace kesto {

namespace {

// -ln 2: at or below it the CDF is at most one half and its differences are accurate.
constexpr double kLogHalf = -std::numbers::ln2;
// Grid points per task of the special-function passes.
constexpr std::size_t kGrain = 8192;

}  // namespace

NormalLoss NormalLoss::gaussian(double sigma) {
    const double inverse_variance = 1.0 / (sigma * sigma);
    return {0.5 * inverse_variance, 1.0 / sigma};
}

NormalLoss NormalLoss::gaussian_neg_dual(double sigma) {
    const double inverse_variance = 1.0 / (sigma * sigma);
    return {-0.5 * inverse_variance, 1.0 / sigma};
}

double NormalLoss::log_cdf(double x) const { return std::log(normal_cdf((x - mean) / std)); }

double NormalLoss::log_survival(double x) const { return std::log(normal_cdf(-((x - mean) / std))); }

double NormalLoss::quantile(double p) const { return mean + std * normal_quantile(p); }

LossRange NormalLoss::tail_range(double beta) const {
    const double z = normal_quantile(std::clamp(beta, kSmallestNormal, 0.5));  // <= 0
    return {mean + std * z, mean - std * z};
}

double exp_log_difference(double a, double b) {
    if (b >= a) return 0.0;
    return std::exp(a + std::log1p(-std::exp(b - a)));
}

Result<Pmf> disc_dist(const NormalLoss& loss, std::uint64_t max_grid_size, double alpha, double beta) {
    if (!(alpha > 0.0)) return fail(PldError::invalid_parameter("alpha must be > 0, got " + format_f64(alpha)));
    if (!(beta > 0.0) || beta >= 0.5) {
        return fail(PldError::invalid_parameter("beta must be in (0, 0.5), got " + format_f64(beta)));
    }
    // Spanned at e^(ln beta), which can differ from beta in its last bits, so that
    // the grids stay bit for bit the ones this function has always given.
    const auto [lower, upper] = loss.tail_range(std::exp(std::log(beta)));
    if (!std::isfinite(lower) || !std::isfinite(upper) || lower >= upper) {
        return fail(PldError::numerical("degenerate quantile range [" + format_f64(lower) + ", " + format_f64(upper) +
                                        "] at beta=" + format_f64(beta)));
    }

    const std::int64_t first = saturating_i64(std::floor(lower / alpha));
    const std::int64_t last = saturating_i64(std::ceil(upper / alpha));
    // Unsigned difference: the span of two saturated indices does not fit a signed count.
    const std::uint64_t span = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first);
    if (span >= max_grid_size) {
        const std::string points = decimal(static_cast<WideCount>(span) + 1);
        return fail(PldError::invalid_parameter("grid of " + points + " points exceeds max_grid_size " +
                                                std::to_string(max_grid_size) +
                                                " — widen `discretization` or raise `log_x_mass_truncation_bound`"));
    }
    const std::size_t n = static_cast<std::size_t>(span) + 1;

    const auto x_at = [&](std::size_t k) { return static_cast<double>(first + static_cast<std::int64_t>(k)) * alpha; };
    // The CDF gives the masses up to the median and tells, at every point, which
    // tail a mass is taken from. Where the standardized point it is evaluated at
    // reaches 1, it exceeds 0.84, so its logarithm is above ln(1/2) by a margin no
    // rounding of erfc or log can close: there it is known to pick the survival
    // function, and is not computed.
    const auto standardized = [&](std::size_t k) { return (x_at(k) - loss.mean) / loss.std; };
    const auto cdf_points = static_cast<std::size_t>(
        first_satisfying(1, n, [&](std::uint64_t k) { return standardized(static_cast<std::size_t>(k)) >= 1.0; }));
    // The passes on the pool write every slot they later read, so the two
    // temporaries are left unset and their pages are first touched in parallel.
    const auto log_cdf = std::make_unique_for_overwrite<double[]>(cdf_points);
    parallel_for(cdf_points, kGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) log_cdf[k] = loss.log_cdf(x_at(k));
    });
    const auto from_lower_tail = [&](std::size_t k) { return k < cdf_points && log_cdf[k] <= kLogHalf; };
    // The survival function is read only from the first point above the median
    // (and its predecessor) on, and at the last point for the infinity mass.
    std::size_t upper_half = 1;
    while (upper_half < n && from_lower_tail(upper_half)) ++upper_half;
    const std::size_t survival_from = std::min(upper_half - 1, n - 1);
    const auto log_survival = std::make_unique_for_overwrite<double[]>(n - survival_from);
    parallel_for(n - survival_from, kGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) log_survival[i] = loss.log_survival(x_at(survival_from + i));
    });
    const auto log_survival_at = [&](std::size_t k) { return log_survival[k - survival_from]; };

    // Mass of (x_{k-1}, x_k] on x_k, taken from whichever tail keeps the subtraction accurate.
    // Every mass reads only its own point and its predecessor, so the points split freely.
    std::vector<double> masses(n);
    masses[0] = std::exp(log_cdf[0]);
    parallel_for(n - 1, kGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin + 1; k < end + 1; ++k) {
            masses[k] = from_lower_tail(k) ? exp_log_difference(log_cdf[k], log_cdf[k - 1])
                                           : exp_log_difference(log_survival_at(k - 1), log_survival_at(k));
        }
    });
    const double infinity_mass = std::exp(log_survival_at(n - 1));
    return Pmf::create(std::move(masses), alpha, first, infinity_mass, max_grid_size);
}

}  // namespace kesto
