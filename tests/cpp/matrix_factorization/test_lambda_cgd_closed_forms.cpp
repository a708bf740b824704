// Closed forms of the lambda-CGD strategy against direct summation.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "matrix_factorization/lambda_cgd.hpp"

namespace kesto::lambda_cgd {
namespace {

TEST(Powi, MultipliesInBinaryOrderFromTheLowestBit) {
    const double x = 1.1;
    const double x2 = x * x;
    const double x4 = x2 * x2;
    const double x8 = x4 * x4;
    struct Case {
        std::int32_t e;
        double expected;
    };
    for (const Case& c : {Case{0, 1.0}, Case{1, x}, Case{2, x2}, Case{3, x * x2}, Case{5, x * x4},
                          Case{6, x2 * x4}, Case{13, (x * x4) * x8}, Case{-3, 1.0 / (x * x2)}}) {
        EXPECT_EQ(powi(x, c.e), c.expected) << "e = " << c.e;
    }
    // The most negative exponent has a magnitude too.
    EXPECT_EQ(powi(1.0, std::numeric_limits<std::int32_t>::min()), 1.0);
    EXPECT_EQ(powi(2.0, std::numeric_limits<std::int32_t>::min()), 0.0);
}

TEST(GeomSum, TakesEachBranch) {
    EXPECT_EQ(geom_sum(0.5, 0), 0.0);
    EXPECT_EQ(geom_sum(1.0 - 1e-16, 7), 7.0);                 // |x - 1| < 1e-15: L
    EXPECT_EQ(geom_sum(0.5, 200), 1.0 / (1.0 - 0.5));        // x^L below 1e-30: the infinite sum
    EXPECT_EQ(geom_sum(0.5, 3), (1.0 - 0.125) / (1.0 - 0.5));
    EXPECT_EQ(geom_sum(-0.5, 3), (1.0 - -0.125) / (1.0 + 0.5));
}

// Sum over the rows below n shared by columns i <= j of m[u + d] * m[u], with m built term by term.
double direct_inner_product(std::uint64_t n, std::uint64_t i, std::uint64_t j, double lambda, double beta) {
    std::vector<double> m(n);
    for (std::uint64_t u = 0; u < n; ++u) {
        double sum = 0.0;
        for (std::uint64_t v = 0; v <= u; ++v) sum += std::pow(beta, double(u - v)) * std::pow(lambda, double(v));
        m[u] = sum;
    }
    double total = 0.0;
    for (std::uint64_t u = 0; u + j < n; ++u) total += m[u + (j - i)] * m[u];
    return total;
}

TEST(ColumnInnerProductMomentum, MatchesDirectSummationOnLongColumns) {
    struct Case {
        double lambda, beta;
    };
    const std::uint64_t n = 240;
    for (const Case& c : {Case{0.0, 0.0}, Case{0.9, 0.0}, Case{0.0, 0.95}, Case{0.7, 0.4}, Case{0.3, 0.9},
                          Case{0.9, 0.9}, Case{0.99, 0.99 + 5e-11}}) {
        for (const auto& [i, j] : {std::pair<std::uint64_t, std::uint64_t>{0, 0}, {0, 1}, {3, 40}, {100, 239},
                                  {239, 239}, {10, 200}}) {
            const double expected = direct_inner_product(n, i, j, c.lambda, c.beta);
            const double actual = column_inner_product_momentum(n, i, j, c.lambda, c.beta);
            EXPECT_NEAR(actual, expected, 1e-11 * std::max(1.0, std::fabs(expected)))
                << "lambda = " << c.lambda << ", beta = " << c.beta << ", i = " << i << ", j = " << j;
        }
    }
}

// The same sum with m from its recurrence m[u + 1] = beta m[u] + lambda^(u + 1) in
// long double: non-negative terms only, so no cancellation whatever the gap.
long double recurrence_inner_product(std::uint64_t n, std::uint64_t i, std::uint64_t j, double lambda,
                                     double beta) {
    std::vector<long double> m(n);
    long double previous = 0.0L;
    long double power = 1.0L;
    for (std::uint64_t u = 0; u < n; ++u) {
        m[u] = static_cast<long double>(beta) * previous + power;
        previous = m[u];
        power *= static_cast<long double>(lambda);
    }
    long double total = 0.0L;
    for (std::uint64_t u = 0; u + j < n; ++u) total += m[u + (j - i)] * m[u];
    return total;
}

TEST(ColumnInnerProductMomentum, StaysAccurateWhenTheRatesNearlyCoincide) {
    // Gaps where expanding m_u = (lambda^(u+1) - beta^(u+1)) / (lambda - beta)
    // cancelled: at 2e-10 the closed form even turned negative.
    struct Case {
        double lambda, beta;
    };
    const std::uint64_t n = 120;
    for (const Case& c : {Case{0.5, 0.5 + 2e-10}, Case{0.55, 0.55 + 1.1e-10}, Case{0.9, 0.9 + 1e-8},
                          Case{0.9, 0.9 - 1e-7}, Case{0.3, 0.3 + 1e-5}, Case{0.97, 0.97 - 1e-12}, Case{0.6, 0.6},
                          Case{0.6, 0.5}}) {
        for (const auto& [i, j] : {std::pair<std::uint64_t, std::uint64_t>{0, 0}, {0, 3}, {5, 60}, {119, 119},
                                  {100, 119}}) {
            const long double expected = recurrence_inner_product(n, i, j, c.lambda, c.beta);
            const double actual = column_inner_product_momentum(n, i, j, c.lambda, c.beta);
            EXPECT_LE(std::fabs(static_cast<long double>(actual) - expected), 1e-13L * expected)
                << "lambda = " << c.lambda << ", beta = " << c.beta << ", i = " << i << ", j = " << j;
        }
    }
}

}  // namespace
}  // namespace kesto::lambda_cgd
