// Laplace, discrete Laplace and randomized response: their PLDs against the exact
// curves written out here from the output distributions, on a coarse grid where
// connecting the dots is visible between grid points.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "mechanisms/laplace.hpp"
#include "mechanisms/randomized_response.hpp"
#include "test_support.hpp"

namespace kesto {
namespace {

using fixtures::coarse_config;

// sum over outcomes of (P - e^epsilon Q)_+ for two distributions on the same outcomes.
double hockey_stick(const std::vector<double>& p, const std::vector<double>& q, double epsilon) {
    double sum = 0.0;
    for (std::size_t i = 0; i < p.size(); ++i) sum += std::max(p[i] - std::exp(epsilon) * q[i], 0.0);
    return sum;
}

// Discrete Laplace on [-400, 400] (the rest is below 1e-17 for a >= 0.1) and its shift by k.
double discrete_laplace_exact(double a, int k, double epsilon) {
    std::vector<double> p, q;
    const double norm = std::tanh(a / 2.0);
    for (int x = -400; x <= 400; ++x) {
        p.push_back(norm * std::exp(-a * std::abs(x)));
        q.push_back(norm * std::exp(-a * std::abs(x - k)));
    }
    return hockey_stick(p, q, epsilon);
}

// Laplace of scale b against its shift by 1, by the midpoint rule on cells whose
// edges include the kinks at 0 and 1 (error about 1e-7 from the cell the threshold cuts).
double laplace_exact(double b, double epsilon) {
    const double step = 1e-3;
    double sum = 0.0;
    for (int i = -40000; i < 40000; ++i) {
        const double mid = (i + 0.5) * step;
        const double p = std::exp(-std::fabs(mid) / b) / (2 * b);
        const double q = std::exp(-std::fabs(mid - 1.0) / b) / (2 * b);
        sum += std::max(p - std::exp(epsilon) * q, 0.0) * step;
    }
    return sum;
}

double randomized_response_exact(double noise, int buckets, double epsilon) {
    std::vector<double> p(buckets, noise / buckets), q(buckets, noise / buckets);
    p[0] += 1.0 - noise;
    q[1] += 1.0 - noise;
    return hockey_stick(p, q, epsilon);
}

struct Case {
    std::string name;
    std::function<Result<PrivacyLossDistribution>(const DiscretizationConfig&)> build;
    std::function<double(double)> exact;
    double tolerance;  // of the exact curve itself
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"laplace 1", [](auto& c) { return laplace_pld(1.0, c); }, [](double e) { return laplace_exact(1.0, e); },
         1e-6},
        {"laplace 0.3", [](auto& c) { return laplace_pld(0.3, c); }, [](double e) { return laplace_exact(0.3, e); },
         1e-6},
        {"discrete laplace 0.5, 1", [](auto& c) { return discrete_laplace_pld(0.5, 1, c); },
         [](double e) { return discrete_laplace_exact(0.5, 1, e); }, 1e-14},
        {"discrete laplace 0.23, 4", [](auto& c) { return discrete_laplace_pld(0.23, 4, c); },
         [](double e) { return discrete_laplace_exact(0.23, 4, e); }, 1e-14},
        {"randomized response 0.5, 4", [](auto& c) { return randomized_response_pld(0.5, 4, c); },
         [](double e) { return randomized_response_exact(0.5, 4, e); }, 1e-15},
        {"randomized response 0.1, 2", [](auto& c) { return randomized_response_pld(0.1, 2, c); },
         [](double e) { return randomized_response_exact(0.1, 2, e); }, 1e-15},
    };
    return all;
}

// Never below the exact curve, on or off the grid; within one grid step's chord above it.
TEST(EventMechanisms, CurveAtOrAboveTheExactOneAndClose) {
    const DiscretizationConfig config = coarse_config();  // step 0.01
    for (const Case& c : cases()) {
        const auto pld = c.build(config);
        ASSERT_TRUE(pld.has_value()) << c.name;
        for (double epsilon = 0.0; epsilon <= 4.0; epsilon += 0.0537) {
            const double exact = c.exact(epsilon);
            const double ours = pld->delta_at(epsilon);
            EXPECT_GE(ours + c.tolerance, exact) << c.name << " at " << epsilon;
            EXPECT_LE(ours, exact + 0.01) << c.name << " at " << epsilon;
        }
    }
}

TEST(EventMechanisms, DegenerateRandomizedResponse) {
    const DiscretizationConfig config = coarse_config();
    EXPECT_EQ(randomized_response_pld(0.0, 3, config)->delta_at(5.0), 1.0);  // reveals the bucket
    EXPECT_EQ(randomized_response_pld(1.0, 3, config)->delta_at(0.0), 0.0);  // uniform answers
    EXPECT_EQ(randomized_response_pld(0.3, 1, config)->delta_at(0.0), 0.0);  // one bucket
}

TEST(EventMechanisms, RejectsBadArguments) {
    const DiscretizationConfig config = coarse_config();
    const auto nan = std::nan("");
    const std::vector<std::pair<Result<PrivacyLossDistribution>, std::string>> cases = {
        {laplace_pld(0.0, config), "Invalid parameter: laplace scale must be positive and finite, got 0"},
        {laplace_pld(-1.0, config), "Invalid parameter: laplace scale must be positive and finite, got -1"},
        {laplace_pld(nan, config), "Invalid parameter: laplace scale must be positive and finite, got NaN"},
        {laplace_pld(INFINITY, config), "Invalid parameter: laplace scale must be positive and finite, got inf"},
        {discrete_laplace_pld(0.0, 1, config),
         "Invalid parameter: discrete laplace parameter must be positive and finite, got 0"},
        {discrete_laplace_pld(1.0, 0, config), "Invalid parameter: sensitivity must be a positive integer, got 0"},
        {discrete_laplace_pld(1.0, 100000, config),
         "Invalid parameter: discrete laplace with sensitivity 100000 needs 1000010100001 curve terms on this grid, "
         "more than 40000000000; use a coarser discretization"},
        {randomized_response_pld(1.5, 2, config), "Invalid parameter: noise parameter must be in [0, 1], got 1.5"},
        {randomized_response_pld(nan, 2, config), "Invalid parameter: noise parameter must be in [0, 1], got NaN"},
        {randomized_response_pld(0.5, 0, config),
         "Invalid parameter: number of buckets must be a positive integer, got 0"},
    };
    for (const auto& [result, message] : cases) {
        ASSERT_FALSE(result.has_value()) << message;
        EXPECT_EQ(result.error().message(), message);
    }
}

}  // namespace
}  // namespace kesto
