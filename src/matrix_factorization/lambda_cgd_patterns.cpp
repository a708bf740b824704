#include "matrix_factorization/lambda_cgd_patterns.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/work_limit.hpp"
#include "matrix_factorization/work_limits.hpp"
#include "base/interrupt.hpp"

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
// of the true maximum. Plain pairs grow with the rows they share (their sums
// only gain non-negative terms), so a plain cone peaks on the pattern's own row
// and only the k pattern rows need scanning.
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
// Pairs from the distance where that tail bound falls below 1e-17 / k on are
// charged the tail bound: at most k^2 such pairs add at most 1e-17 k, below
// 1e-17 of the result (each of the k diagonal terms is at least 1).
//
// Normalized pairs are also bounded through the stationary column: for L >= L0
// shared rows, X <= I_inf(d) / N[L0] with I_inf(d) = beta m[d-1] P_inf +
// lambda^d N_inf, within 1e-14 of the true stationary correlation once
// N[L0] >= (1 - 1e-14) N_inf. Rows whose every pair below the cutoff shares at
// least L0 rows are folded in at once through it, so only the rows near the
// end of the run are scanned.

namespace {

// Sums over the first rows of the column: m[u] and lambda^u for u < read
// (the rows that are read; 0 beyond), P[L] and N[L] for L <= length, each from
// non-negative terms.
struct Prefixes {
    std::vector<double> m;
    std::vector<double> lambda_pow;
    std::vector<double> beta_sums;    // P
    std::vector<double> square_sums;  // N
};

Prefixes prefixes(std::uint64_t length, std::uint64_t read, double lambda, double beta) {
    Prefixes x{std::vector<double>(length), std::vector<double>(length), std::vector<double>(length + 1, 0.0),
               std::vector<double>(length + 1, 0.0)};
    double previous = 0.0;
    double lambda_power = 1.0;
    double beta_power = 1.0;
    for (std::uint64_t u = 0; u < length; ++u) {
        x.lambda_pow[u] = lambda_power;
        x.m[u] = beta * previous + lambda_power;
        x.beta_sums[u + 1] = x.beta_sums[u] + beta_power * x.m[u];
        x.square_sums[u + 1] = x.square_sums[u] + x.m[u] * x.m[u];
        if (u + 1 >= read && x.m[u] < 0x1p-54) {
            // m[u] < m[0] = 1, so the (rounded) column is past its mode and no
            // later entry exceeds m[u]: every later term is below 2^-54 and
            // leaves both sums (at least 1) unchanged. Stopping here spares the
            // subnormal products the powers would reach.
            std::fill(x.beta_sums.begin() + static_cast<std::ptrdiff_t>(u) + 2, x.beta_sums.end(), x.beta_sums[u + 1]);
            std::fill(x.square_sums.begin() + static_cast<std::ptrdiff_t>(u) + 2, x.square_sums.end(),
                      x.square_sums[u + 1]);
            break;
        }
        previous = x.m[u];
        lambda_power *= lambda;
        beta_power *= beta;
    }
    return x;
}

class PatternBound {
public:
    PatternBound(std::uint64_t n, std::uint64_t b, std::uint64_t k, double lambda, double beta, bool normalized)
        : n_(n), b_(b), k_(k), lambda_(lambda), beta_(beta), normalized_(normalized),
          beta_limit_(1.0 / ((1.0 - beta * beta) * (1.0 - lambda * beta))),
          square_limit_((1.0 + lambda * beta) / ((1.0 - lambda * lambda) * (1.0 - beta * beta) *
                                                 (1.0 - lambda * beta))),
          subnormal_distance_(std::ceil(std::log(std::numeric_limits<double>::min()) / std::log(lambda))) {
        find_cutoff();
        if (normalized_) find_settled_rows();
        work_ = scan_work(static_cast<double>(n_ - far_rows_), static_cast<double>(cutoff_)) +
                static_cast<double>(k_) * pattern_bound_operations_per_step +
                static_cast<double>(prefix_length()) * pattern_bound_operations_per_prefix_row;
    }

    // Weighted operations the bound will run.
    double work() const { return work_; }
    std::uint64_t prefix_length() const { return normalized_ ? n_ - far_rows_ : n_; }

    // The bound, or PldError::interrupted() on a stop request (polled between rows).
    Result<double> run() {
        // m and lambda^d are read at distances up to the cutoff only.
        x_ = prefixes(prefix_length(), cutoff_ + 1, lambda_, beta_);
        tracked_ = std::min<std::uint64_t>(k_ - 1, (cutoff_ - 1) / b_);
        cone_.assign(tracked_ + 1, 0.0);
        StopPoller poller;
        double total = 0.0;
        if (!normalized_) {
            for (std::uint64_t p = k_; p-- > 0;) {
                if (poller.stopped(cutoff_ + tracked_)) return fail(PldError::interrupted());
                scan_row(p * b_);
                total += pattern_row(p, sum_cone(std::min(k_ - 1 - p, tracked_)));
            }
            return total;
        }
        for (std::uint64_t i = n_; i-- > far_rows_;) {
            if (poller.stopped(cutoff_ + tracked_)) return fail(PldError::interrupted());
            scan_row(i);
            if (i % b_ == 0 && i / b_ < k_) total += pattern_row(i / b_, sum_cone(std::min(k_ - 1 - i / b_, tracked_)));
        }
        if (far_rows_ == 0) return total;
        fold_far_rows();
        std::vector<double> cone_sums(tracked_ + 1, 0.0);
        for (std::uint64_t s = 1; s <= tracked_; ++s) cone_sums[s] = cone_sums[s - 1] + cone_[s];
        for (std::uint64_t p = std::min(k_, (far_rows_ - 1) / b_ + 1); p-- > 0;) {
            if (poller.stopped()) return fail(PldError::interrupted());
            total += pattern_row(p, cone_sums[std::min(k_ - 1 - p, tracked_)]);
        }
        return total;
    }

private:
    // The tail bound at distance d from m[d - 1], m[d] and lambda^d (valid past
    // the mode), doubled to cover the rounding of its few operations.
    double tail_from(double m_before, double m_at, double lambda_power) const {
        return 2.0 * (normalized_ ? m_at : beta_ * m_before * beta_limit_ + lambda_power * square_limit_);
    }
    double tail(std::uint64_t d) const { return tail_from(x_.m[d - 1], x_.m[d], x_.lambda_pow[d]); }

    // Plain pairs grow with the rows they share, so within a cone the pattern's
    // own row is the largest: only the k pattern rows are scanned. Normalized
    // pairs are scanned over the rows near the end, where the stationary bound
    // is not yet tight (every row if it never is); each scans the distances
    // below the cutoff that fit before the end of the run, so the last cutoff
    // rows scan fewer (cutoff <= near_rows).
    // Distances from where lambda^d is subnormal cost many times more.
    double scan_work(double near_rows, double cutoff) const {
        const double onset = std::min(cutoff, subnormal_distance_);
        if (!normalized_) {
            return static_cast<double>(k_) * (pattern_bound_operations_per_plain_pair * onset +
                                              pattern_bound_operations_per_subnormal_pair * (cutoff - onset));
        }
        const auto below = [near_rows](double d) { return d * (near_rows - d / 2.0); };  // entries at distances < d
        return pattern_bound_operations_per_normalized_pair * below(onset) +
               pattern_bound_operations_per_subnormal_pair * (below(cutoff) - below(onset));
    }

    // Whether the searches below may stop: the call would already be refused,
    // for its work or for its prefix sums (at least `near_rows` rows long, or n).
    bool beyond_limit(double near_rows, double cutoff) const {
        return scan_work(near_rows, cutoff) > max_call_operations || near_rows > max_buffer_entries;
    }

    // The first distance past the mode whose tail bound is below 1e-17 / k (n: none).
    void find_cutoff() {
        const double negligible = 1e-17 / static_cast<double>(k_);
        double before = 1.0;                // m[cutoff - 1]
        double at = lambda_ + beta_;        // m[cutoff]
        double lambda_power = lambda_;      // lambda^cutoff
        bool past_mode = false;
        cutoff_ = 1;
        while (cutoff_ < n_ && !beyond_limit(static_cast<double>(cutoff_), static_cast<double>(cutoff_))) {
            past_mode = past_mode || !(at > before);
            if (past_mode && tail_from(before, at, lambda_power) <= negligible) break;
            lambda_power *= lambda_;
            before = at;
            at = beta_ * at + lambda_power;
            ++cutoff_;
        }
    }

    // Normalized pairs at distance d < cutoff sharing L >= L0 rows satisfy
    //   X <= I_inf(d) / N[L0],  I_inf(d) = beta m[d-1] P_inf + lambda^d N_inf,
    // within 1e-14 of the stationary correlation once N[L0] >= (1 - 1e-14) N_inf.
    // Rows i with n - i >= L0 + cutoff share at least L0 rows with every pair
    // below the cutoff; they are the far rows (0 when L0 + cutoff reaches n).
    void find_settled_rows() {
        double previous = 0.0;
        double lambda_power = 1.0;
        double sum = 0.0;
        std::uint64_t rows = 0;
        const double cutoff = static_cast<double>(cutoff_);
        while (rows < n_ && !(sum >= (1.0 - 1e-14) * square_limit_) &&
               !beyond_limit(static_cast<double>(rows) + cutoff, cutoff)) {
            const double m = beta_ * previous + lambda_power;
            sum += m * m;
            previous = m;
            lambda_power *= lambda_;
            ++rows;
        }
        settled_squares_ = sum;
        far_rows_ = rows + cutoff_ < n_ ? n_ - (rows + cutoff_) : 0;
    }

    // Pair (i, i + d) with L = n - i - d shared rows.
    double entry(std::uint64_t d, std::uint64_t shared_rows) const {
        const double product = beta_ * x_.m[d - 1] * x_.beta_sums[shared_rows] +
                               x_.lambda_pow[d] * x_.square_sums[shared_rows];
        if (!normalized_) return product;
        return product / std::sqrt(x_.square_sums[shared_rows + d] * x_.square_sums[shared_rows]);
    }

    // Folds row i into the cones: cone[s] becomes at least the largest pair
    // (i, j) with j - i >= s b.
    void scan_row(std::uint64_t i) {
        const std::uint64_t room = n_ - 1 - i;  // the largest distance in row i
        if (room < b_) return;
        double best = room >= cutoff_ ? tail(cutoff_) : 0.0;
        const std::uint64_t last = std::min(room, cutoff_ - 1);
        std::uint64_t separation = last / b_;  // of the next multiple of b at or below d
        std::uint64_t multiple = separation * b_;
        for (std::uint64_t d = last; d >= b_; --d) {
            best = std::max(best, entry(d, n_ - i - d));
            if (d == multiple) {
                if (separation <= tracked_) cone_[separation] = std::max(cone_[separation], best);
                --separation;
                multiple -= b_;
            }
        }
    }

    // Folds every far row at once through the stationary bound.
    void fold_far_rows() {
        double best = tail(cutoff_);
        std::uint64_t separation = (cutoff_ - 1) / b_;
        std::uint64_t multiple = separation * b_;
        for (std::uint64_t d = cutoff_ - 1; d >= b_; --d) {
            const double stationary = beta_ * x_.m[d - 1] * beta_limit_ + x_.lambda_pow[d] * square_limit_;
            best = std::max(best, stationary / settled_squares_);
            if (d == multiple) {
                if (separation <= tracked_) cone_[separation] = std::max(cone_[separation], best);
                --separation;
                multiple -= b_;
            }
        }
    }

    double sum_cone(std::uint64_t separations) const {
        double sum = 0.0;
        for (std::uint64_t s = 1; s <= separations; ++s) sum += cone_[s];
        return sum;
    }

    // The p-th step of the earliest pattern: its diagonal and its pairs with the
    // later steps q = p + s, given the sum of the tracked cones it meets.
    double pattern_row(std::uint64_t p, double tracked_pairs) const {
        const std::uint64_t later = k_ - 1 - p;
        double pairs = tracked_pairs;
        if (later > tracked_) {
            // Separations whose distance reaches the cutoff: the tail bound there
            // covers them all.
            pairs += static_cast<double>(later - tracked_) * tail(cutoff_);
        }
        return (normalized_ ? 1.0 : x_.square_sums[n_ - p * b_]) + 2.0 * pairs;
    }

    std::uint64_t n_, b_, k_;
    double lambda_, beta_;
    bool normalized_;
    double beta_limit_;    // P_inf
    double square_limit_;  // N_inf
    double subnormal_distance_;  // about the first d with lambda^d below the smallest normal double
    std::uint64_t cutoff_ = 1;
    std::uint64_t far_rows_ = 0;
    double settled_squares_ = 0.0;
    double work_ = 0.0;
    std::uint64_t tracked_ = 0;
    Prefixes x_;
    std::vector<double> cone_;
};

}  // namespace

Result<double> worst_pattern_bound(std::uint64_t n, std::uint64_t min_sep, std::uint64_t k, double lambda,
                                   double momentum, Columns columns) {
    constexpr std::string_view operation = "the lambda-CGD sensitivity";
    PatternBound bound(n, min_sep, k, lambda, momentum, columns == Columns::Normalized);
    KESTO_TRY(check_call_work(bound.work(), operation,
                              "n_steps or max_participations (rates near 1 cost the most)"));
    KESTO_TRY(check_buffer_entries(static_cast<double>(bound.prefix_length()) + 1.0, operation, "n_steps"));
    return bound.run();
}

}  // namespace kesto::lambda_cgd
