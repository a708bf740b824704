/*
 * Tests special functions: log_sinh, arcsinh_exp, geometric_sum, normal_cdf, normal_quantile and
 * binomial_cdf. Each is compared with a direct formula where that formula stays finite, and with a
 * shifted or limiting form where it would overflow or underflow. log_sinh reports a bad argument
 * by throwing a Panic with an exact message. normal_quantile and binomial_cdf instead return NaN
 * for an invalid probability. A local long-double reference sum serves as the exact value for the
 * binomial CDF.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "numerics/constants.hpp"
#include "numerics/special.hpp"
#include "base/panic.hpp"

namespace kesto {
namespace {

constexpr double kLn2 = std::numbers::ln2;

TEST(LogSinh, SmallOneAndLarge) {
    // sinh x = x(1 + x^2/6 + ...), and at 1e-9 that correction is far below half an ulp, so the
    // result must equal log x exactly.
    EXPECT_EQ(log_sinh(1e-9), std::log(1e-9));
    EXPECT_NEAR(log_sinh(1), std::log(std::sinh(1.0)), 1e-15);
    EXPECT_NEAR(log_sinh(0.01), std::log(std::sinh(0.01)), 1e-14);
    // For large x, sinh x equals e^x / 2 to rounding, so the log is x - ln 2.
    EXPECT_EQ(log_sinh(800), 800 - 0.6931471805599453);  // sinh(800) itself overflows
}

TEST(LogSinh, NonPositiveArgumentPanics) {
    struct Case { double x; const char* message; };
    const std::vector<Case> cases = {
        {0, "assertion failed: log_sinh requires x > 0, got 0"},
        {-1.5, "assertion failed: log_sinh requires x > 0, got -1.5"},
        {kNaN, "assertion failed: log_sinh requires x > 0, got NaN"},
    };
    for (const Case& c : cases) {
        try {
            log_sinh(c.x);
            ADD_FAILURE() << "no panic for " << c.x;
        } catch (const Panic& panic) {
            EXPECT_STREQ(panic.what(), c.message);
        }
    }
}

TEST(ArcsinhExp, AgreesWithDirectForm) {
    for (const double c : {1.0, -1.0, 0.5, -3.0}) {
        for (const double t : {-20.0, -1.0, 0.0, 3.0, 49.0, 51.0, 300.0}) {
            SCOPED_TRACE(testing::Message() << "t=" << t << " c=" << c);
            // Above t = 50 the direct form overflows or loses nothing; compare in the shifted form.
            const double direct = t > 50 ? std::copysign(t + std::log(2 * std::fabs(c)), c) : std::asinh(c * std::exp(t));
            EXPECT_NEAR(arcsinh_exp(t, c), direct, 1e-14 * std::max(1.0, std::fabs(t)));
        }
    }
}

TEST(ArcsinhExp, EdgeCases) {
    EXPECT_NEAR(arcsinh_exp(100, 1), 100 + kLn2, 1e-13);
    EXPECT_NEAR(arcsinh_exp(0, -1), -std::asinh(1.0), 1e-15);
    // The sign of a zero c must survive, as asinh(-0) = -0.
    EXPECT_TRUE(std::signbit(arcsinh_exp(0, -0.0)));
    EXPECT_TRUE(std::isnan(arcsinh_exp(0, kNaN)));
    // e^(-2t) overflows here; the value is the tiny c * e^t, not inf.
    EXPECT_DOUBLE_EQ(arcsinh_exp(-400, 1), std::exp(-400.0));
    EXPECT_DOUBLE_EQ(arcsinh_exp(-400, -2), -2 * std::exp(-400.0));
}

TEST(GeometricSum, Table) {
    const double tolerance = 1e-4;
    struct Case { double a, r, n, expected, precision; };
    // Rows with |r - 1| under the tolerance use the near-one expansion. A precision of 0 demands
    // exact equality, as in {1, 0.5, 3} = 1 + 0.5 + 0.25 = 1.75 and {3, -0.5, inf} = 3 / 1.5 = 2.
    const std::vector<Case> cases = {
        {1, 0.5, kInf, 2, 0},
        {3, -0.5, kInf, 2, 0},
        {1, 0.5, 3, 1.75, 0},
        {2, 0.9, 10, 2 * (1 - std::pow(0.9, 10)) / 0.1, 1e-13},
        {1, 1, 4, 4, 0},                            // the near-one expansion, exact at r = 1
        {1, 1 - 1e-5, 100, 99.950516166079528, 1e-8},  // second-order expansion within the tolerance
        {1, 1 + 1e-5, 100, 100.04951617392198, 1e-8},
        {1, 2, 10, 1023, 0},            // above the tolerance: the exact closed form
        {1, 1.5, kInf, kInf, 0},        // a divergent series is infinite
        {-1, 1, kInf, -kInf, 0},
        {0, 1, kInf, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "a=" << c.a << " r=" << c.r << " n=" << c.n);
        const double sum = geometric_sum(c.a, c.r, c.n, tolerance);
        if (std::isinf(c.expected)) {
            // Infinite expectations are compared exactly, since EXPECT_NEAR on infinities would
            // produce NaN.
            EXPECT_EQ(sum, c.expected);
        } else {
            EXPECT_NEAR(sum, c.expected, c.precision);
        }
    }
    EXPECT_TRUE(std::isnan(geometric_sum(1, kNaN, 5, tolerance)));
}

TEST(NormalCdf, ValuesAndLimits) {
    EXPECT_EQ(normal_cdf(0), 0.5);
    EXPECT_NEAR(normal_cdf(-1.959963984540054), 0.025, 1e-16);
    // The value is far below the smallest normal double, so the ratio checks that gradual
    // underflow keeps about six significant digits.
    EXPECT_NEAR(normal_cdf(-38) / 2.8854283600687843e-316, 1, 1e-6);  // subnormal, not flushed to zero
    EXPECT_EQ(normal_cdf(kInf), 1);
    EXPECT_EQ(normal_cdf(-kInf), 0);
    EXPECT_TRUE(std::isnan(normal_cdf(kNaN)));
}

TEST(NormalQuantile, EndpointsAndInvalidWithoutThrowing) {
    EXPECT_EQ(normal_quantile(0), -kInf);
    EXPECT_EQ(normal_quantile(1), kInf);
    // Unlike log_sinh, invalid probabilities return NaN rather than throwing.
    for (const double p : {-0.1, 1.5, kNaN, -kInf, kInf}) {
        EXPECT_TRUE(std::isnan(normal_quantile(p))) << p;
    }
}

TEST(NormalQuantile, InvertsTheCdf) {
    EXPECT_NEAR(normal_quantile(0.025), -1.959963984540054, 1e-15);
    EXPECT_EQ(normal_quantile(0.5), 0);
    for (const double p : {1e-300, 1e-100, 1e-10, 0.01, 0.3, 0.9, 0.999999}) {
        SCOPED_TRACE(p);
        // The round trip is checked as a ratio because an absolute error means nothing at p =
        // 1e-300.
        EXPECT_NEAR(normal_cdf(normal_quantile(p)) / p, 1, 1e-12);
    }
}

// P[X <= k] by summing the probability function, built by its ratio recurrence in long double.
double direct_binomial_cdf(std::uint64_t k, std::uint64_t n, double p) {
    // The sum starts at P[X=0] = (1-p)^n and steps with P[i+1]/P[i] = (n-i)/(i+1) · p/(1-p). For
    // example, n = 10 and p = 0.3 give 0.7^10 ≈ 0.0282, then a ratio of 10 · 0.3/0.7.
    long double term = std::pow(1.0L - p, static_cast<long double>(n));
    long double sum = term;
    for (std::uint64_t i = 0; i < k; ++i) {
        term *= static_cast<long double>(n - i) / static_cast<long double>(i + 1) * p / (1.0L - p);
        sum += term;
    }
    return static_cast<double>(sum);
}

TEST(BinomialCdf, AgreesWithDirectSum) {
    struct Case { std::uint64_t k, n; double p; };
    const std::vector<Case> cases = {
        {3, 10, 0.3}, {0, 5, 0.5}, {50, 100, 0.5}, {7, 20, 0.01}, {19, 20, 0.9}, {1, 1000, 0.001}, {120, 400, 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "k=" << c.k << " n=" << c.n << " p=" << c.p);
        const double expected = direct_binomial_cdf(c.k, c.n, c.p);
        EXPECT_NEAR(binomial_cdf(c.k, c.n, c.p) / expected, 1, 1e-13);
    }
}

TEST(BinomialCdf, DomainEdges) {
    EXPECT_EQ(binomial_cdf(10, 10, 0.3), 1);
    EXPECT_EQ(binomial_cdf(11, 10, 0.3), 1);  // at or above n the distribution is complete
    EXPECT_EQ(binomial_cdf(0, 0, 0.5), 1);
    // p = 0 puts all the mass at 0, and p = 1 puts it all at n, so the CDF below n is 0.
    EXPECT_EQ(binomial_cdf(0, 10, 0), 1);
    EXPECT_EQ(binomial_cdf(9, 10, 1), 0);
    for (const double p : {-0.1, 1.1, kNaN}) {
        EXPECT_TRUE(std::isnan(binomial_cdf(3, 10, p))) << p;
    }
}

}  // namespace
}  // namespace kesto
