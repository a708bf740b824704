#include "numerics/truncation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "numerics/logspace.hpp"
#include "parallel/interrupt.hpp"
#include "parallel/pool.hpp"
#include "panic.hpp"

namespace kesto {

namespace {

constexpr std::uint64_t kMaxIndex = std::numeric_limits<std::uint64_t>::max();

// An index from a real with saturation: negatives and NaN give 0, values at or
// above 2^64 the largest index.
std::uint64_t saturating_index(double x) {
    if (!(x > 0)) return 0;
    if (x >= 18446744073709551616.0) return kMaxIndex;
    return static_cast<std::uint64_t>(x);
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? kMaxIndex : product;
}

// Tilt t = 0..39 is k / len for k = t - 20: k runs from -20 to 19.
double tilt(int t, std::uint64_t len) { return static_cast<double>(t - 20) / static_cast<double>(len); }

}  // namespace

std::pair<std::uint64_t, std::uint64_t> compute_self_convolve_bounds_asymmetric(std::span<const double> probs,
                                                                               std::uint64_t count,
                                                                               double upper_budget,
                                                                               double lower_budget) {
    KESTO_ASSERT(!probs.empty(), "self-convolution bounds of an empty vector");
    const std::uint64_t len = probs.size();
    const std::uint64_t top = saturating_mul(len - 1, count);
    if (!(upper_budget > 0) && !(lower_budget > 0)) return {0, top};

    const double log_upper = std::log(upper_budget);
    const double log_lower = std::log(lower_budget);
    const double copies = static_cast<double>(count);
    std::uint64_t lo = 0;
    std::uint64_t hi = top;

    std::vector<double> log_probs(len);
    for (std::size_t i = 0; i < len; ++i) {
        log_probs[i] = probs[i] > 0 ? std::log(probs[i]) : -std::numeric_limits<double>::infinity();
    }
    // The log-moment-generating function of the index at each tilt, computed
    // on the pool (one tilt per task, so the values do not depend on it).
    constexpr int kTilts = 40;
    std::vector<double> log_mgf(kTilts);
    parallel_for(kTilts, 1, [&](std::size_t begin, std::size_t end) {
        std::vector<double> tilted(len);
        for (std::size_t t = begin; t < end; ++t) {
            // A stopped call's bounds are never used: the convolution polls before its result exists.
            if (stop_requested()) return;
            const double theta = tilt(static_cast<int>(t), len);
            if (theta == 0) continue;
            for (std::size_t i = 0; i < len; ++i) tilted[i] = log_probs[i] + static_cast<double>(i) * theta;
            log_mgf[t] = log_sumexp(tilted);
        }
    });
    for (int t = 0; t < kTilts; ++t) {
        const double theta = tilt(t, len);
        if (theta == 0) continue;
        // Chernoff: the mass above c (below f) is at most e^(n K(theta) - theta c).
        if (theta > 0 && upper_budget > 0) {
            hi = std::min(hi, saturating_index(std::ceil((log_mgf[t] * copies - log_upper) / theta)));
        }
        if (theta < 0 && lower_budget > 0) {
            lo = std::max(lo, saturating_index(std::floor((log_mgf[t] * copies - log_lower) / theta)));
        }
    }
    lo = std::min(lo, top);
    hi = std::max(hi, lo);
    return {lo, hi};
}

}  // namespace kesto
