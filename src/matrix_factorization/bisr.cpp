/*
 * Validates BISR inverse coefficients, builds the strategy's first column by forward substitution,
 * accumulates optimizer momentum into it, and bounds the squared sensitivity under min-separation
 * participation. The column builder checks the entry count and work before allocating, and polls
 * for stop requests. One participation takes the exact squared column norm. Two or more go through
 * the Toeplitz bound of the column's non-increasing absolute majorant, or, for the
 * column-normalized strategy, of each entry divided by its prefix norm, capped at k squared. The
 * inner-product helpers serve the Gram-matrix builders.
 */
#include "matrix_factorization/bisr.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/format.hpp"
#include "matrix_factorization/sensitivity.hpp"
#include "base/work_limit.hpp"
#include "matrix_factorization/work_limits.hpp"
#include "base/interrupt.hpp"

namespace kesto {

namespace bisr {

Status validate_coefficients(std::span<const double> coefficients) {
    // A span with fewer than two coefficients is refused, and the message reports its length.
    if (coefficients.size() < 2) {
        return fail(PldError::invalid_parameter("BISR bandwidth must be >= 2 (coefficients length), got " +
                                                std::to_string(coefficients.size())));
    }
    for (std::size_t i = 0; i < coefficients.size(); ++i) {
        if (!std::isfinite(coefficients[i])) {
            return fail(PldError::invalid_parameter("BISR coefficients must be finite, found " +
                                                    format_f64(coefficients[i]) + " at index " + std::to_string(i)));
        }
    }
    // c~_0 divides every step of the forward substitution, so its magnitude, of either sign, must
    // reach 1e-30.
    if (std::fabs(coefficients[0]) < 1e-30) {
        return fail(PldError::invalid_parameter("c̃_0 (first coefficient) must have magnitude >= 1e-30"));
    }
    return {};
}

Status validate_common(std::span<const double> coefficients, std::uint64_t n, std::uint64_t min_sep,
                       double momentum) {
    if (auto ok = validate_coefficients(coefficients); !ok) return ok;
    if (n == 0) return fail(PldError::invalid_parameter("n_steps must be >= 1"));
    if (min_sep == 0) return fail(PldError::invalid_parameter("min_sep must be >= 1"));
    // Written as a negated conjunction so a NaN momentum fails too.
    if (!(momentum >= 0.0 && momentum < 1.0)) {
        return fail(PldError::invalid_parameter("momentum must be in [0, 1), got " + format_f64(momentum)));
    }
    return {};
}

}  // namespace bisr

Result<std::vector<double>> bisr_column_zero(std::span<const double> coefficients, std::uint64_t n) {
    const std::size_t bandwidth = coefficients.size();
    std::vector<double> column(n);
    // Requires n >= 1. With coefficients (1, -0.5), the column comes out as 1, 0.5, 0.25, ...,
    // each entry half the one before.
    column[0] = 1.0 / coefficients[0];
    StopPoller poller;
    // Forward substitution of C^{-1} s = e_0 down the band.
    for (std::size_t i = 1; i < n; ++i) {
        double acc = 0.0;
        // Row i sees at most bandwidth - 1 earlier entries, and fewer in the first rows.
        const std::size_t terms = std::min(i, bandwidth - 1);
        if (poller.stopped(terms + 1)) return fail(PldError::interrupted());
        for (std::size_t j = 0; j < terms; ++j) acc += coefficients[j + 1] * column[i - 1 - j];
        column[i] = -acc / coefficients[0];
    }
    return column;
}

Result<std::vector<double>> bisr_effective_column_zero(std::span<const double> coefficients, std::uint64_t n,
                                                       double momentum) {
    const double rows = static_cast<double>(n);
    // The entry count is checked before the vector of n doubles is allocated.
    KESTO_TRY(check_buffer_entries(rows, "the BISR strategy column", "n_steps"));
    const double band = std::min(rows, static_cast<double>(coefficients.size() - 1));
    // The work is charged per row plus per band term, matching the inner loop of bisr_column_zero.
    KESTO_TRY(check_call_work(rows * (bisr_column_operations_per_row + band * bisr_column_operations_per_term),
                              "the BISR strategy column", "n_steps or the bandwidth"));
    std::vector<double> column = KESTO_TRY(bisr_column_zero(coefficients, n));
    double previous = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // With momentum 0.5, s = (1, 0.5, 0.25) becomes m = (1, 1.0, 0.75).
        column[i] = previous * momentum + column[i];
        // Accumulation can overflow even when s is finite, so each entry is checked before it
        // feeds the next.
        if (!std::isfinite(column[i])) {
            return fail(PldError::numerical("BISR forward recurrence produced a non-finite value at index " +
                                            std::to_string(i)));
        }
        previous = column[i];
    }
    return column;
}

namespace {

// The sum over the rows below n that columns a and c share of term(m[t + d] * m[t]).
template <class Term>
double column_product_sum(std::span<const double> m, std::uint64_t a, std::uint64_t c, std::uint64_t n,
                          Term term) {
    // Column a holds m[r - a] at row r. Two columns overlap on the rows from max(a, c) to n - 1,
    // offset by d. Thus a = 2, c = 5 and n = 10 sum m[t + 3] * m[t] for t = 0..4. Both a and c
    // must be below n.
    const std::uint64_t d = a > c ? a - c : c - a;
    const std::uint64_t rows = n - std::max(a, c);
    double sum = 0.0;
    for (std::uint64_t t = 0; t < rows; ++t) sum += term(m[t + d] * m[t]);
    return sum;
}

}  // namespace

double bisr_column_inner_product_momentum(std::span<const double> m, std::uint64_t a, std::uint64_t c,
                                          std::uint64_t n) {
    return column_product_sum(m, a, c, n, [](double product) { return product; });
}

double bisr_abs_column_inner_product_momentum(std::span<const double> m, std::uint64_t a, std::uint64_t c,
                                              std::uint64_t n) {
    return column_product_sum(m, a, c, n, [](double product) { return std::fabs(product); });
}

std::vector<double> absolute_nonincreasing_majorant(std::span<const double> values) {
    std::vector<double> majorant(values.size());
    // fmax skips a NaN operand.
    double running = 0.0;
    // Runs from the back, so each entry sees the maximum of everything after it. An empty input
    // returns an empty vector.
    for (std::size_t i = values.size(); i-- > 0;) {
        // For (0.5, -2, 1) the running maxima are 1, 2, 2, giving (2, 2, 1).
        running = std::fmax(std::fabs(values[i]), running);
        majorant[i] = running;
    }
    return majorant;
}

Result<double> toeplitz_majorant_sensitivity_squared(std::span<const double> column, std::uint64_t n,
                                                     std::uint64_t min_sep, std::uint64_t k) {
    // |C| is entrywise below the Toeplitz matrix of the majorant, whose worst
    // pattern is the earliest one.
    const std::vector<double> majorant = absolute_nonincreasing_majorant(column);
    auto bound = toeplitz_minsep_sensitivity_squared(majorant, n, min_sep, k);
    if (!bound) return bound;
    // Finite inputs can still sum past the double range.
    if (!std::isfinite(*bound)) return fail(PldError::numerical("BISR sensitivity bound is non-finite"));
    return bound;
}

Result<std::vector<double>> try_bisr_column_zero(std::span<const double> coefficients, std::uint64_t n) {
    // A min_sep of 1 and momentum 0 always pass, so only the coefficients and n are really
    // checked.
    KESTO_TRY(bisr::validate_common(coefficients, n, 1, 0.0));
    return bisr_effective_column_zero(coefficients, n, 0.0);
}

Result<double> bisr_sensitivity_squared(std::span<const double> coefficients, std::uint64_t n_steps,
                                        std::uint64_t min_sep, std::optional<std::uint64_t> max_participations,
                                        double momentum) {
    KESTO_TRY(bisr::validate_common(coefficients, n_steps, min_sep, momentum));
    const std::uint64_t k = effective_k(n_steps, min_sep, max_participations);
    // No participation means no contribution, so the bound is zero without building a column.
    if (k == 0) return 0.0;
    auto column = KESTO_TRY(bisr_effective_column_zero(coefficients, n_steps, momentum));
    if (k == 1) {
        // The squared norm of column 0: exact for a single participation.
        double squared = -0.0;
        for (const double entry : column) squared += entry * entry;
        // The squares can overflow even though every entry is finite.
        if (!std::isfinite(squared)) {
            return fail(PldError::numerical("BISR single-participation sensitivity is non-finite"));
        }
        return squared;
    }
    // Two or more participations fall back to the majorant bound, which is exact only for a
    // non-negative, non-increasing m.
    return toeplitz_majorant_sensitivity_squared(column, n_steps, min_sep, k);
}

Result<double> bisr_normalized_sensitivity_squared(std::span<const double> coefficients, std::uint64_t n_steps,
                                                   std::uint64_t min_sep,
                                                   std::optional<std::uint64_t> max_participations,
                                                   double momentum) {
    KESTO_TRY(bisr::validate_common(coefficients, n_steps, min_sep, momentum));
    const std::uint64_t k = effective_k(n_steps, min_sep, max_participations);
    if (k == 0) return 0.0;
    auto column = KESTO_TRY(bisr_effective_column_zero(coefficients, n_steps, momentum));
    if (k == 1) return 1.0;  // every normalized column has norm 1
    // Column j has norm r_{n-1-j} >= r_t for each of its row offsets t, so the
    // normalized matrix is entrywise below the Toeplitz matrix of q_t = |m_t| / r_t.
    std::vector<double> scaled(n_steps);
    double prefix_norm = 0.0;
    for (std::size_t i = 0; i < n_steps; ++i) {
        const double entry = column[i];
        // hypot gives the prefix norm r_i without squaring entries that could overflow.
        prefix_norm = std::hypot(prefix_norm, entry);
        // A zero prefix norm would make the ratio below a division by zero.
        if (prefix_norm == 0.0 || !std::isfinite(prefix_norm)) {
            return fail(PldError::numerical("BISR normalized prefix norm is invalid at index " + std::to_string(i)));
        }
        // Each ratio lies in [0, 1]. m = (1, 1, 0.75) gives r = (1, 1.414, 1.601) and q = (1,
        // 0.707, 0.468).
        scaled[i] = std::fabs(entry) / prefix_norm;
    }
    auto bound = toeplitz_majorant_sensitivity_squared(scaled, n_steps, min_sep, k);
    if (!bound) return bound;
    // k unit-norm columns cannot sum to a norm above k.
    const double k_real = static_cast<double>(k);
    // With k = 3, any bound above 9 is replaced by 9.
    const double capped = std::min(*bound, k_real * k_real);
    if (!std::isfinite(capped)) return fail(PldError::numerical("BISR normalized sensitivity bound is non-finite"));
    return capped;
}

}  // namespace kesto
