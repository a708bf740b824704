#include "matrix_factorization/gram_matrix.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "matrix_factorization/bisr.hpp"
#include "matrix_factorization/lambda_cgd.hpp"
#include "matrix_factorization/sensitivity.hpp"
#include "base/work_limit.hpp"
#include "matrix_factorization/work_limits.hpp"
#include "mechanisms/basic.hpp"
#include "base/saturating.hpp"
#include "base/interrupt.hpp"

namespace kesto {

namespace {

// What every builder knows once its parameters are valid: n steps in b bins, at
// most k participations (0: the Gram matrix is all zero), and the number of
// columns below n among the first k epochs.
struct GramShape {
    std::uint64_t n;
    std::uint64_t b;
    std::uint64_t k;
    double columns;
};

// Gram matrices of more than max_buffer_entries values are refused before anything is allocated.
Result<GramShape> gram_shape(std::uint64_t n_steps, std::uint64_t min_sep,
                             std::optional<std::uint64_t> max_participations, std::string_view operation) {
    const double side = static_cast<double>(min_sep);
    KESTO_TRY(check_buffer_entries(side * side, operation, "min_sep"));
    const std::uint64_t k = effective_k(n_steps, min_sep, max_participations);
    const double columns =
        std::min(static_cast<double>(n_steps), static_cast<double>(k) * static_cast<double>(min_sep));
    return GramShape{n_steps, min_sep, k, columns};
}

// Column pairs the builders visit (bins i <= j): about half of all pairs.
double visited_pairs(double columns) { return columns * columns / 2.0 + columns; }

// Weighted operations of visiting the pairs of `columns` columns, beyond their terms.
double pair_work(double columns) { return visited_pairs(columns) * gram_operations_per_pair; }

// Sums term(A, C) over the columns A of bin i and C of bin j, bins i <= j, in
// the builders' fixed order (i, then j, then the epoch of A, then that of C),
// and writes each sum at (i, j) and (j, i). A stop request of the running call
// ends it with PldError::interrupted(), polled as often as `term_units`, the
// cost of one term in a poller's units, asks.
template <class Term>
Result<std::vector<double>> balls_in_bins_gram(std::uint64_t n, std::uint64_t b, std::uint64_t k,
                                               std::uint64_t term_units, Term&& term) {
    std::vector<double> gram(b * b, 0.0);
    StopPoller poller;
    const std::uint64_t row_units = saturating_mul(k, term_units);
    for (std::uint64_t i = 0; i < b; ++i) {
        for (std::uint64_t j = i; j < b; ++j) {
            double sum = 0.0;
            for (std::uint64_t e1 = 0; e1 < k && e1 * b + i < n; ++e1) {
                if (poller.stopped(row_units)) return fail(PldError::interrupted());
                for (std::uint64_t e2 = 0; e2 < k && e2 * b + j < n; ++e2) sum += term(e1 * b + i, e2 * b + j);
            }
            gram[i * b + j] = sum;
            if (i != j) gram[j * b + i] = sum;
        }
    }
    return gram;
}

bool all_finite(const std::vector<double>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// Forward coefficients of a banded Toeplitz strategy: columns are |f| shifted
// down to their diagonal and cut at row n.
struct BandedToeplitz {
    std::vector<double> band;  // |f|
    std::uint64_t n;

    double inner_product(std::uint64_t a, std::uint64_t c) const {
        const std::uint64_t width = band.size();
        const std::uint64_t d = a > c ? a - c : c - a;
        if (d >= width) return 0.0;
        const std::uint64_t count = std::min(width - d, n - std::max(a, c));
        double sum = 0.0;
        for (std::uint64_t t = 0; t < count; ++t) sum += band[t + d] * band[t];
        return sum;
    }

    // The running hypot of the column's entries.
    double norm(std::uint64_t a) const {
        const std::uint64_t count = std::min<std::uint64_t>(band.size(), n - a);
        double norm = 0.0;
        for (std::uint64_t t = 0; t < count; ++t) norm = std::hypot(norm, band[t]);
        return norm;
    }
};

}  // namespace

Result<std::vector<double>> bisr_gram_matrix(std::span<const double> coefficients, std::uint64_t n_steps,
                                             std::uint64_t min_sep, std::optional<std::uint64_t> max_participations,
                                             bool normalized, double momentum) {
    KESTO_TRY(bisr::validate_common(coefficients, n_steps, min_sep, momentum));
    const auto [n, b, k, columns] =
        KESTO_TRY(gram_shape(n_steps, min_sep, max_participations, "bisr_gram_matrix"));
    if (k == 0) return std::vector<double>(b * b, 0.0);
    // Each visited pair sums n - max(A, C) products: about c^2 (n - 2c/3) / 2 in all.
    const double rows = static_cast<double>(n);
    const double products =
        columns * columns * (rows - 2.0 * columns / 3.0) / 2.0 + (normalized ? columns * rows : 0.0);
    const double work = products * bisr_gram_operations_per_product + pair_work(columns);
    KESTO_TRY(check_call_work(work, "bisr_gram_matrix", "n_steps, min_sep or max_participations"));
    auto column = KESTO_TRY(bisr_effective_column_zero(coefficients, n, momentum));
    const std::span<const double> m = column;
    std::vector<double> norms;
    if (normalized) {
        // Every norm is checked before any Gram entry is summed.
        norms.assign(k * b, 1.0);
        StopPoller poller;
        for (std::uint64_t e = 0; e < k; ++e) {
            for (std::uint64_t j = 0; j < b; ++j) {
                const std::uint64_t a = e * b + j;
                if (a >= n) continue;
                if (poller.stopped(n - a)) return fail(PldError::interrupted());
                const double squared = bisr_column_inner_product_momentum(m, a, a, n);
                if (!(squared > 0.0 && std::isfinite(squared))) {
                    return fail(PldError::numerical("BISR column norm is invalid at column " + std::to_string(a)));
                }
                norms[a] = std::sqrt(squared);
            }
        }
    }
    std::vector<double> gram = KESTO_TRY(balls_in_bins_gram(n, b, k, n, [&](std::uint64_t a, std::uint64_t c) {
        const double product = bisr_abs_column_inner_product_momentum(m, a, c, n);
        return normalized ? product / (norms[a] * norms[c]) : product;
    }));
    if (!all_finite(gram)) return fail(PldError::numerical("BISR Gram matrix is non-finite"));
    return gram;
}

Result<std::vector<double>> toeplitz_gram_matrix(std::span<const double> strategy_coef, std::uint64_t n_steps,
                                                 std::uint64_t min_sep,
                                                 std::optional<std::uint64_t> max_participations, bool normalized) {
    if (strategy_coef.empty()) return fail(PldError::invalid_parameter("strategy_coef must be non-empty"));
    KESTO_TRY(check_all_finite(strategy_coef, "strategy_coef"));
    if (strategy_coef[0] == 0.0) return fail(PldError::invalid_parameter("strategy_coef[0] must be non-zero"));
    if (n_steps == 0) return fail(PldError::invalid_parameter("n_steps must be >= 1"));
    if (min_sep == 0) return fail(PldError::invalid_parameter("min_sep must be >= 1"));
    const auto [n, b, k, columns] =
        KESTO_TRY(gram_shape(n_steps, min_sep, max_participations, "toeplitz_gram_matrix"));
    if (k == 0) return std::vector<double>(b * b, 0.0);
    BandedToeplitz strategy{std::vector<double>(strategy_coef.size()), n_steps};
    std::transform(strategy_coef.begin(), strategy_coef.end(), strategy.band.begin(),
                   [](double v) { return std::fabs(v); });
    // Only pairs less than the band's width apart have products: d < w costs w - d
    // of them, about c w^2 / 2 in all when the band is narrower than the columns'
    // span, at most w per visited pair. Per column one norm, a fold of hypot calls.
    const double width = std::min(static_cast<double>(strategy.band.size()), static_cast<double>(n));
    const double products = std::min(visited_pairs(columns) * width, columns * width * (width / 2.0 + 1.0));
    const double work = products * toeplitz_gram_operations_per_product + pair_work(columns) +
                        (normalized ? columns * width * toeplitz_gram_operations_per_hypot : 0.0);
    KESTO_TRY(check_call_work(work, "toeplitz_gram_matrix",
                              "n_steps, min_sep, max_participations or the bandwidth"));
    // Each column's norm is folded once and reused for every term it enters:
    // the same fold gives the same value each time.
    std::vector<double> norms;
    if (normalized) {
        norms.resize(std::min(n, k * b));
        StopPoller poller;
        for (std::uint64_t a = 0; a < norms.size(); ++a) {
            if (poller.stopped(strategy.band.size())) return fail(PldError::interrupted());
            norms[a] = strategy.norm(a);
        }
    }
    const auto term = [&](std::uint64_t a, std::uint64_t c) {
        const double product = strategy.inner_product(a, c);
        if (!normalized) return product;
        return norms[a] > 0.0 && norms[c] > 0.0 ? product / (norms[a] * norms[c]) : 0.0;
    };
    std::vector<double> gram = KESTO_TRY(balls_in_bins_gram(n, b, k, strategy.band.size() + 1, term));
    if (!all_finite(gram)) return fail(PldError::numerical("Toeplitz Gram matrix is non-finite"));
    return gram;
}

Result<std::vector<double>> lambda_cgd_gram_matrix(double lambda, std::uint64_t n_steps, std::uint64_t min_sep,
                                                   std::optional<std::uint64_t> max_participations,
                                                   bool normalized, double momentum) {
    KESTO_TRY(lambda_cgd::validate_params(n_steps, min_sep, lambda, momentum));
    const auto [n, b, k, columns] =
        KESTO_TRY(gram_shape(n_steps, min_sep, max_participations, "lambda_cgd_gram_matrix"));
    if (k == 0) return std::vector<double>(b * b, 0.0);
    // Every visited pair pays for its skip test (one integer power); only the
    // pairs the skip rule keeps, and the norms, pay for an inner product. A
    // column keeps its partners within the distance where r^d / (1 - r^2)
    // falls below 1e-15 (all of them when r = 0).
    const double rate = std::max(lambda, momentum);
    const double rate_scale = 1.0 - rate * rate;
    const double bits = 1.0 + std::log2(static_cast<double>(n));
    const double product_work = lambda_cgd::inner_product_work(n, lambda, momentum);
    double kept = visited_pairs(columns);
    if (rate > 0.0) {
        const double reach = std::floor(std::log(1e-15 * rate_scale) / std::log(rate)) + 1.0;
        kept = std::min(kept, columns * std::max(reach, 1.0));
    }
    const double work = pair_work(columns) + visited_pairs(columns) * bits * skip_test_operations_per_bit +
                        kept * product_work + (normalized ? columns * product_work : columns);
    KESTO_TRY(check_call_work(work, "lambda_cgd_gram_matrix", "n_steps, min_sep or max_participations"));
    const lambda_cgd::ColumnInnerProducts inner_product(n, lambda, momentum);
    std::vector<double> norms;
    if (normalized) {
        norms.assign(k * b, 1.0);
        StopPoller poller;
        for (std::uint64_t c = 0; c < k * b && c < n; ++c) {
            if (poller.stopped(64)) return fail(PldError::interrupted());
            norms[c] = std::sqrt(inner_product(c, c));
        }
    }
    // Pairs so far apart that even the slower rate has decayed below 1e-15 are
    // left out (their inner product is not evaluated).
    // A term costs tens to hundreds of nanoseconds: 64 units each keep the polls about a millisecond apart.
    return balls_in_bins_gram(n, b, k, 64, [&](std::uint64_t a, std::uint64_t c) {
        const std::uint64_t low = std::min(a, c);
        const std::uint64_t high = std::max(a, c);
        if (rate > 0.0 &&
            powi(rate, static_cast<std::int32_t>(high - low)) / rate_scale < 1e-15) {
            return 0.0;  // adds nothing: the sums start at +0.0 and never become -0.0
        }
        const double product = inner_product(low, high);
        return normalized ? product / (norms[a] * norms[c]) : product;
    });
}

Result<std::vector<double>> bisr_gram_matrix_lr() {
    return fail(PldError::invalid_parameter(
        "LR-weighted BISR accounting is unsupported: the schedule does not alter the deployed BISR encoder or "
        "noise. Omit lr_schedule and recalibrate with the unweighted mechanism, or use BandMF/BLT for a "
        "schedule-shaped workload."));
}

Result<std::vector<double>> lambda_cgd_gram_matrix_lr() {
    return fail(PldError::invalid_parameter(
        "LR-weighted lambda-CGD accounting is unsupported: the schedule does not alter the deployed lambda-CGD "
        "encoder or noise. Omit lr_schedule and recalibrate with the unweighted mechanism, or use BandMF/BLT for "
        "a schedule-shaped workload."));
}

}  // namespace kesto
