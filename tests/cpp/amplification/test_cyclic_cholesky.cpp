// The cyclic banded Cholesky factor of balls-in-bins Gram matrices.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "amplification/balls_in_bins/cyclic_cholesky.hpp"

namespace kesto {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Matrix = std::vector<double>;  // b x b, row-major

// Sets the diagonal and both cyclic neighbours (i, i+1 mod b), including the corner pair (b-1, 0).
// For b = 2 both neighbour writes hit the same pair; for b = 1 they overwrite the diagonal.
Matrix cyclic_tridiagonal(std::size_t b, double diagonal, double neighbour) {
    Matrix g(b * b, 0.0);
    for (std::size_t i = 0; i < b; ++i) {
        g[i * b + i] = diagonal;
        g[i * b + (i + 1) % b] = neighbour;
        g[((i + 1) % b) * b + i] = neighbour;
    }
    return g;
}

// A dense symmetric positive definite matrix: A A^T + I for a fixed A.
Matrix dense_spd(std::size_t b) {
    Matrix a(b * b);
    for (std::size_t i = 0; i < b * b; ++i) a[i] = std::sin(1.0 + 3.0 * static_cast<double>(i));
    Matrix g(b * b, 0.0);
    for (std::size_t i = 0; i < b; ++i) {
        for (std::size_t j = 0; j < b; ++j) {
            for (std::size_t k = 0; k < b; ++k) g[i * b + j] += a[i * b + k] * a[j * b + k];
        }
        g[i * b + i] += 1.0;
    }
    return g;
}

// Textbook dense Cholesky of a positive definite matrix, the reference factor.
Matrix dense_cholesky(const Matrix& g, std::size_t b) {
    Matrix l(b * b, 0.0);
    // Column by column, each diagonal is the square root of what the earlier columns leave, and
    // entries below it divide by it. A zero or negative pivot would give NaN or a division by
    // zero, so only positive definite inputs are passed here.
    for (std::size_t j = 0; j < b; ++j) {
        double d = g[j * b + j];
        for (std::size_t k = 0; k < j; ++k) d -= l[j * b + k] * l[j * b + k];
        l[j * b + j] = std::sqrt(d);
        for (std::size_t i = j + 1; i < b; ++i) {
            double s = g[i * b + j];
            for (std::size_t k = 0; k < j; ++k) s -= l[i * b + k] * l[j * b + k];
            l[i * b + j] = s / l[j * b + j];
        }
    }
    return l;
}

// Unexpected success becomes "success", so a comparison with an expected message fails readably.
std::string message_of(const Result<CyclicBandedCholesky>& result) {
    return result ? std::string("success") : result.error().message();
}

TEST(CyclicBandedCholesky, MatchesTheDenseFactorOnBandedAndDenseMatrices) {
    struct Case { const char* name; Matrix gram; std::size_t b; std::size_t bandwidth; };
    // Expected bandwidths are the largest cyclic distance of a nonzero off-diagonal entry. That is
    // 1 for the tridiagonal cases and floor(b/2) for dense ones, which is 3 for both 6 and 7 bins.
    const std::vector<Case> cases = {
        {"one bin", {4.0}, 1, 0},
        {"diagonal", {4, 0, 0, 0, 9, 0, 0, 0, 2.25}, 3, 0},
        {"cyclic tridiagonal", cyclic_tridiagonal(8, 2.0, 0.6), 8, 1},
        {"tridiagonal of two", cyclic_tridiagonal(2, 2.0, 0.6), 2, 1},
        {"dense odd", dense_spd(7), 7, 3},
        {"dense even", dense_spd(6), 6, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CyclicBandedCholesky::detect_bandwidth(c.gram, c.b), c.bandwidth);
        const auto factor = validate_and_factor(c.gram, c.b, 1.0);
        ASSERT_TRUE(factor) << factor.error().message();
        EXPECT_EQ(factor->bandwidth(), c.bandwidth);
        // For the 8-bin cyclic tridiagonal case this is 8 - 1 = 7 band rows.
        EXPECT_EQ(factor->num_band_rows(), c.b - c.bandwidth);
        const Matrix reference = dense_cholesky(c.gram, c.b);
        for (std::size_t i = 0; i < c.b; ++i) {
            for (std::size_t j = 0; j < c.b; ++j) {
                // Compared entry by entry with the dense factor, including the zeros above the
                // diagonal and outside the band.
                EXPECT_NEAR(factor->get(i, j), reference[i * c.b + j], 1e-12) << i << "," << j;
            }
        }
        EXPECT_LT(factor->max_residual(c.gram), 1e-12);
    }
    // The last row of a cyclic tridiagonal factor is dense: it carries the corner G[0][b-1].
    const auto tri = validate_and_factor(cyclic_tridiagonal(8, 2.0, 0.6), 8, std::nullopt);
    EXPECT_EQ(tri->lo(7), 0u);
    EXPECT_GT(std::fabs(tri->get(7, 0)), 0.1);
    // Row 5 of a bandwidth-1 factor starts at column 5 - 1 = 4, and get returns 0 left of it.
    EXPECT_EQ(tri->lo(5), 4u);
    EXPECT_EQ(tri->get(5, 0), 0.0);
}

TEST(CyclicBandedCholesky, SamplesHaveTheGramMatrixAsCovariance) {
    // out = L z is linear in z, so the outer products of the outputs for the
    // unit vectors z = e_k add up to L L^T, which must be G.
    for (const std::size_t b : {std::size_t{5}, std::size_t{9}}) {
        const Matrix gram = b == 5 ? dense_spd(5) : cyclic_tridiagonal(9, 1.5, -0.4);
        const auto factor = validate_and_factor(gram, b, 1.0);
        ASSERT_TRUE(factor);
        Matrix covariance(b * b, 0.0);
        const std::vector<double> mean(b, 0.25);
        for (std::size_t k = 0; k < b; ++k) {
            std::vector<double> z(b, 0.0);
            z[k] = 1.0;
            std::vector<double> out(b);
            // The scale 2.0 multiplies L z before the mean is added. Subtracting the 0.25 mean and
            // summing outer products over the unit vectors therefore gives 2^2 L L^T = 4 G.
            factor->sample_gaussian(z.data(), mean.data(), 2.0, out.data());
            for (std::size_t i = 0; i < b; ++i) {
                for (std::size_t j = 0; j < b; ++j) covariance[i * b + j] += (out[i] - 0.25) * (out[j] - 0.25);
            }
        }
        for (std::size_t i = 0; i < b * b; ++i) EXPECT_NEAR(covariance[i], 4.0 * gram[i], 1e-12) << "entry " << i;
    }
}

TEST(CyclicBandedCholesky, SamplesSumEachRowInIncreasingColumnOrder) {
    // The sampler works on several rows at once; every output must still be
    // exactly the row's sum taken column by column from lo(i) to i.
    struct Case { Matrix gram; std::size_t b; };
    std::vector<Case> cases;
    // Sizes from 1 to 13, odd and even, each with a diagonal and a dense matrix, plus a cyclic
    // tridiagonal one from 3 bins up.
    for (const std::size_t b : {1, 3, 4, 7, 9, 13}) {
        Matrix diagonal(b * b, 0.0);
        for (std::size_t i = 0; i < b; ++i) diagonal[i * b + i] = 1.0 + static_cast<double>(i);
        cases.push_back({diagonal, b});
        cases.push_back({dense_spd(b), b});
        // Below 3 bins the cyclic neighbour writes coincide or land on the diagonal, so
        // tridiagonal cases start at 3.
        if (b >= 3) cases.push_back({cyclic_tridiagonal(b, 2.0, 0.7), b});
    }
    Matrix two_wide = cyclic_tridiagonal(12, 3.0, 0.5);
    // An entry at cyclic distance 2 widens the band from 1 to 2.
    two_wide[0 * 12 + 2] = two_wide[2 * 12 + 0] = 0.3;  // cyclic bandwidth 2
    cases.push_back({two_wide, 12});
    for (const Case& c : cases) {
        const auto factor = validate_and_factor(c.gram, c.b, 1.0);
        ASSERT_TRUE(factor) << factor.error().message();
        std::vector<double> z(c.b);
        std::vector<double> mean(c.b);
        for (std::size_t i = 0; i < c.b; ++i) {
            z[i] = std::sin(0.7 * static_cast<double>(i) + 0.1);
            mean[i] = std::cos(static_cast<double>(i));
        }
        std::vector<double> out(c.b);
        factor->sample_gaussian(z.data(), mean.data(), 1.3, out.data());
        for (std::size_t i = 0; i < c.b; ++i) {
            double s = 0.0;
            for (std::size_t k = factor->lo(i); k <= i; ++k) s += factor->get(i, k) * z[k];
            // EXPECT_EQ, not NEAR: the reference sums in increasing column order, and any other
            // order could round differently.
            EXPECT_EQ(out[i], s * 1.3 + mean[i]) << "b " << c.b << " bandwidth " << factor->bandwidth() << " row " << i;
        }
    }
}

TEST(CyclicBandedCholesky, SemiDefiniteMatricesFactorWithZeroColumns) {
    struct Case { const char* name; Matrix gram; std::size_t b; };
    const std::vector<Case> cases = {
        {"all ones", Matrix(25, 1.0), 5},
        {"all zero", Matrix(16, 0.0), 4},
        {"zero bin", {0.0}, 1},
        {"rounding below zero", {-1e-13}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto factor = validate_and_factor(c.gram, c.b, 1.0);
        ASSERT_TRUE(factor) << factor.error().message();
        for (std::size_t i = 0; i < c.b; ++i) {
            for (std::size_t j = 0; j <= i; ++j) {
                // The all-ones matrix has rank one, so its factor is a column of ones followed by
                // zero columns. The other three factor to all zeros, the -1e-13 pivot included.
                const double expected = c.name == std::string("all ones") && j == 0 ? 1.0 : 0.0;
                EXPECT_EQ(factor->get(i, j), expected) << i << "," << j;
            }
        }
    }
    // With no positive diagonal entry the detection tolerance is 0: any
    // off-diagonal entry counts towards the bandwidth.
    EXPECT_EQ(CyclicBandedCholesky::detect_bandwidth(Matrix{0, 0, 1e-300, 0, 0, 0, 1e-300, 0, 0}, 3), 1u);
    // Against a unit diagonal, 9e-7 falls below the detection tolerance and leaves the bandwidth
    // at 0.
    EXPECT_EQ(CyclicBandedCholesky::detect_bandwidth(Matrix{1, 0, 9e-7, 0, 1, 0, 9e-7, 0, 1}, 3), 0u);
    // NaN off-diagonal entries fail every comparison and leave the bandwidth at 0.
    EXPECT_EQ(CyclicBandedCholesky::detect_bandwidth(Matrix{1, kNaN, kNaN, 1}, 2), 0u);
}

TEST(ValidateAndFactor, FailuresInTheirOrderWithTheirMessages) {
    Matrix hidden = cyclic_tridiagonal(8, 1.0, 0.25);
    hidden[1 * 8 + 4] = hidden[4 * 8 + 1] = 1e-7;  // below the detection tolerance, above the residual one
    struct Case { const char* name; Matrix gram; std::uint64_t b; std::optional<double> sigma; std::string message; };
    // The order is Gram size, then sigma, then bin count, then the pivot check, then the residual
    // check. 2^40 squared is printed exactly as 2^80, beyond 64 bits. A -1e-11 pivot is refused
    // where -1e-13 was accepted above. The indefinite pivot is 1 - 2·2/1 = -3.
    const std::vector<Case> cases = {
        {"length before sigma", Matrix(5, 1.0), 2, -1.0,
         "Invalid parameter: Gram matrix size 5 doesn't match num_bins\u00b2=4"},
        {"huge b", Matrix(1, 1.0), std::uint64_t{1} << 40, 1.0,
         "Invalid parameter: Gram matrix size 1 doesn't match num_bins\u00b2=1208925819614629174706176"},
        {"sigma before b", Matrix{}, 0, -1.0, "Invalid parameter: sigma must be > 0, got -1"},
        {"zero sigma", Matrix{1.0}, 1, 0.0, "Invalid parameter: sigma must be > 0, got 0"},
        {"NaN sigma", Matrix{1.0}, 1, kNaN, "Invalid parameter: sigma must be > 0, got NaN"},
        {"no bins", Matrix{}, 0, 1.0, "Invalid parameter: b must be >= 1"},
        {"no bins without sigma", Matrix{}, 0, std::nullopt, "Invalid parameter: b must be >= 1"},
        {"negative bin", Matrix{-0.00000000001}, 1, std::nullopt,
         "Numerical error: Gram matrix is not positive semi-definite: pivot -0.00000000001 at row 0 (b=1, "
         "cyclic bandwidth=0, max_diag=0). Refusing to regularise \u2014 the sampled covariance would not be "
         "the Gram matrix."},
        {"indefinite", Matrix{1, 2, 2, 1}, 2, 1.0,
         "Numerical error: Gram matrix is not positive semi-definite: pivot -3 at row 1 (b=2, cyclic "
         "bandwidth=1, max_diag=1). Refusing to regularise \u2014 the sampled covariance would not be the Gram "
         "matrix."},
        {"hidden out-of-band entry", hidden, 8, 1.0,
         "Numerical error: Cholesky does not reproduce the Gram matrix: max|G - LL\u1d40| = 0.0000001 (tolerance "
         "0.00000001, b=8). The sampled covariance would not be G."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(message_of(validate_and_factor(c.gram, c.b, c.sigma)), c.message) << c.name;
    }
    // Detection still reports bandwidth 1 for the hidden matrix, since its 1e-7 entry at cyclic
    // distance 3 is ignored. Only the residual check, 1e-7 against a 1e-8 tolerance, catches the
    // dropped entry.
    EXPECT_EQ(CyclicBandedCholesky::detect_bandwidth(hidden, 8), 1u);
}

}  // namespace
}  // namespace kesto
