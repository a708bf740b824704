#include "numerics/truncation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "numerics/logspace.hpp"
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

}  // namespace

IndexLogMgf index_log_mgf(std::span<const double> probs) {
    KESTO_ASSERT(!probs.empty(), "self-convolution bounds of an empty vector");
    IndexLogMgf table;
    table.len = probs.size();
    const std::size_t len = probs.size();
    std::vector<double> log_probs(len);
    for (std::size_t i = 0; i < len; ++i) {
        log_probs[i] = probs[i] > 0 ? std::log(probs[i]) : -std::numeric_limits<double>::infinity();
    }
    // Computed on the pool, one tilt per task, so the values do not depend on it.
    parallel_for(IndexLogMgf::kTilts, 1, [&](std::size_t begin, std::size_t end) {
        std::vector<double> tilted(len);
        for (std::size_t t = begin; t < end; ++t) {
            const double theta = table.tilt(static_cast<int>(t));
            if (theta == 0) continue;
            for (std::size_t i = 0; i < len; ++i) tilted[i] = log_probs[i] + static_cast<double>(i) * theta;
            table.values[t] = log_sumexp(tilted);
        }
    });
    return table;
}

std::pair<std::uint64_t, std::uint64_t> compute_self_convolve_bounds_asymmetric(std::span<const double> probs,
                                                                               std::uint64_t count,
                                                                               double upper_budget,
                                                                               double lower_budget) {
    KESTO_ASSERT(!probs.empty(), "self-convolution bounds of an empty vector");
    if (!(upper_budget > 0) && !(lower_budget > 0)) return {0, saturating_mul(probs.size() - 1, count)};
    return self_convolve_bounds(index_log_mgf(probs), count, upper_budget, lower_budget);
}

std::pair<std::uint64_t, std::uint64_t> self_convolve_bounds(const IndexLogMgf& log_mgf, std::uint64_t count,
                                                             double upper_budget, double lower_budget) {
    const std::uint64_t top = saturating_mul(log_mgf.len - 1, count);
    if (!(upper_budget > 0) && !(lower_budget > 0)) return {0, top};

    const double log_upper = std::log(upper_budget);
    const double log_lower = std::log(lower_budget);
    const double copies = static_cast<double>(count);
    std::uint64_t lo = 0;
    std::uint64_t hi = top;
    for (int t = 0; t < IndexLogMgf::kTilts; ++t) {
        const double theta = log_mgf.tilt(t);
        if (theta == 0) continue;
        // Chernoff: the mass above c (below f) is at most e^(n K(theta) - theta c).
        if (theta > 0 && upper_budget > 0) {
            hi = std::min(hi, saturating_index(std::ceil((log_mgf.values[t] * copies - log_upper) / theta)));
        }
        if (theta < 0 && lower_budget > 0) {
            lo = std::max(lo, saturating_index(std::floor((log_mgf.values[t] * copies - log_lower) / theta)));
        }
    }
    lo = std::min(lo, top);
    hi = std::max(hi, lo);
    return {lo, hi};
}

// Where the tilt centres the tilted law, as a fraction of the way to the
// level: its bounds stay within about 1e-6 of the masses from the middle of
// the body to well past the level, and the untilted ones cover the body.
constexpr double kTiltReach = 0.6;

std::vector<double> upper_tail_tilts(std::span<const double> probs, std::uint64_t count, double level) {
    // Mean and variance of the index under the non-negative masses.
    double mass = 0.0;
    double first = 0.0;
    for (std::size_t i = 0; i < probs.size(); ++i) {
        const double p = probs[i] > 0.0 ? probs[i] : 0.0;
        mass += p;
        first += p * static_cast<double>(i);
    }
    if (!(mass > 0.0)) return {};
    const double mean = first / mass;
    double second = 0.0;
    for (std::size_t i = 0; i < probs.size(); ++i) {
        const double p = probs[i] > 0.0 ? probs[i] : 0.0;
        const double d = static_cast<double>(i) - mean;
        second += p * d * d;
    }
    const double spread = std::sqrt(static_cast<double>(count) * second / mass);
    if (!(spread > 0.0) || !(level > 0.0 && level < 1.0)) return {};
    // Tilting a law of variance s^2 by t moves its centre by about t s^2; its
    // upper tail falls to `level` about z = sqrt(2 ln(1 / level)) s above the centre.
    const double reach = std::sqrt(-2.0 * std::log(level)) / spread;
    // Kept below 128 / len so that e^(t len) stays far from overflow.
    const double cap = 128.0 / static_cast<double>(probs.size());
    // Rounded down to 21 significant bits, so that the tilt times any index
    // below 2^32 is exact.
    const auto dyadic = [](double x) {
        int exponent = 0;
        std::frexp(x, &exponent);
        return std::ldexp(std::floor(std::ldexp(x, 21 - exponent)), exponent - 21);
    };
    return {dyadic(std::min(kTiltReach * reach, cap))};
}

}  // namespace kesto
