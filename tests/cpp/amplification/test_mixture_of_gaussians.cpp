// Gaussian noise with a random sensitivity, and the Poisson-subsampled Gaussian under
// replacement: their PLDs against hockey-stick values integrated here from the densities.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "amplification/exact_poisson_gaussian.hpp"
#include "mechanisms/mixture_of_gaussians.hpp"
#include "pld/metrics.hpp"
#include "test_support.hpp"

namespace kesto {
namespace {

using fixtures::coarse_config;

// Normal density with the given mean and standard deviation, used by the numerical oracle below.
double density(double x, double mean, double sigma) {
    const double z = (x - mean) / sigma;
    return std::exp(-0.5 * z * z) / (sigma * std::sqrt(2.0 * M_PI));
}

// The integral of (p - e^epsilon q)_+ by the midpoint rule on [-40, 40]; the rule's error
// reaches about 1e-8 here (checked against adaptive quadrature).
constexpr double kOracleError = 1e-7;
// The oracle computes the hockey-stick divergence of p over q at e^epsilon. It sums 80000
// midpoints of width 1e-3 covering [-40, 40] and ignores both tails beyond that range.
double integrated_delta(const std::function<double(double)>& p, const std::function<double(double)>& q,
                        double epsilon) {
    const double step = 1e-3;
    double sum = 0.0;
    for (int i = -40000; i < 40000; ++i) {
        const double x = (i + 0.5) * step;
        // Taking the maximum with 0 keeps only the region where p exceeds e^epsilon q, which is
        // the positive part of the integrand.
        sum += std::max(p(x) - std::exp(epsilon) * q(x), 0.0) * step;
    }
    return sum;
}

// The mixture puts weight 0.5 on sensitivity 0, so half the time the record adds no shift at all.
TEST(MixtureOfGaussiansPld, EachDirectionAtOrAboveTheIntegratedCurve) {
    const DiscretizationConfig config = coarse_config();
    const std::vector<double> sensitivities = {0.0, 1.0, 2.5};
    const std::vector<double> probabilities = {0.5, 0.3, 0.2};
    const double sigma = 1.5;
    // Mixture density: the weighted sum of normals centred at each sensitivity, all with the same
    // sigma.
    const auto mixture = [&](double x) {
        double sum = 0.0;
        for (std::size_t c = 0; c < sensitivities.size(); ++c) {
            sum += probabilities[c] * density(x, sensitivities[c], sigma);
        }
        return sum;
    };
    // The neighbouring distribution is the unshifted normal N(0, sigma).
    const auto null = [&](double x) { return density(x, 0.0, sigma); };
    const auto pld = mixture_of_gaussians_pld(sigma, sensitivities, probabilities, config);
    ASSERT_TRUE(pld.has_value());
    ASSERT_TRUE(pld->add.has_value());
    // Epsilon steps by 0.173 up to 3, giving 18 points from 0 to about 2.94.
    for (double epsilon = 0.0; epsilon <= 3.0; epsilon += 0.173) {
        // Remove compares the mixture against the null. Add swaps the two densities.
        const double remove = integrated_delta(mixture, null, epsilon);
        const double add = integrated_delta(null, mixture, epsilon);
        // Each PMF must be at or above the oracle, with slack only for the oracle's own error. It
        // must also be within 1e-2 of it, so that it is not overly pessimistic.
        EXPECT_GE(pmf_delta(pld->remove, epsilon) + kOracleError, remove) << epsilon;
        EXPECT_LE(pmf_delta(pld->remove, epsilon), remove + 1e-2) << epsilon;
        EXPECT_GE(pmf_delta(*pld->add, epsilon) + kOracleError, add) << epsilon;
        EXPECT_LE(pmf_delta(*pld->add, epsilon), add + 1e-2) << epsilon;
    }
}

TEST(MixtureOfGaussiansPld, RejectsBadArguments) {
    const DiscretizationConfig config = coarse_config();
    struct Case {
        double sigma;
        std::vector<double> sensitivities;
        std::vector<double> probabilities;
        std::string message;
    };
    // The cases follow the order of the checks. Sigma below the minimum comes first. An infinite
    // sigma passes the minimum and is caught by the finiteness check. Then come empty or
    // mismatched lists, a negative sensitivity, a probability above 1, and finally weights that
    // sum to 0.9.
    const std::vector<Case> cases = {
        {1e-7, {1.0}, {1.0}, "Invalid parameter: noise_multiplier must be >= 0.000001, got 0.0000001"},
        {INFINITY, {1.0}, {1.0}, "Invalid parameter: standard deviation must be finite, got inf"},
        {1.0, {}, {},
         "Invalid parameter: sensitivities and probabilities must be non-empty and of one length, got 0 and 0"},
        {1.0, {1.0, 2.0}, {1.0},
         "Invalid parameter: sensitivities and probabilities must be non-empty and of one length, got 2 and 1"},
        {1.0, {-1.0}, {1.0}, "Invalid parameter: sensitivities must be finite and non-negative, got -1"},
        {1.0, {1.0}, {1.5}, "Invalid parameter: probabilities must be in [0, 1], got 1.5"},
        {1.0, {1.0, 2.0}, {0.5, 0.4}, "Invalid parameter: probabilities must sum to 1, got 0.9"},
    };
    for (const Case& c : cases) {
        const auto pld = mixture_of_gaussians_pld(c.sigma, c.sensitivities, c.probabilities, config);
        ASSERT_FALSE(pld.has_value()) << c.message;
        EXPECT_EQ(pld.error().message(), c.message);
    }
}

// Replacement adjacency is symmetric, so the result carries only the remove PMF and the add PMF is
// empty.
TEST(ExactPoissonGaussianReplacePld, SymmetricAndAtOrAboveTheIntegratedCurve) {
    const DiscretizationConfig config = coarse_config();
    const double sigma = 1.0;
    for (const double q : {0.01, 0.3}) {
        const auto pld = exact_poisson_gaussian_replace_pld(sigma, q, 1.0, config);
        ASSERT_TRUE(pld.has_value());
        EXPECT_FALSE(pld->add.has_value());
        // with(shift) returns the density of (1 - q) N(0, sigma) + q N(shift, sigma). Replacing a
        // record of sensitivity 1 moves the sampled component from +1 to -1.
        const auto with = [&](double shift) {
            return [=](double x) { return (1 - q) * density(x, 0.0, sigma) + q * density(x, shift, sigma); };
        };
        for (double epsilon = 0.0; epsilon <= 2.0; epsilon += 0.113) {
            // The oracle delta is taken between the +1 and -1 mixtures at each epsilon.
            const double exact = integrated_delta(with(1.0), with(-1.0), epsilon);
            EXPECT_GE(pmf_delta(pld->remove, epsilon) + kOracleError, exact) << q << " " << epsilon;
            EXPECT_LE(pmf_delta(pld->remove, epsilon), exact + 1e-2) << q << " " << epsilon;
        }
    }
    // Rate 0 is rejected because the interval (0, 1) is open at both ends.
    const auto bad = exact_poisson_gaussian_replace_pld(1.0, 0.0, 1.0, config);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "Invalid parameter: sampling rate must be in (0, 1), got 0");
}

}  // namespace
}  // namespace kesto
