#include "matrix_factorization/lambda_cgd.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "matrix_factorization/lambda_cgd_patterns.hpp"
#include "matrix_factorization/sensitivity.hpp"
#include "base/work_limit.hpp"
#include "matrix_factorization/work_limits.hpp"
#include "base/interrupt.hpp"

namespace kesto {

namespace lambda_cgd {

namespace {

// Column indices, row counts and min_sep are at most max_steps once validated.
std::int32_t exponent(std::uint64_t e) { return static_cast<std::int32_t>(e); }

}  // namespace

Status validate_params(std::uint64_t n, std::uint64_t min_sep, double lambda, double momentum) {
    if (!(lambda >= 0.0 && lambda < 1.0)) {
        return fail(PldError::invalid_parameter("lambda must be in [0, 1), got " + format_f64(lambda)));
    }
    if (n == 0) return fail(PldError::invalid_parameter("n_steps must be >= 1"));
    if (min_sep == 0) return fail(PldError::invalid_parameter("min_sep must be >= 1"));
    if (!(momentum >= 0.0 && momentum < 1.0)) {
        return fail(PldError::invalid_parameter("momentum must be in [0, 1), got " + format_f64(momentum)));
    }
    if (n > max_steps) {
        return fail(PldError::invalid_parameter("n_steps must be <= " + std::to_string(max_steps) +
                                                " (the largest exponent of the integer powers), got " +
                                                std::to_string(n)));
    }
    return {};
}

double geom_sum(double x, std::uint64_t terms) {
    if (terms == 0) return 0.0;
    if (std::fabs(x - 1.0) < 1e-15) return static_cast<double>(terms);
    const double power = powi(x, exponent(terms));
    if (std::fabs(power) < 1e-30) return 1.0 / (1.0 - x);
    return (1.0 - power) / (1.0 - x);
}

double column_inner_product(std::uint64_t n, std::uint64_t i, std::uint64_t j, double lambda) {
    const double lambda2 = lambda * lambda;
    const double power = powi(lambda2, exponent(n - j));
    const double same = (power < 1e-30 ? 1.0 : 1.0 - power) / (1.0 - lambda2);
    return i == j ? same : same * powi(lambda, exponent(j - i));
}

// With lambda, beta > 0 the closed form expands m_u = (lambda^(u+1) -
// beta^(u+1)) / (lambda - beta) and divides a difference of three geometric
// series by (lambda - beta)^2; its rounding errors grow like (sum of the
// series) / (lambda - beta)^2 and swamp the result once the rates are within
// about 1e-3 of each other (at 1e-10 the sign is lost). Instead m is run as the
// recurrence
//   m[u + 1] = beta m[u] + lambda^(u + 1),
// a linear map on (m[u], lambda^(u + 1)) with non-negative coefficients, and
// the products m[u + d] m[u] with their running sum S as a linear map on
//   (S, m[u+d] m[u], m[u+d] lambda^(u+1), lambda^(u+d+1) m[u], lambda^(u+d+1) lambda^(u+1)),
// again with non-negative coefficients. Both maps are advanced by their
// powers of two, squared once per strategy. Every operation adds or multiplies
// non-negative numbers, so nothing cancels, for any gap, beta = lambda
// included: the relative error is at most about 7 (d + L) units in the last
// place in the worst case (each squaring at most doubles the error), the same
// order as that of the integer power lambda^L the closed forms use, and
// independent of |lambda - beta|.
ColumnInnerProducts::ColumnInnerProducts(std::uint64_t n, double lambda, double momentum)
    : n_(n), lambda_(lambda), momentum_(momentum) {
    if (lambda == 0.0 || momentum == 0.0) return;  // the closed forms serve
    const double beta = momentum;
    NonnegativeTriangular<2> column_step;
    column_step.a = {{{beta, 1.0}, {0.0, lambda}}};
    NonnegativeTriangular<5> product_step;
    product_step.a = {{{1.0, 1.0, 0.0, 0.0, 0.0},
                       {0.0, beta * beta, beta, beta, 1.0},
                       {0.0, 0.0, lambda * beta, 0.0, lambda},
                       {0.0, 0.0, 0.0, lambda * beta, lambda},
                       {0.0, 0.0, 0.0, 0.0, lambda * lambda}}};
    // Distances and shared rows are below n, so bit_width(n) powers suffice.
    for (std::uint64_t bits = n; bits != 0; bits >>= 1) {
        column_powers_.push_back(column_step);
        product_powers_.push_back(product_step);
        if (bits > 1) {
            column_step = column_step * column_step;
            product_step = product_step * product_step;
        }
    }
}

double ColumnInnerProducts::operator()(std::uint64_t i, std::uint64_t j) const {
    const std::uint64_t shared_rows = n_ - j;
    const std::uint64_t d = j - i;
    const double lambda = lambda_;
    const double beta = momentum_;
    if (beta == 0.0) {
        if (lambda == 0.0) return i == j ? 1.0 : 0.0;
        return column_inner_product(n_, i, j, lambda);
    }
    if (lambda == 0.0) {
        const double sum = geom_sum(beta * beta, shared_rows);
        return i == j ? sum : powi(beta, exponent(d)) * sum;
    }
    if (shared_rows == 0) return 0.0;
    std::array<double, 2> column{1.0, lambda};  // (m[0], lambda^1), advanced to (m[d], lambda^(d+1))
    for (std::size_t t = 0; (d >> t) != 0; ++t) {
        if (((d >> t) & 1u) != 0) column = column_powers_[t] * column;
    }
    const auto [m_d, lambda_d1] = column;
    std::array<double, 5> state{0.0, m_d, m_d * lambda, lambda_d1, lambda_d1 * lambda};
    for (std::size_t t = 0; (shared_rows >> t) != 0; ++t) {
        if (((shared_rows >> t) & 1u) != 0) state = product_powers_[t] * state;
    }
    return state[0];
}

double column_inner_product_momentum(std::uint64_t n, std::uint64_t i, std::uint64_t j, double lambda,
                                     double momentum) {
    return ColumnInnerProducts(n, lambda, momentum)(i, j);
}

double inner_product_work(std::uint64_t shared_rows, double lambda, double momentum) {
    // A closed form costs up to five integer powers of about log2(L) squarings
    // each; the momentum recurrence, its powers squared once per strategy, a
    // triangular 5 x 5 and a 2 x 2 matrix-vector product per set bit of L and
    // of the distance.
    const double per_bit = lambda != 0.0 && momentum != 0.0 ? recurrence_operations_per_bit
                                                             : closed_form_operations_per_bit;
    return per_bit * (1.0 + std::log2(static_cast<double>(std::max<std::uint64_t>(shared_rows, 1))));
}

}  // namespace lambda_cgd

namespace {

// Whether m[1] = lambda + beta <= m[0] = 1, decided exactly (the rounded sum
// alone could hide an excess below half an ulp). m is log-concave (a
// convolution of two geometric sequences), so it is then non-increasing
// throughout, and for non-negative non-increasing Toeplitz columns the earliest
// pattern is the worst.
bool column_is_nonincreasing(double lambda, double beta) {
    const double sum = lambda + beta;
    const double beta_part = sum - lambda;
    const double error = (lambda - (sum - beta_part)) + (beta - beta_part);
    return sum < 1.0 || (sum == 1.0 && error <= 0.0);
}

// The earliest pattern costs k * k inner products.
Status check_pattern_work(std::uint64_t n, std::uint64_t k, double lambda, double momentum) {
    const double columns = static_cast<double>(k);
    return check_call_work(columns * columns * lambda_cgd::inner_product_work(n, lambda, momentum),
                           "the lambda-CGD sensitivity", "n_steps or max_participations");
}

// Sum of the inner products of every pair of columns 0, b, 2b, ... below n
// among the first k, each divided by norms[p] * norms[q] when norms are given
// (PldError::interrupted() on a stop request, polled between rows).
Result<double> earliest_pattern_sum(std::uint64_t n, std::uint64_t b, std::uint64_t k, double lambda,
                                    double momentum, const std::vector<double>* norms) {
    const lambda_cgd::ColumnInnerProducts inner_product(n, lambda, momentum);
    double total = 0.0;
    for (std::uint64_t p = 0; p < k && p * b < n; ++p) {
        if (stop_requested()) return fail(PldError::interrupted());
        for (std::uint64_t q = 0; q < k && q * b < n; ++q) {
            const double product = inner_product(std::min(p * b, q * b), std::max(p * b, q * b));
            total += norms == nullptr ? product : product / ((*norms)[p] * (*norms)[q]);
        }
    }
    return total;
}

// Without momentum, k > 10 and lambda > 0: the squared norm of the sum of the
// pattern columns in O(k). With r = lambda^b, rows of block q (q < k) carry
// (1 - r^(q+1)) / (1 - r) times lambda^(offset); rows from k*b on, reached
// only when max_participations caps k, carry the full (1 - r^k) / (1 - r).
// PldError::interrupted() on a stop request.
Result<double> earliest_pattern_closed_form(std::uint64_t n, std::uint64_t b, std::uint64_t k, double lambda) {
    const double r = powi(lambda, static_cast<std::int32_t>(b));
    if (r < 1e-15) return static_cast<double>(k) / (1.0 - lambda * lambda);
    double sum = 0.0;
    double power = r;
    double last_power = r;
    StopPoller poller;
    for (std::uint64_t i = 1; i <= k; ++i) {
        if (poller.stopped()) return fail(PldError::interrupted());
        sum += (1.0 - power) * (1.0 - power);
        last_power = power;
        power *= r;
        // Below 2^-54, 1 - power rounds to 1 exactly, as it does for 0: dropping
        // the power keeps every term and spares the subnormal products it would
        // reach (tens of nanoseconds each, over up to 2^31 steps).
        if (power < 0x1p-54) power = 0.0;
    }
    const double blocks = ((1.0 - r * r) / (1.0 - lambda * lambda)) * sum / ((1.0 - r) * (1.0 - r));
    const std::uint64_t covered = k * b;
    if (n <= covered) return blocks;
    // The rows beyond the pattern's last block belong to every pattern column.
    const double tail_rows = r * r * lambda_cgd::geom_sum(lambda * lambda, n - covered);
    return blocks + (1.0 - last_power) * (1.0 - last_power) * tail_rows / ((1.0 - r) * (1.0 - r));
}

}  // namespace

Result<double> lambda_cgd_sensitivity_squared(std::uint64_t n_steps, std::uint64_t min_sep,
                                              std::optional<std::uint64_t> max_participations, double lambda,
                                              double momentum) {
    KESTO_TRY(lambda_cgd::validate_params(n_steps, min_sep, lambda, momentum));
    const std::uint64_t k = effective_k(n_steps, min_sep, max_participations);
    if (k == 0) return 0.0;
    if (lambda == 0.0 && momentum == 0.0) return static_cast<double>(k);
    // The closed form runs k <= max_steps cheap iterations: a few seconds at most, polled.
    if (momentum == 0.0 && k > 10) return earliest_pattern_closed_form(n_steps, min_sep, k, lambda);
    if (k > 1 && !column_is_nonincreasing(lambda, momentum)) {
        return lambda_cgd::worst_pattern_bound(n_steps, min_sep, k, lambda, momentum, lambda_cgd::Columns::Plain);
    }
    KESTO_TRY(check_pattern_work(n_steps, k, lambda, momentum));
    return earliest_pattern_sum(n_steps, min_sep, k, lambda, momentum, nullptr);
}

Result<double> lambda_cgd_normalized_sensitivity_squared(std::uint64_t n_steps, std::uint64_t min_sep,
                                                         std::optional<std::uint64_t> max_participations,
                                                         double lambda, double momentum) {
    KESTO_TRY(lambda_cgd::validate_params(n_steps, min_sep, lambda, momentum));
    const std::uint64_t k = effective_k(n_steps, min_sep, max_participations);
    if (k == 1) return 1.0;
    if (k == 0) return 0.0;
    if (lambda == 0.0 && momentum == 0.0) return static_cast<double>(k);
    // With a single rate r the normalized pair (i, j) is r^d sqrt((1 - r^(2L)) / (1 - r^(2(L+d)))),
    // falling in d and rising in L: the earliest pattern is the worst. With two
    // rates a later pattern can be worse.
    if (lambda != 0.0 && momentum != 0.0) {
        return lambda_cgd::worst_pattern_bound(n_steps, min_sep, k, lambda, momentum,
                                               lambda_cgd::Columns::Normalized);
    }
    KESTO_TRY(check_pattern_work(n_steps, k, lambda, momentum));
    const lambda_cgd::ColumnInnerProducts inner_product(n_steps, lambda, momentum);
    std::vector<double> norms(k);
    for (std::uint64_t p = 0; p < k; ++p) {
        const std::uint64_t column = p * min_sep;
        norms[p] = column < n_steps ? std::sqrt(inner_product(column, column)) : 1.0;
    }
    return earliest_pattern_sum(n_steps, min_sep, k, lambda, momentum, &norms);
}

Result<double> lambda_cgd_max_column_norm(double lambda, std::uint64_t n_steps) {
    auto squared = lambda_cgd_sensitivity_squared(n_steps, n_steps, 1, lambda, 0.0);
    if (!squared) return squared;
    return std::sqrt(*squared);
}

}  // namespace kesto
