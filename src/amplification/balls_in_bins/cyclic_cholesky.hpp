#pragma once
// The Cholesky factor L (L L^T = G) of a cyclically banded Gram matrix, stored
// in space proportional to b times the cyclic bandwidth, and the Gaussian
// sampler built on it. A matrix that cannot be factored exactly is refused:
// no regularisation is ever applied, since the sampled covariance must be G.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace kesto {

class CyclicBandedCholesky {
public:
    // Detects the cyclic bandwidth of `gram` (b x b, row-major) and factors its
    // lower triangle restricted to the factor's profile.
    static Result<CyclicBandedCholesky> compute(std::span<const double> gram, std::size_t b);

    // The largest cyclic distance min(|i - j|, b - |i - j|) of an upper-triangle
    // entry above 1e-6 times the largest diagonal entry (0 when none is).
    static std::size_t detect_bandwidth(std::span<const double> gram, std::size_t b);

    std::size_t dimension() const { return b_; }
    std::size_t bandwidth() const { return bandwidth_; }
    std::size_t num_band_rows() const { return num_band_rows_; }

    // First stored column of row i: i - bandwidth (at least 0) for a band row,
    // 0 for one of the last `bandwidth` rows, which the wrap-around fills in.
    std::size_t lo(std::size_t i) const { return i < num_band_rows_ ? (i > bandwidth_ ? i - bandwidth_ : 0) : 0; }

    // L[i][j]: 0 outside the profile lo(i) <= j <= i.
    double get(std::size_t i, std::size_t j) const;

    // max |(L L^T)[i][j] - G[i][j]| over the lower triangle, NaN differences ignored
    // (over the rows reached before a stop request of the running call).
    double max_residual(std::span<const double> gram) const;

    // out[i] = (sum over k = lo(i)..i of L[i][k] z[k], k ascending) * scale + mean[i]:
    // normal with mean `mean` and covariance scale^2 G when z is standard normal.
    void sample_gaussian(const double* z, const double* mean, double scale, double* out) const;

private:
    CyclicBandedCholesky(std::size_t b, std::size_t bandwidth);

    // Row i from column lo(i) on: entry (i, j) is row(i)[j - lo(i)].
    const double* row(std::size_t i) const;
    double* row(std::size_t i);
    // sum over k = first..last-1 of L[i][k] L[j][k], k ascending, from 0.0.
    double row_dot(std::size_t i, std::size_t j, std::size_t first, std::size_t last) const;

    std::vector<double> band_;  // rows 0..num_band_rows-1, bandwidth + 1 entries each
    std::vector<double> tail_;  // the last `bandwidth` rows, b entries each
    std::size_t b_;
    std::size_t bandwidth_;
    std::size_t num_band_rows_;
};

// InvalidParameter "Gram matrix size {} doesn't match num_bins²={}" unless gram has b * b entries.
Status check_gram_size(std::span<const double> gram, std::uint64_t b);

// Checks the Gram matrix length (b * b) and sigma (> 0, when given), factors,
// and verifies that L L^T reproduces every lower-triangle entry of G to within
// 1e-8 * max(largest diagonal entry, 1). Factoring and verifying poll for a
// stop request row by row (PldError::interrupted()).
Result<CyclicBandedCholesky> validate_and_factor(std::span<const double> gram, std::uint64_t b,
                                                 std::optional<double> sigma);

}  // namespace kesto
