#include "matrix_factorization/lambda_cgd.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "format.hpp"
#include "matrix_factorization/lambda_cgd_patterns.hpp"
#include "matrix_factorization/sensitivity.hpp"
#include "matrix_factorization/work_limits.hpp"

namespace kesto {

namespace lambda_cgd {

namespace {

// Column indices, row counts and min_sep are at most max_steps once validated.
std::int32_t exponent(std::uint64_t e) { return static_cast<std::int32_t>(e); }

// Upper-triangular matrices with non-negative entries. Products of such
// matrices only add and multiply non-negative numbers, so no rounding error is
// ever amplified by a cancellation: each entry of a computed product carries a
// relative error of at most the sum of its factors' errors plus (size + 1) units
// in the last place.
template <std::size_t Size>
struct Triangular {
    std::array<std::array<double, Size>, Size> a{};

    Triangular operator*(const Triangular& other) const {
        Triangular product;
        for (std::size_t r = 0; r < Size; ++r) {
            for (std::size_t c = r; c < Size; ++c) {
                double sum = 0.0;
                for (std::size_t t = r; t <= c; ++t) sum += a[r][t] * other.a[t][c];
                product.a[r][c] = sum;
            }
        }
        return product;
    }

    std::array<double, Size> operator*(const std::array<double, Size>& v) const {
        std::array<double, Size> out{};
        for (std::size_t r = 0; r < Size; ++r) {
            double sum = 0.0;
            for (std::size_t c = r; c < Size; ++c) sum += a[r][c] * v[c];
            out[r] = sum;
        }
        return out;
    }
};

// step^steps applied to v, by squaring step for each bit of `steps`.
template <std::size_t Size>
std::array<double, Size> advance(Triangular<Size> step, std::uint64_t steps, std::array<double, Size> v) {
    for (; steps != 0; steps >>= 1) {
        if ((steps & 1u) != 0) v = step * v;
        if (steps > 1) step = step * step;
    }
    return v;
}

// <column i, column j> over L shared rows for lambda, beta > 0, with d = j - i:
// the sum over u < L of m[u + d] * m[u].
//
// The closed form expands m_u = (lambda^(u+1) - beta^(u+1)) / (lambda - beta)
// and divides a difference of three geometric series by (lambda - beta)^2;
// its rounding errors grow like (sum of the series) / (lambda - beta)^2 and
// swamp the result once the rates are within about 1e-3 of each other (at
// 1e-10 the sign is lost). Here m is run as the recurrence
//   m[u + 1] = beta m[u] + lambda^(u + 1),
// a linear map on (m[u], lambda^(u + 1)) with non-negative coefficients, and
// the products m[u + d] m[u] with their running sum as a linear map on
//   (S, m[u+d] m[u], m[u+d] lambda^(u+1), lambda^(u+d+1) m[u], lambda^(u+d+1) lambda^(u+1)),
// again with non-negative coefficients. Both maps are advanced by binary
// powering. Every operation adds or multiplies non-negative numbers, so there
// is no cancellation anywhere, for any gap, beta = lambda included: the
// relative error is bounded by about 7 (d + L) units in the last place in the
// worst case, the same order as that of the integer power lambda^L the closed
// forms use, and independent of |lambda - beta|.
double momentum_inner_product(std::uint64_t shared_rows, std::uint64_t d, double lambda, double beta) {
    Triangular<2> column_step;
    column_step.a = {{{beta, 1.0}, {0.0, lambda}}};
    const auto [m_d, lambda_d1] = advance(column_step, d, {1.0, lambda});  // m[d], lambda^(d+1)
    Triangular<5> product_step;
    product_step.a = {{{1.0, 1.0, 0.0, 0.0, 0.0},
                       {0.0, beta * beta, beta, beta, 1.0},
                       {0.0, 0.0, lambda * beta, 0.0, lambda},
                       {0.0, 0.0, 0.0, lambda * beta, lambda},
                       {0.0, 0.0, 0.0, 0.0, lambda * lambda}}};
    const std::array<double, 5> start{0.0, m_d, m_d * lambda, lambda_d1, lambda_d1 * lambda};
    return advance(product_step, shared_rows, start)[0];
}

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

double powi(double x, std::int32_t e) {
    const bool reciprocal = e < 0;
    // The magnitude as unsigned, so that the most negative exponent has one too.
    std::uint32_t bits = reciprocal ? 0u - static_cast<std::uint32_t>(e) : static_cast<std::uint32_t>(e);
    double result = (bits & 1u) != 0 ? x : 1.0;
    for (bits >>= 1; bits != 0; bits >>= 1) {
        x *= x;
        if ((bits & 1u) != 0) result *= x;
    }
    return reciprocal ? 1.0 / result : result;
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
    return momentum_inner_product(shared_rows, d, lambda, beta);
}

double inner_product_work(std::uint64_t shared_rows, double lambda, double momentum) {
    // A closed form costs up to five integer powers of about log2(L) squarings
    // each; the momentum recurrence two triangular 5 x 5 products per bit of L
    // and two 2 x 2 ones per bit of the distance (at most that of n).
    const double bits = 1.0 + std::log2(static_cast<double>(std::max<std::uint64_t>(shared_rows, 1)));
    if (momentum == 0.0 || lambda == 0.0) return 24.0 * bits;
    return 96.0 * bits;
}

}  // namespace lambda_cgd

namespace {

using lambda_cgd::column_inner_product_momentum;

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
    const double r = lambda_cgd::powi(lambda, static_cast<std::int32_t>(b));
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
    if (auto ok = lambda_cgd::validate_params(n_steps, min_sep, lambda, momentum); !ok) return fail(ok.error());
    const std::uint64_t k = effective_k(n_steps, min_sep, max_participations);
    if (k == 0) return 0.0;
    if (lambda == 0.0 && momentum == 0.0) return static_cast<double>(k);
    // The closed form runs k <= max_steps cheap iterations: a few seconds at most.
    if (momentum == 0.0 && k > 10) return earliest_pattern_closed_form(n_steps, min_sep, k, lambda);
    if (k > 1 && !column_is_nonincreasing(lambda, momentum)) {
        return lambda_cgd::worst_pattern_bound(n_steps, min_sep, k, lambda, momentum, lambda_cgd::Columns::Plain);
    }
    if (auto ok = check_pattern_work(n_steps, k, lambda, momentum); !ok) return fail(ok.error());
    return earliest_pattern_sum(n_steps, min_sep, k, lambda, momentum, nullptr);
}

Result<double> lambda_cgd_normalized_sensitivity_squared(std::uint64_t n_steps, std::uint64_t min_sep,
                                                         std::optional<std::uint64_t> max_participations,
                                                         double lambda, double momentum) {
    if (auto ok = lambda_cgd::validate_params(n_steps, min_sep, lambda, momentum); !ok) return fail(ok.error());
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
    if (auto ok = check_pattern_work(n_steps, k, lambda, momentum); !ok) return fail(ok.error());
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
