// The lambda-CGD sensitivities with momentum against every two-step pattern.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "matrix_factorization/lambda_cgd.hpp"

namespace kesto {
namespace {

// Gram matrix of the momentum strategy over n rows, in long double.
std::vector<std::vector<long double>> gram(std::uint64_t n, double lambda, double beta) {
    std::vector<long double> m(n);
    long double previous = 0.0L;
    long double power = 1.0L;
    for (std::uint64_t u = 0; u < n; ++u) {
        m[u] = static_cast<long double>(beta) * previous + power;
        previous = m[u];
        power *= static_cast<long double>(lambda);
    }
    std::vector<std::vector<long double>> x(n, std::vector<long double>(n, 0.0L));
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t j = i; j < n; ++j) {
            for (std::uint64_t u = 0; u + j < n; ++u) x[i][j] += m[u + j - i] * m[u];
            x[j][i] = x[i][j];
        }
    }
    return x;
}

// The largest squared norm over patterns of at most two steps min_sep apart.
long double two_step_truth(const std::vector<std::vector<long double>>& x, std::uint64_t min_sep, bool normalized) {
    const std::uint64_t n = x.size();
    const auto entry = [&](std::uint64_t i, std::uint64_t j) {
        return normalized ? x[i][j] / std::sqrt(x[i][i] * x[j][j]) : x[i][j];
    };
    long double best = 0.0L;
    for (std::uint64_t i = 0; i < n; ++i) {
        best = std::max(best, entry(i, i));
        for (std::uint64_t j = i + min_sep; j < n; ++j) {
            best = std::max(best, entry(i, i) + entry(j, j) + 2 * entry(i, j));
        }
    }
    return best;
}

TEST(LambdaCgdPatterns, BoundEveryTwoStepPattern) {
    struct Case {
        double lambda, beta;
        std::uint64_t n, min_sep;
    };
    // (0.6, 0.5, 16, 8): steps (3, 11) are worse than (0, 8) once normalized.
    // n = 300 reaches the distances charged the tail bound and the rows folded
    // through the stationary column.
    for (const Case& c : {Case{0.6, 0.5, 16, 8}, Case{0.9, 0.9, 40, 3}, Case{0.5, 0.5 + 2e-10, 30, 4},
                          Case{0.6, 0.5, 300, 2}, Case{0.7, 0.7, 300, 5}}) {
        const auto x = gram(c.n, c.lambda, c.beta);
        for (const bool normalized : {false, true}) {
            const long double truth = two_step_truth(x, c.min_sep, normalized);
            const auto value = normalized
                                   ? lambda_cgd_normalized_sensitivity_squared(c.n, c.min_sep, 2, c.lambda, c.beta)
                                   : lambda_cgd_sensitivity_squared(c.n, c.min_sep, 2, c.lambda, c.beta);
            ASSERT_TRUE(value.has_value());
            EXPECT_GE(static_cast<long double>(*value), truth * (1.0L - 1e-13L))
                << c.lambda << " " << c.beta << " " << c.n << " " << c.min_sep << " " << normalized;
            EXPECT_LE(static_cast<long double>(*value), truth * (1.0L + 1e-5L))
                << c.lambda << " " << c.beta << " " << c.n << " " << c.min_sep << " " << normalized;
        }
    }
}

}  // namespace
}  // namespace kesto
