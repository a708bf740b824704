#include <gtest/gtest.h>

#include <boost/math/special_functions/erf.hpp>
#include <boost/multiprecision/cpp_bin_float.hpp>
#include <cmath>
#include <limits>
#include <vector>

#include "numerics/gaussian.hpp"

namespace kesto {
namespace {

using Wide = boost::multiprecision::cpp_bin_float_50;

// Phi(a) - e^epsilon Phi(a - mu) in 50 digits, where e^epsilon cannot overflow.
double wide_delta(double mu, double epsilon) {
    const Wide m = mu;
    const Wide e = epsilon;
    const Wide a = m / 2 - e / m;
    const Wide root2 = boost::multiprecision::sqrt(Wide(2));
    const Wide delta = boost::math::erfc(-a / root2) / 2 - boost::multiprecision::exp(e) * boost::math::erfc((m - a) / root2) / 2;
    return static_cast<double>(delta);
}

TEST(GaussianDeltaAt, AgreesWithWidePrecisionEvaluation) {
    struct Case { double mu, epsilon; };
    const std::vector<Case> cases = {
        {1, 0},     {1, 1},    {1, -2},  {1, 10},   {0.1, 0.01}, {0.5, 3},  {2, 0.5},
        {10, 30},   {10, 60},  {3, 700}, {50, 800}, {37.7, 710}, {100, 5000},
        {33.3, 800}, {1000, 800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mu=" << c.mu << " epsilon=" << c.epsilon);
        const double expected = wide_delta(c.mu, c.epsilon);
        const double delta = gaussian_delta_at(c.mu, c.epsilon);
        // Phi(a) - e^eps Phi(a - mu) cancels; the error scales with Phi(a) <= 1.
        const double first_term = 0.5 * std::erfc(-(c.mu / 2 - c.epsilon / c.mu) / std::sqrt(2.0));
        const double b = c.mu / 2 + c.epsilon / c.mu;
        if (b < 37) {
            EXPECT_NEAR(delta, expected, 1e-14 * first_term + 1e-300);
        } else {
            // The Mills-ratio form, with margins for every rounding: an upper bound.
            EXPECT_GE(delta, expected);
            EXPECT_LE(delta, expected + 1e-12 * first_term + 1e-300);
        }
    }
}

TEST(GaussianDeltaAt, OverflowingExpEpsilonKeepsTheMass) {
    // e^710 overflows while Phi(a - mu) is subnormal; the naive product would be
    // inf and the clamped delta 0, although half the mass lies beyond epsilon.
    EXPECT_NEAR(gaussian_delta_at(37.7, 710), 0.49624723235180953, 1e-13);
    EXPECT_GE(gaussian_delta_at(37.7, 710), 0.49624723235180953);
}

TEST(GaussianDeltaAt, UpperBoundWherePhiOfAMinusMuIsSubnormal) {
    // Where Phi(a - mu) is subnormal, e^epsilon (up to 1e308) magnified its lost
    // digits: (28.25, 687.5) used to give 5.09e-25 against 6.46e-25. There the
    // result must be an upper bound; elsewhere in the range, close.
    int subnormal_cases = 0;
    for (double mu = 28.0; mu <= 33.0; mu += 0.25) {
        for (double epsilon = 673.0; epsilon <= 709.5; epsilon += 0.5) {
            SCOPED_TRACE(testing::Message() << "mu=" << mu << " epsilon=" << epsilon);
            const double expected = wide_delta(mu, epsilon);
            const double delta = gaussian_delta_at(mu, epsilon);
            ASSERT_NEAR(delta, expected, 1e-12 * expected + 1e-300);
            if (0.5 * std::erfc((mu / 2 + epsilon / mu) / std::sqrt(2.0)) < std::numeric_limits<double>::min()) {
                ++subnormal_cases;
                ASSERT_GE(delta, expected);
            }
        }
    }
    EXPECT_GT(subnormal_cases, 500);
    EXPECT_NEAR(gaussian_delta_at(28.25, 687.5) / wide_delta(28.25, 687.5), 1, 1e-12);
}

TEST(GaussianDeltaAt, NeverNegativeAndAtMostOne) {
    for (const double mu : {1e-3, 0.1, 1.0, 5.0, 40.0, 1e3, 1e6}) {
        for (double epsilon = -50; epsilon <= 3000; epsilon += 0.37) {
            const double delta = gaussian_delta_at(mu, epsilon);
            ASSERT_GE(delta, 0) << "mu=" << mu << " epsilon=" << epsilon;
            ASSERT_LE(delta, 1) << "mu=" << mu << " epsilon=" << epsilon;
        }
    }
}

TEST(GaussianDeltaAt, Limits) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(gaussian_delta_at(1, 1e4), 0);
    EXPECT_EQ(gaussian_delta_at(1, inf), 0);
    EXPECT_EQ(gaussian_delta_at(1, -inf), 1);
    EXPECT_TRUE(std::isnan(gaussian_delta_at(1, std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
}  // namespace kesto
