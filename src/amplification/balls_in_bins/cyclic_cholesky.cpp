#include "amplification/balls_in_bins/cyclic_cholesky.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "amplification/monte_carlo/checks.hpp"
#include "base/format.hpp"
#include "base/saturating.hpp"
#include "base/interrupt.hpp"

namespace kesto {

namespace {

// The largest of 0.0 and the diagonal entries; a NaN entry never wins.
double max_diagonal(std::span<const double> gram, std::size_t b) {
    double max_diag = 0.0;
    for (std::size_t i = 0; i < b; ++i) {
        if (gram[i * b + i] > max_diag) max_diag = gram[i * b + i];
    }
    return max_diag;
}

// b * b may not fit 64 bits: print the square exactly.
std::string square_text(std::uint64_t b) { return decimal(static_cast<WideCount>(b) * b); }

}  // namespace

CyclicBandedCholesky::CyclicBandedCholesky(std::size_t b, std::size_t bandwidth)
    : band_((b - bandwidth) * (bandwidth + 1), 0.0),
      tail_(bandwidth * b, 0.0),
      b_(b),
      bandwidth_(bandwidth),
      num_band_rows_(b - bandwidth) {}

std::size_t CyclicBandedCholesky::detect_bandwidth(std::span<const double> gram, std::size_t b) {
    const double tol_band = 1e-6 * max_diagonal(gram, b);
    std::size_t bandwidth = 0;
    for (std::size_t i = 0; i < b; ++i) {
        for (std::size_t j = i + 1; j < b; ++j) {
            if (std::fabs(gram[i * b + j]) > tol_band) {
                const std::size_t d = j - i;
                bandwidth = std::max(bandwidth, std::min(d, b - d));
            }
        }
    }
    return bandwidth;
}

const double* CyclicBandedCholesky::row(std::size_t i) const {
    return i < num_band_rows_ ? band_.data() + i * (bandwidth_ + 1) : tail_.data() + (i - num_band_rows_) * b_;
}

double* CyclicBandedCholesky::row(std::size_t i) {
    return const_cast<double*>(static_cast<const CyclicBandedCholesky&>(*this).row(i));
}

double CyclicBandedCholesky::get(std::size_t i, std::size_t j) const {
    if (j > i || j < lo(i)) return 0.0;
    return row(i)[j - lo(i)];
}

double CyclicBandedCholesky::row_dot(std::size_t i, std::size_t j, std::size_t first, std::size_t last) const {
    const double* li = row(i) - lo(i);
    const double* lj = row(j) - lo(j);
    double s = 0.0;
    for (std::size_t k = first; k < last; ++k) s += li[k] * lj[k];
    return s;
}

Result<CyclicBandedCholesky> CyclicBandedCholesky::compute(std::span<const double> gram, std::size_t b) {
    if (b == 0) return fail(PldError::invalid_parameter("b must be >= 1"));
    const std::size_t bandwidth = std::min(detect_bandwidth(gram, b), b - 1);
    const double max_diag = max_diagonal(gram, b);
    CyclicBandedCholesky factor(b, bandwidth);

    // Row-oriented Cholesky over the profile. A pivot that is zero (or slightly
    // negative within rounding, or NaN) leaves a zero column: that is how a
    // rank-deficient positive semi-definite matrix factors.
    const double pivot_floor = -1e-12 * std::max(max_diag, 1.0);
    for (std::size_t i = 0; i < b; ++i) {
        if (stop_requested()) return fail(PldError::interrupted());
        const std::size_t lo_i = factor.lo(i);
        for (std::size_t j = lo_i; j <= i; ++j) {
            const double s = factor.row_dot(i, j, std::max(lo_i, factor.lo(j)), j);
            if (j == i) {
                const double d = gram[i * b + i] - s;
                if (d < pivot_floor) {
                    return fail(PldError::numerical(
                        "Gram matrix is not positive semi-definite: pivot " + format_f64(d) + " at row " +
                        std::to_string(i) + " (b=" + std::to_string(b) + ", cyclic bandwidth=" +
                        std::to_string(bandwidth) + ", max_diag=" + format_f64(max_diag) +
                        "). Refusing to regularise \u2014 the sampled covariance would not be the Gram matrix."));
                }
                factor.row(i)[i - lo_i] = d > 0.0 ? std::sqrt(d) : 0.0;
            } else {
                const double pivot = factor.get(j, j);
                if (pivot > 0.0) factor.row(i)[j - lo_i] = (gram[i * b + j] - s) / pivot;
            }
        }
    }
    return factor;
}

double CyclicBandedCholesky::max_residual(std::span<const double> gram) const {
    double r = 0.0;
    for (std::size_t i = 0; i < b_; ++i) {
        if (stop_requested()) break;  // the caller reports the stop
        for (std::size_t j = 0; j <= i; ++j) {
            const std::size_t first = std::max(lo(i), lo(j));
            const double product = first <= j ? row_dot(i, j, first, j + 1) : 0.0;
            const double difference = std::fabs(product - gram[i * b_ + j]);
            if (difference > r) r = difference;
        }
    }
    return r;
}

void CyclicBandedCholesky::sample_gaussian(const double* z, const double* mean, double scale, double* out) const {
    // Four rows at a time: each row's sum still runs over its own columns in
    // increasing order (so the result is that of one row after the other), but
    // the columns the four rows share are added in one loop, four independent
    // sums that the processor overlaps instead of waiting on one addition chain.
    constexpr std::size_t kRows = 4;
    std::size_t i = 0;
    for (; i + kRows <= b_; i += kRows) {
        std::array<double, kRows> s{};
        std::array<const double*, kRows> l{};  // l[r][k] = L[i + r][k]
        std::size_t shared_first = 0;
        for (std::size_t r = 0; r < kRows; ++r) {
            l[r] = row(i + r) - lo(i + r);
            shared_first = std::max(shared_first, lo(i + r));
        }
        // Every row of the group covers columns shared_first..i (none when a
        // narrow band starts past i); before them each row has its own start,
        // after them row r continues to its diagonal i + r.
        shared_first = std::min(shared_first, i + 1);
        for (std::size_t r = 0; r < kRows; ++r) {
            for (std::size_t k = lo(i + r); k < shared_first; ++k) s[r] += l[r][k] * z[k];
        }
        for (std::size_t k = shared_first; k <= i; ++k) {
            s[0] += l[0][k] * z[k];
            s[1] += l[1][k] * z[k];
            s[2] += l[2][k] * z[k];
            s[3] += l[3][k] * z[k];
        }
        for (std::size_t r = 1; r < kRows; ++r) {
            for (std::size_t k = std::max(i + 1, lo(i + r)); k <= i + r; ++k) s[r] += l[r][k] * z[k];
        }
        for (std::size_t r = 0; r < kRows; ++r) out[i + r] = s[r] * scale + mean[i + r];
    }
    for (; i < b_; ++i) {
        const std::size_t first = lo(i);
        const double* li = row(i);
        double s = 0.0;
        for (std::size_t k = first; k <= i; ++k) s += li[k - first] * z[k];
        out[i] = s * scale + mean[i];
    }
}

Status check_gram_size(std::span<const double> gram, std::uint64_t b) {
    if (static_cast<WideCount>(gram.size()) == static_cast<WideCount>(b) * b) return {};
    return fail(PldError::invalid_parameter("Gram matrix size " + std::to_string(gram.size()) +
                                            " doesn't match num_bins\u00b2=" + square_text(b)));
}

Result<CyclicBandedCholesky> validate_and_factor(std::span<const double> gram, std::uint64_t b,
                                                 std::optional<double> sigma) {
    KESTO_TRY(check_gram_size(gram, b));
    if (sigma) KESTO_TRY(check_sigma(*sigma));
    auto factor = CyclicBandedCholesky::compute(gram, b);
    if (!factor) return factor;
    const double tol_res = 1e-8 * std::max(max_diagonal(gram, b), 1.0);
    const double r = factor->max_residual(gram);
    if (stop_requested()) return fail(PldError::interrupted());
    if (r > tol_res) {
        return fail(PldError::numerical("Cholesky does not reproduce the Gram matrix: max|G - LL\u1d40| = " +
                                        format_f64(r) + " (tolerance " + format_f64(tol_res) +
                                        ", b=" + std::to_string(b) + "). The sampled covariance would not be G."));
    }
    return factor;
}

}  // namespace kesto
