#include "matrix_factorization/lambda_cgd.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "format.hpp"
#include "matrix_factorization/sensitivity.hpp"
#include "matrix_factorization/work_limits.hpp"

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

double column_inner_product_momentum(std::uint64_t n, std::uint64_t i, std::uint64_t j, double lambda,
                                     double momentum) {
    const std::uint64_t shared_rows = n - j;
    const std::uint64_t d = j - i;
    if (momentum == 0.0) {
        if (lambda == 0.0) return i == j ? 1.0 : 0.0;
        return column_inner_product(n, i, j, lambda);
    }
    const double beta = momentum;
    if (lambda == 0.0) {
        const double sum = geom_sum(beta * beta, shared_rows);
        return i == j ? sum : powi(beta, exponent(d)) * sum;
    }
    if (shared_rows == 0) return 0.0;
    if (std::fabs(lambda - beta) < 1e-10) {
        // Coalescing rates: m_u = (u + 1) e^u, summed term by term.
        const double e = (lambda + beta) * 0.5;
        const double e2 = e * e;
        double sum = 0.0;
        double power = 1.0;
        for (std::uint64_t s = 1; s <= shared_rows; ++s) {
            sum += (static_cast<double>(s) * static_cast<double>(s + d)) * power;
            power *= e2;
            if (power < 1e-30) break;
        }
        return i == j ? sum : powi(e, exponent(d)) * sum;
    }
    // m_u = (lambda^(u+1) - beta^(u+1)) / (lambda - beta), expanded into three geometric series.
    const double a = powi(lambda, exponent(d));
    const double b = powi(beta, exponent(d));
    const double scale = 1.0 / ((lambda - beta) * (lambda - beta));
    return scale * ((beta * beta) * b * geom_sum(beta * beta, shared_rows) +
                    ((lambda * lambda) * a * geom_sum(lambda * lambda, shared_rows) -
                     (lambda * beta) * (a + b) * geom_sum(lambda * beta, shared_rows)));
}

double inner_product_work(std::uint64_t shared_rows, double lambda, double momentum) {
    // A closed form costs up to five integer powers of about log2(L) squarings
    // each; the coalescing series adds a term per row until e^(2s) < 1e-30.
    const double rows = static_cast<double>(std::max<std::uint64_t>(shared_rows, 1));
    const double closed_form = 24.0 * (1.0 + std::log2(rows));
    if (momentum == 0.0 || lambda == 0.0 || !(std::fabs(lambda - momentum) < 1e-10)) return closed_form;
    const double e = (lambda + momentum) * 0.5;
    const double terms = std::log(1e-30) / (2.0 * std::log(e)) + 1.0;
    return closed_form + 2.0 * std::min(rows, terms);
}

}  // namespace lambda_cgd

namespace {

using lambda_cgd::column_inner_product_momentum;

// The earliest pattern costs k * k inner products.
Status check_pattern_work(std::uint64_t n, std::uint64_t k, double lambda, double momentum) {
    const double columns = static_cast<double>(k);
    return check_loop_work(columns * columns * lambda_cgd::inner_product_work(n, lambda, momentum),
                           "the lambda-CGD sensitivity", "n_steps or max_participations");
}

// Sum of the inner products of every pair of columns 0, b, 2b, ... below n
// among the first k, each divided by norms[p] * norms[q] when norms are given.
double earliest_pattern_sum(std::uint64_t n, std::uint64_t b, std::uint64_t k, double lambda, double momentum,
                            const std::vector<double>* norms) {
    double total = 0.0;
    for (std::uint64_t p = 0; p < k && p * b < n; ++p) {
        for (std::uint64_t q = 0; q < k && q * b < n; ++q) {
            const double product =
                column_inner_product_momentum(n, std::min(p * b, q * b), std::max(p * b, q * b), lambda, momentum);
            total += norms == nullptr ? product : product / ((*norms)[p] * (*norms)[q]);
        }
    }
    return total;
}

// Without momentum, k > 10 and lambda > 0: the squared norm of the sum of the
// pattern columns in O(k). With r = lambda^b, rows of block q (q < k) carry
// (1 - r^(q+1)) / (1 - r) times lambda^(offset); rows from k*b on, reached
// only when max_participations caps k, carry the full (1 - r^k) / (1 - r).
double earliest_pattern_closed_form(std::uint64_t n, std::uint64_t b, std::uint64_t k, double lambda) {
    const double r = powi(lambda, static_cast<std::int32_t>(b));
    if (r < 1e-15) return static_cast<double>(k) / (1.0 - lambda * lambda);
    double sum = 0.0;
    double power = r;
    double last_power = r;
    for (std::uint64_t i = 1; i <= k; ++i) {
        sum += (1.0 - power) * (1.0 - power);
        last_power = power;
        power *= r;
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
    // The closed form runs k <= max_steps cheap iterations: a few seconds at most.
    if (momentum == 0.0 && k > 10) return earliest_pattern_closed_form(n_steps, min_sep, k, lambda);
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
    KESTO_TRY(check_pattern_work(n_steps, k, lambda, momentum));
    std::vector<double> norms(k);
    for (std::uint64_t p = 0; p < k; ++p) {
        const std::uint64_t column = p * min_sep;
        norms[p] = column < n_steps
                       ? std::sqrt(column_inner_product_momentum(n_steps, column, column, lambda, momentum))
                       : 1.0;
    }
    return earliest_pattern_sum(n_steps, min_sep, k, lambda, momentum, &norms);
}

Result<double> lambda_cgd_max_column_norm(double lambda, std::uint64_t n_steps) {
    auto squared = lambda_cgd_sensitivity_squared(n_steps, n_steps, 1, lambda, 0.0);
    if (!squared) return squared;
    return std::sqrt(*squared);
}

}  // namespace kesto
