/*
 * Tests the log-space helpers against tables of inputs and expected results, including NaN, signed
 * infinities, and magnitudes where forming exp directly would overflow or underflow. log_add and
 * log_sumexp return values directly. log_sub reports an invalid request through an ok flag.
 * log_a_times_exp_b_plus_c throws a Panic, and the tests compare its message exactly. The helper
 * expect_same lets one table row state an exact NaN, an exact signed infinity or a finite value
 * within a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "numerics/constants.hpp"
#include "numerics/logspace.hpp"
#include "base/panic.hpp"

namespace kesto {
namespace {

constexpr double kLn2 = std::numbers::ln2;

// Exact agreement, with NaN matching NaN and infinities by sign.
void expect_same(double actual, double expected, double tolerance = 0.0) {
    // NaN never compares equal, so a NaN expectation is checked by classifying the result rather
    // than with EXPECT_EQ or EXPECT_NEAR.
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << actual;
    } else if (std::isinf(expected)) {
        // EXPECT_NEAR on two infinities would subtract them into NaN and fail, so infinities need
        // an exact comparison, which also checks their sign.
        EXPECT_EQ(actual, expected);
    } else {
        EXPECT_NEAR(actual, expected, tolerance);
    }
}

TEST(LogAdd, Table) {
    struct Case { double a, b, expected; };
    // Worked row: {0, 0} is log(e^0 + e^0) = log 2. For {-1000, -1000}, exp(-1000) underflows to
    // zero in double, so only a form that factors out the larger argument reaches -1000 + ln 2.
    const std::vector<Case> cases = {
        {-kInf, -kInf, -kInf},
        {0, 0, kLn2},
        {kNaN, 1, kNaN},
        {-kInf, kNaN, kNaN},  // the -inf rule returns b first
        {1, -kInf, 1},
        {-kInf, 3, 3},
        {2, 3, std::log(std::exp(2.0) + std::exp(3.0))},
        {-1000, -1000, -1000 + kLn2},  // no underflow of the masses
        {800, 0, 800},
        {kInf, 1, kInf},
        {kInf, kInf, kInf},  // not inf - inf
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "log_add(" << c.a << ", " << c.b << ")");
        expect_same(log_add(c.a, c.b), c.expected, 1e-13);
        // Calling with the arguments swapped makes every row also a check that log_add is
        // symmetric, including the rows that mix -inf, NaN and +inf.
        expect_same(log_add(c.b, c.a), c.expected, 1e-13);
    }
}

TEST(LogSub, Table) {
    struct Case { double x, y, expected; };
    const std::vector<Case> cases = {
        {1, -kInf, 1},
        {1, 1, -kInf},
        {std::log(3.0), 0, kLn2},
        {kNaN, 1, kNaN},
        {1, kNaN, kNaN},
        {-kInf, -kInf, -kInf},
        {0, -1e-20, std::log(1e-20)},  // expm1 keeps the tiny difference
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "log_sub(" << c.x << ", " << c.y << ")");
        const LogSubResult result = log_sub(c.x, c.y);
        // Every row here has x >= y or a NaN, so ok must be true even when the value is -inf (x
        // equal to y) or NaN.
        EXPECT_TRUE(result.ok);
        expect_same(result.value, c.expected, 1e-13);
    }
}

TEST(LogSub, RejectsNegativeDifference) {
    // y above x means the difference of masses would be negative. For example, 0 and 1 stand for
    // masses 1 and e, and e^-inf minus 1 is also below zero.
    EXPECT_FALSE(log_sub(0, 1).ok);
    EXPECT_FALSE(log_sub(-kInf, 0).ok);
}

TEST(LogATimesExpBPlusC, Table) {
    const double e2 = std::exp(2.0);
    struct Case { double a, b, c, expected; };
    // Worked rows: {1, 2, -e2/2} is e^2 - e^2/2 = e^2/2, whose log is 2 - ln 2. {-1, 0, 3} is -1 +
    // 3 = 2, giving ln 2.
    const std::vector<Case> cases = {
        {0, 5, 1, 0},
        {2, 0, 3, std::log(5.0)},
        {1, 2, 0, 2},
        {1, 2, -e2 / 2, 2 - kLn2},
        {-1, 0, 3, kLn2},
        {-0.5, 1, 2, std::log(2 - 0.5 * std::exp(1.0))},
        {0.3, -1, 0.7, std::log(0.3 * std::exp(-1.0) + 0.7)},
        {0.25, 800, 0.75, 800 + std::log(0.25)},  // e^800 never formed
        {kNaN, 1, 1, kNaN},
        {1, 1, kNaN, kNaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "a=" << c.a << " b=" << c.b << " c=" << c.c);
        expect_same(log_a_times_exp_b_plus_c(c.a, c.b, c.c), c.expected, 1e-13);
    }
}

TEST(LogATimesExpBPlusC, NonPositiveResultPanics) {
    struct Case { double a, b, c; const char* message; };
    const std::vector<Case> cases = {
        {-1, 0, 0.5, "assertion failed: a * exp(b) + c must be positive: a=-1, b=0, c=0.5"},
        {-1, 0, 0, "assertion failed: a * exp(b) + c must be positive: a=-1, b=0, c=0"},
        {1, 2, -10, "assertion failed: a * exp(b) + c must be positive: a=1, b=2, c=-10"},
        {1, 0, -2.5, "assertion failed: a * exp(b) + c must be positive: a=1, b=0, c=-2.5"},
        {0, 1, -0.0000001, "assertion failed: a * exp(b) + c must be positive: a=0, b=1, c=-0.0000001"},
    };
    for (const Case& c : cases) {
        try {
            log_a_times_exp_b_plus_c(c.a, c.b, c.c);
            // A missing panic is recorded without stopping the loop, so every row is tried.
            ADD_FAILURE() << "no panic for " << c.message;
        } catch (const Panic& panic) {
            EXPECT_STREQ(panic.what(), c.message);
        }
    }
}

TEST(LogSumexp, Table) {
    struct Case { std::vector<double> values; double expected; };
    // Empty input is zero mass, hence -inf. The rows also fix that NaN next to a finite entry
    // gives NaN, while NaN next to only -inf gives -inf.
    const std::vector<Case> cases = {
        {{}, -kInf},
        {{-kInf, -kInf}, -kInf},
        {{kInf}, kInf},
        {{kNaN}, kNaN},  // a single entry comes back unchanged
        {{0, -kInf}, 0},
        {{0, 0}, kLn2},
        {{0, kInf}, kInf},
        {{0, kNaN}, kNaN},
        {{-kInf, kNaN}, -kInf},
        {{kInf, -kInf}, kInf},  // no finite entry, but an infinite term
        {{1000, 1000, 1000}, 1000 + std::log(3.0)},
        {{-1000, -1001}, -1000 + std::log1p(std::exp(-1.0))},
        {{1, 2, 3, -kInf}, std::log(std::exp(1.0) + std::exp(2.0) + std::exp(3.0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.values.size() << ", expected " << c.expected);
        expect_same(log_sumexp(c.values), c.expected, 1e-12);
    }
}

}  // namespace
}  // namespace kesto
