#include "matrix_factorization/sensitivity.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.hpp"
#include "base/work_limit.hpp"
#include "matrix_factorization/work_limits.hpp"
#include "numerics/constants.hpp"
#include "base/saturating.hpp"
#include "numerics/special.hpp"
#include "base/interrupt.hpp"
#include "base/panic.hpp"

namespace kesto {

namespace {

PldError min_sep_error() { return PldError::invalid_parameter("min_sep must be >= 1"); }

// The dynamic programme can drop a NaN entry silently (a NaN never wins a
// comparison), which would understate the sensitivity, so NaN input is refused.
Status refuse_nan(std::span<const double> values, std::string_view name) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (std::isnan(values[i])) {
            return fail(PldError::invalid_parameter(std::string(name) + " contains NaN at index " +
                                                    std::to_string(i)));
        }
    }
    return {};
}

// Weighted operations of one run of best_pattern_sum: k passes over the buffer.
double pattern_sum_work(std::size_t length, std::uint64_t k) {
    return static_cast<double>(k) * (static_cast<double>(length) + 1.0) * pattern_sum_operations_per_cell;
}

// Weighted operations of reading an input list of `values` values.
double reading_work(double values) { return values * mf_operations_per_value_read; }

// VecSens: after pass r, best[i] is the largest sum of x over patterns of at
// most r steps, all at index >= i. Cells from x.size() on are zero throughout
// (they keep the empty pattern available); only the first is stored, the
// others are read as zero, so a huge min_sep costs no memory.
// A stop request of the running call ends it with PldError::interrupted().
Result<double> best_pattern_sum(std::span<const double> x, std::uint64_t min_sep, std::uint64_t k) {
    const std::size_t length = x.size();
    std::vector<double> best(length + 1, 0.0);
    // Below `inside`, i + min_sep is a stored cell; from it on the cell is zero.
    const std::size_t inside = min_sep < length ? length - static_cast<std::size_t>(min_sep) : 0;
    StopPoller poller;
    for (std::uint64_t pass = 0; pass < k; ++pass) {
        if (poller.stopped(length + 1)) return fail(PldError::interrupted());
        // Ascending: best[i + min_sep] still holds the previous pass's value.
        for (std::size_t i = 0; i < inside; ++i) best[i] = x[i] + best[i + min_sep];
        for (std::size_t i = inside; i < length; ++i) best[i] = x[i] + 0.0;
        for (std::size_t l = length; l >= 1; --l) {
            if (best[l] > best[l - 1]) best[l - 1] = best[l];
        }
    }
    return best[0];
}

Status check_gram_length(std::span<const double> gram_matrix, std::uint64_t n) {
    // n * n in 128 bits: a length can never match an n whose square overflows.
    const WideCount expected = static_cast<WideCount>(n) * n;
    if (gram_matrix.size() == expected) return {};
    const std::string square = expected > std::numeric_limits<std::uint64_t>::max()
                                   ? "more than " + std::to_string(std::numeric_limits<std::uint64_t>::max())
                                   : std::to_string(static_cast<std::uint64_t>(expected));
    return fail(PldError::invalid_parameter("gram_matrix length " + std::to_string(gram_matrix.size()) +
                                            " doesn't match n*n = " + square));
}

// Near-one tolerance of the geometric sums: grows tighter with the number of terms.
double blt_tolerance(double terms) {
    if (std::isinf(terms)) return 0.0;
    return std::pow(10.0, -(0.53018965 * std::log(terms) + 3.33503185));
}

}  // namespace

std::uint64_t effective_k(std::uint64_t n, std::uint64_t min_sep, std::optional<std::uint64_t> max_participations) {
    KESTO_ASSERT(min_sep >= 1, "effective_k requires min_sep >= 1");
    const std::uint64_t k = n / min_sep + (n % min_sep != 0 ? 1 : 0);
    return max_participations ? std::min(*max_participations, k) : k;
}

Result<std::uint64_t> minsep_true_max_participations(std::uint64_t n, std::uint64_t min_sep,
                                                     std::optional<std::uint64_t> max_participations) {
    if (min_sep == 0) return fail(min_sep_error());
    return effective_k(n, min_sep, max_participations);
}

Result<double> max_participation_for_linear_fn(std::span<const double> x, std::uint64_t min_sep,
                                               std::optional<std::uint64_t> max_participations) {
    if (x.empty()) return 0.0;
    if (min_sep == 0) return fail(min_sep_error());
    KESTO_TRY(refuse_nan(x, "x"));
    const std::uint64_t k = effective_k(x.size(), min_sep, max_participations);
    if (k == 0) return 0.0;
    const double work = pattern_sum_work(x.size(), k) + reading_work(static_cast<double>(x.size()));
    KESTO_TRY(check_call_work(work, "max_participation_for_linear_fn",
                              "the length of x or max_participations"));
    return best_pattern_sum(x, min_sep, k);
}

Result<double> single_participation_sensitivity(std::span<const double> column_norms) {
    if (column_norms.empty()) return fail(PldError::invalid_parameter("column_norms must be non-empty"));
    // Every entry is tested, not only the maximum: a NaN or infinite norm beside
    // finite ones means the largest norm is unknown.
    double largest = -kInf;
    for (const double norm : column_norms) {
        if (!std::isfinite(norm)) return fail(PldError::invalid_parameter("column_norms contains non-finite values"));
        largest = std::max(largest, norm);
    }
    return largest;
}

Result<double> banded_sensitivity(std::span<const double> gram_diag, std::uint64_t min_sep,
                                  std::optional<std::uint64_t> max_participations) {
    if (gram_diag.empty()) return fail(PldError::invalid_parameter("gram_diag must be non-empty"));
    if (min_sep == 0) return fail(min_sep_error());
    KESTO_TRY(refuse_nan(gram_diag, "gram_diag"));
    const std::uint64_t k = effective_k(gram_diag.size(), min_sep, max_participations);
    const double work = pattern_sum_work(gram_diag.size(), k) + reading_work(static_cast<double>(gram_diag.size()));
    KESTO_TRY(check_call_work(work, "banded_sensitivity",
                              "the length of gram_diag or max_participations"));
    const double squared = k == 0 ? 0.0 : KESTO_TRY(best_pattern_sum(gram_diag, min_sep, k));
    if (squared < 0.0) return fail(PldError::numerical("Negative squared sensitivity encountered"));
    return std::sqrt(squared);
}

Result<double> general_sensitivity_upper_bound(std::span<const double> gram_matrix, std::uint64_t n,
                                               std::uint64_t min_sep,
                                               std::optional<std::uint64_t> max_participations) {
    if (n == 0) return fail(PldError::invalid_parameter("matrix dimension n must be > 0"));
    KESTO_TRY(check_gram_length(gram_matrix, n));
    if (min_sep == 0) return fail(min_sep_error());
    KESTO_TRY(refuse_nan(gram_matrix, "gram_matrix"));
    const std::uint64_t k = effective_k(n, min_sep, max_participations);
    // A pattern sum per row and one over the rows' results.
    const double side = static_cast<double>(n);
    KESTO_TRY(check_call_work((side + 1.0) * pattern_sum_work(n, k) + reading_work(side * side),
                              "general_sensitivity_upper_bound", "n or max_participations"));
    // Each row against its best pattern, then the best pattern of rows.
    std::vector<double> row_best(n);
    std::vector<double> row(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        const auto source = gram_matrix.subspan(i * n, n);
        std::transform(source.begin(), source.end(), row.begin(), [](double v) { return std::fabs(v); });
        row_best[i] = k == 0 ? 0.0 : KESTO_TRY(best_pattern_sum(row, min_sep, k));
        if (stop_requested()) return fail(PldError::interrupted());
    }
    const double total = k == 0 ? 0.0 : KESTO_TRY(best_pattern_sum(row_best, min_sep, k));
    if (total < 0.0) return fail(PldError::numerical("Negative squared sensitivity encountered"));
    return std::sqrt(total);
}

Result<double> fixed_epoch_sensitivity(std::span<const double> gram_matrix, std::uint64_t n, std::uint64_t epochs) {
    if (n == 0) return fail(PldError::invalid_parameter("matrix dimension n must be > 0"));
    if (epochs == 0) return fail(PldError::invalid_parameter("epochs must be > 0"));
    if (n % epochs != 0) {
        return fail(PldError::invalid_parameter("epochs " + std::to_string(epochs) + " must divide n " +
                                                std::to_string(n)));
    }
    KESTO_TRY(check_gram_length(gram_matrix, n));
    // A NaN pattern sum would be passed over, understating the sensitivity.
    KESTO_TRY(refuse_nan(gram_matrix, "gram_matrix"));
    const std::uint64_t steps_per_epoch = n / epochs;
    double best = 0.0;
    StopPoller poller;
    for (std::uint64_t offset = 0; offset < steps_per_epoch; ++offset) {
        if (poller.stopped(epochs * epochs)) return fail(PldError::interrupted());
        double sum = 0.0;
        for (std::uint64_t a = offset; a < n; a += steps_per_epoch) {
            for (std::uint64_t c = offset; c < n; c += steps_per_epoch) sum += std::fabs(gram_matrix[a * n + c]);
        }
        if (sum > best) best = sum;
    }
    return std::sqrt(best);
}

Result<double> blt_sensitivity_squared(std::span<const double> buf_decay, std::span<const double> output_scale,
                                       double n) {
    if (buf_decay.size() != output_scale.size()) {
        return fail(PldError::invalid_parameter("buf_decay and output_scale must have the same length"));
    }
    if (buf_decay.empty()) return 1.0;
    // Below one row (or NaN) the series below would be evaluated at a negative
    // or undefined length and could even turn negative.
    if (std::isnan(n) || (std::isfinite(n) && n < 1.0)) {
        return fail(PldError::invalid_parameter("n must be >= 1 or infinite, got " + format_f64(n)));
    }
    for (const double decay : buf_decay) {
        if (decay > 1.0) return kInf;
    }
    // Each pair of buffers costs one geometric sum.
    const double buffers = static_cast<double>(buf_decay.size());
    const double per_pair = std::isinf(n) ? blt_operations_per_infinite_pair : blt_operations_per_pair;
    KESTO_TRY(check_call_work(buffers * buffers * per_pair, "blt_sensitivity_squared", "the number of buffers"));
    const double terms = std::isinf(n) ? kInf : n - 1.0;
    const double tolerance = blt_tolerance(terms);
    double sum = 0.0;
    for (std::size_t j = 0; j < buf_decay.size(); ++j) {
        if (stop_requested()) return fail(PldError::interrupted());
        for (std::size_t q = 0; q < buf_decay.size(); ++q) {
            sum += geometric_sum(output_scale[q] * output_scale[j], buf_decay[q] * buf_decay[j], terms, tolerance);
        }
    }
    return 1.0 + sum;
}

Result<double> toeplitz_minsep_sensitivity_squared(std::span<const double> strategy_coef, std::uint64_t n,
                                                   std::uint64_t min_sep,
                                                   std::optional<std::uint64_t> max_participations) {
    if (n == 0) return fail(PldError::invalid_parameter("n must be > 0"));
    if (min_sep == 0) return fail(min_sep_error());
    for (const double c : strategy_coef) {
        if (c < 0.0) return fail(PldError::invalid_parameter("coef must be non-negative, found " + format_f64(c)));
    }
    for (std::size_t i = 1; i < strategy_coef.size(); ++i) {
        if (strategy_coef[i] > strategy_coef[i - 1]) {
            return fail(PldError::invalid_parameter("coef must be non-increasing, found increase at index " +
                                                    std::to_string(i)));
        }
    }
    KESTO_TRY(check_buffer_entries(static_cast<double>(n), "toeplitz_minsep_sensitivity_squared", "n"));
    const std::uint64_t k = effective_k(n, min_sep, max_participations);
    const std::uint64_t b = min_sep;
    // Rows at n and beyond never enter the result, so the column is kept to its
    // first n rows; the strided sums and windows of those rows are the same.
    std::vector<double> column(n, 0.0);
    std::copy_n(strategy_coef.begin(), std::min<std::uint64_t>(n, strategy_coef.size()), column.begin());
    // Strided running sums: column[t] = v[t] + v[t - b] + v[t - 2b] + ...
    for (std::uint64_t t = b; t < n; ++t) column[t] += column[t - b];
    // The last k strided terms ending at t, by subtraction. Descending, so that
    // column[t - w] still holds its running sum when it is read. k * b < n + b
    // cannot overflow.
    const std::uint64_t window = k * b;
    for (std::uint64_t t = n; t-- > window;) column[t] -= column[t - window];
    double total = -0.0;
    for (const double term : column) total += term * term;
    return total;
}

}  // namespace kesto
