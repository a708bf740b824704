#include "matrix_factorization/lambda_cgd_patterns.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "matrix_factorization/work_limits.hpp"

namespace kesto::lambda_cgd {

// Why a bound, and which one.
//
// The column m of the momentum strategy, m[u] = sum_{v <= u} beta^(u-v) lambda^v,
// is a convolution of two geometric sequences, hence log-concave: it rises
// while m[u+1] > m[u] (from m[1] = lambda + beta > 1) and falls after its mode.
// A pattern other than the earliest can then be the worst: after column
// normalization this happens (lambda = 0.6, beta = 0.5, n = 16, b = 8: steps
// (3, 11) beat (0, 8)); without it no case is known, but none is proved either.
//
// Write X[i][j] for the (plain or normalized) inner product of columns i <= j.
// In a pattern t_0 < t_1 < ... of at most k steps b apart, t_p >= p b and
// t_q - t_p >= (q - p) b, so every pair (p, q) is a pair (i, j) of the cone
//   i >= p b,  j - i >= (q - p) b,
// whose corner (p b, q b) is the earliest pattern's pair. All X >= 0, so
//   ||sum of columns||^2 <= sum_p X[t_p][t_p] + 2 sum_{p<q} H(p, q),
//   H(p, q) = max of X over the cone of (p, q),
// with X[t_p][t_p] <= X[p b][p b] (a column's norm shrinks as it starts later).
// The bound equals the earliest pattern's value when each cone peaks at its
// corner, and in the cases checked against brute force it stays within 1e-5
// of the true maximum.
//
// For i <= j, d = j - i and L = n - j shared rows, splitting m[u + d] as
// beta^(u+1) m[d-1] + lambda^d m[u] gives
//   <column i, column j> = beta m[d-1] P[L] + lambda^d N[L],
//   P[L] = sum_{u<L} beta^u m[u],  N[L] = sum_{u<L} m[u]^2,
// a sum of non-negative terms, so each entry costs O(1) from prefix sums of
// non-negative terms (no cancellation). Normalized entries divide it by
// sqrt(N[L + d] N[L]).
//
// Far pairs are not evaluated one by one. From the mode on, m is non-increasing,
// and for every pair at distance d > mode:
//   plain:      X <= beta m[d-1] P_inf + lambda^d N_inf, non-increasing in d,
//               P_inf = 1 / ((1 - beta^2)(1 - lambda beta)),
//               N_inf = (1 + lambda beta) / ((1 - lambda^2)(1 - beta^2)(1 - lambda beta));
//   normalized: X <= (beta m[d-1] P[L] + lambda^d N[L]) / N[L] <= m[d]
//               (since beta^u <= m[u], P[L] <= N[L]), non-increasing in d.
// Pairs from the distance where that tail bound falls below 1e-17 / k^2 on are
// charged the tail bound, which adds at most 1e-17 to the result.

namespace {

struct Prefixes {
    std::vector<double> m;            // m[u], u < n
    std::vector<double> lambda_pow;   // lambda^d, d < n
    std::vector<double> beta_sums;    // P[L], L <= n
    std::vector<double> square_sums;  // N[L], L <= n
};

Prefixes prefixes(std::uint64_t n, double lambda, double beta) {
    Prefixes x{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n + 1, 0.0),
               std::vector<double>(n + 1, 0.0)};
    double previous = 0.0;
    double lambda_power = 1.0;
    double beta_power = 1.0;
    for (std::uint64_t u = 0; u < n; ++u) {
        x.lambda_pow[u] = lambda_power;
        x.m[u] = beta * previous + lambda_power;
        x.beta_sums[u + 1] = x.beta_sums[u] + beta_power * x.m[u];
        x.square_sums[u + 1] = x.square_sums[u] + x.m[u] * x.m[u];
        previous = x.m[u];
        lambda_power *= lambda;
        beta_power *= beta;
    }
    return x;
}

}  // namespace

Result<double> worst_pattern_bound(std::uint64_t n, std::uint64_t min_sep, std::uint64_t k, double lambda,
                                   double momentum, Columns columns) {
    constexpr std::string_view operation = "the lambda-CGD sensitivity";
    if (auto ok = check_buffer_entries(static_cast<double>(n) + 1.0, operation, "n_steps"); !ok) {
        return fail(ok.error());
    }
    const double beta = momentum;
    const std::uint64_t b = min_sep;
    const bool normalized = columns == Columns::Normalized;
    const Prefixes x = prefixes(n, lambda, beta);

    const auto entry = [&](std::uint64_t d, std::uint64_t shared_rows) {
        const double product = (d == 0 ? 0.0 : beta * x.m[d - 1] * x.beta_sums[shared_rows]) +
                               x.lambda_pow[d] * x.square_sums[shared_rows];
        if (!normalized) return product;
        return product / std::sqrt(x.square_sums[shared_rows + d] * x.square_sums[shared_rows]);
    };

    // The mode of m, and the tail bound valid for every distance beyond it.
    std::uint64_t mode = 0;
    while (mode + 1 < n && x.m[mode + 1] > x.m[mode]) ++mode;
    const double beta_limit = 1.0 / ((1.0 - beta * beta) * (1.0 - lambda * beta));
    const double square_limit = (1.0 + lambda * beta) / ((1.0 - lambda * lambda) * (1.0 - beta * beta) *
                                                        (1.0 - lambda * beta));
    // Doubled to cover the rounding of a few operations.
    const auto tail = [&](std::uint64_t d) {
        const double bound = normalized ? x.m[d] : beta * x.m[d - 1] * beta_limit + x.lambda_pow[d] * square_limit;
        return 2.0 * bound;
    };
    const double columns_count = static_cast<double>(k);
    const double negligible = 1e-17 / (columns_count * columns_count);
    std::uint64_t cutoff = mode + 1;  // the first distance charged the tail bound (n: none)
    while (cutoff < n && !(tail(cutoff) <= negligible)) ++cutoff;

    const double rows = static_cast<double>(n);
    const double evaluated = rows * static_cast<double>(std::min(cutoff, n));
    const double separations = std::min(columns_count, static_cast<double>(cutoff / b + 1));
    if (auto ok = check_loop_work((normalized ? 30.0 : 8.0) * evaluated + columns_count * separations + 8.0 * rows,
                                  operation, "n_steps or raise min_sep");
        !ok) {
        return fail(ok.error());
    }

    // Separations s with s b below the cutoff are tracked row by row: cone[s] is
    // the largest X[i][j] over the rows i seen so far (from the last up) and
    // j - i >= s b.
    const std::uint64_t tracked = std::min<std::uint64_t>(k - 1, cutoff == 0 ? 0 : (cutoff - 1) / b);
    std::vector<double> cone(tracked + 1, 0.0);
    double total = 0.0;
    for (std::uint64_t i = n; i-- > 0;) {
        const std::uint64_t room = n - 1 - i;  // the largest distance in row i
        if (room >= b) {
            const std::uint64_t last = std::min(room, cutoff - 1);
            double best = room >= cutoff ? tail(cutoff) : 0.0;
            for (std::uint64_t d = last; d >= b; --d) {
                best = std::max(best, entry(d, n - i - d));
                if (d % b == 0 && d / b <= tracked) cone[d / b] = std::max(cone[d / b], best);
            }
        }
        if (i % b != 0 || i / b >= k) continue;
        // Row i is the p-th step of the earliest pattern: add its diagonal and its
        // pairs with the later steps q = p + s.
        const std::uint64_t p = i / b;
        const std::uint64_t later = k - 1 - p;
        double pairs = 0.0;
        for (std::uint64_t s = 1; s <= std::min(later, tracked); ++s) pairs += cone[s];
        if (later > tracked) {
            // Separations whose distance reaches the cutoff: the tail bound at
            // the first of them covers them all.
            pairs += static_cast<double>(later - tracked) * tail(std::min((tracked + 1) * b, n - 1));
        }
        total += (normalized ? 1.0 : x.square_sums[n - i]) + 2.0 * pairs;
    }
    return total;
}

}  // namespace kesto::lambda_cgd
