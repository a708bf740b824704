// The warm-start likelihood ratio against a brute force over every participation
// pattern of the b-min-sep chain.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include "amplification/b_min_sep/likelihood_ratio.hpp"

namespace kesto {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Probability of every pattern x the chain can produce over n steps, by walking
// the chain itself: start eligible with probability 1 / (1 + (k-1) p), or in a
// cooldown of c = 1 .. k-1 steps with probability p / (1 + (k-1) p) each.
std::map<std::vector<int>, long double> pattern_probabilities(int n, int k, long double p) {
    std::map<std::vector<int>, long double> out;
    std::vector<int> x(n, 0);
    auto walk = [&](auto&& self, int t, int cooldown, long double prob) -> void {
        if (prob == 0) return;
        if (t == n) {
            out[x] += prob;
            return;
        }
        if (cooldown > 0) {
            self(self, t + 1, cooldown - 1, prob);
            return;
        }
        x[t] = 1;
        self(self, t + 1, k - 1, prob * p);
        x[t] = 0;
        self(self, t + 1, 0, prob * (1 - p));
    };
    const long double norm = 1 + (k - 1) * p;
    walk(walk, 0, 0, 1 / norm);
    for (int c = 1; c < k; ++c) walk(walk, 0, c, p / norm);
    return out;
}

// ln sum_x P(x) N(y; C x, s^2 I) / N(y; 0, s^2 I), the mean C x built term by term.
double brute_force_log_ratio(const std::vector<double>& coef, double p, double sigma, const std::vector<double>& y) {
    const int n = static_cast<int>(y.size());
    const int k = static_cast<int>(coef.size());
    long double total = 0;
    for (const auto& [x, prob] : pattern_probabilities(n, k, p)) {
        std::vector<long double> mean(n, 0);
        for (int t = 0; t < n; ++t) {
            for (int i = t; i < n && i - t < k; ++i) mean[i] += x[t] * coef[i - t];
        }
        long double exponent = 0;
        for (int i = 0; i < n; ++i) exponent += (mean[i] * y[i] - 0.5L * mean[i] * mean[i]) / (sigma * sigma);
        total += prob * std::exp(exponent);
    }
    return static_cast<double>(std::log(total));
}

TEST(WarmLogLikelihoodRatio, MatchesEveryParticipationPattern) {
    struct Case {
        std::vector<double> coef;
        double p;
        double sigma;
        int n;
    };
    const Case cases[] = {
        {{1.0}, 0.3, 1.0, 6},                  // k = 1: independent steps, no warm start
        {{1.0, 0.5}, 0.2, 0.8, 7},
        {{0.9, -0.4, 0.2}, 0.5, 1.3, 10},
        {{1.0, 0.7, 0.3, 0.1}, 0.05, 0.6, 9},
        {{1.0, 0.5, 0.25}, 1.0, 1.0, 8},       // p = 1: every k-th step after the start
        {{1.0}, 1.0, 2.0, 5},                  // p = 1, k = 1: every step
        {{0.8, 0.6, 0.4, 0.3, 0.2, 0.1}, 0.4, 1.1, 4},  // k > n: columns cut at the horizon
        {{1.0, 1.0, 1.0}, 0.9, 0.5, 1},        // one step
    };
    for (const Case& c : cases) {
        WarmLogLikelihoodRatio ratio(c.coef, c.p, c.sigma * c.sigma);
        // A few released vectors per case, deterministic but irregular.
        for (int variant = 0; variant < 3; ++variant) {
            std::vector<double> y(c.n);
            for (int i = 0; i < c.n; ++i) y[i] = std::sin(1.7 * i + 2.3 * variant) * (0.5 + variant);
            const double expected = brute_force_log_ratio(c.coef, c.p, c.sigma, y);
            EXPECT_NEAR(ratio.evaluate(y), expected, 1e-12 * (1 + std::abs(expected)))
                << "k=" << c.coef.size() << " p=" << c.p << " n=" << c.n << " variant=" << variant;
        }
    }
}

TEST(WarmLogLikelihoodRatio, ZeroOutputIsFiniteAndNotAboveZero) {
    // ln E[exp(-|C x|^2 / 2 sigma^2)] <= 0, with equality only if x = 0 surely.
    const std::vector<double> coef = {1.0, 0.5, 0.2};
    WarmLogLikelihoodRatio ratio(coef, 0.1, 1.0);
    const std::vector<double> y(12, 0.0);
    const double value = ratio.evaluate(y);
    EXPECT_TRUE(std::isfinite(value));
    EXPECT_LE(value, 0.0);
    EXPECT_NEAR(value, brute_force_log_ratio(coef, 0.1, 1.0, y), 1e-12);
}

TEST(WarmLogLikelihoodRatio, EvaluationsAreIndependentOfEachOther) {
    const std::vector<double> coef = {1.0, -0.3, 0.6};
    WarmLogLikelihoodRatio reused(coef, 0.2, 0.7);
    const std::vector<double> long_y(15, 0.4);
    const std::vector<double> short_y = {0.3, -1.2, 2.0, 0.1};
    reused.evaluate(long_y);  // leaves a longer scratch behind
    WarmLogLikelihoodRatio fresh(coef, 0.2, 0.7);
    EXPECT_EQ(reused.evaluate(short_y), fresh.evaluate(short_y));
}

TEST(WarmLogLikelihoodRatio, SideBySideEvaluationIsBitIdentical) {
    struct Case {
        std::vector<double> coef;
        double p;
        std::size_t n;
        std::size_t count;  // not always a multiple of the lanes
    };
    const Case cases[] = {
        {{1.0, 0.5, 0.25}, 0.1, 17, 11}, {{1.0}, 0.3, 9, 4}, {{0.9, 0.8, 0.7, 0.6, 0.5, 0.4}, 1.0, 4, 6}, {{1.0, 0.2}, 0.5, 1, 3},
    };
    for (const Case& c : cases) {
        std::vector<double> ys(c.n * c.count);
        for (std::size_t i = 0; i < ys.size(); ++i) ys[i] = std::cos(0.37 * static_cast<double>(i * i % 101)) * 1.7;
        WarmLogLikelihoodRatio together(c.coef, c.p, 0.8);
        WarmLogLikelihoodRatio alone(c.coef, c.p, 0.8);
        std::vector<double> out(c.count);
        together.evaluate_many(ys, c.n, out);
        for (std::size_t i = 0; i < c.count; ++i) {
            const double single = alone.evaluate(std::span<const double>(ys).subspan(i * c.n, c.n));
            EXPECT_EQ(std::bit_cast<std::uint64_t>(out[i]), std::bit_cast<std::uint64_t>(single)) << i;
        }
    }
}

TEST(WarmLogLikelihoodRatio, NonFiniteInputsGiveNonFiniteLosses) {
    const std::vector<double> y = {0.1, 0.2, 0.3};
    for (const std::vector<double>& coef : {std::vector<double>{1.0, std::nan("")}, std::vector<double>{kInf}}) {
        WarmLogLikelihoodRatio ratio(coef, 0.3, 1.0);
        EXPECT_FALSE(std::isfinite(ratio.evaluate(y)));
    }
}

}  // namespace
}  // namespace kesto
