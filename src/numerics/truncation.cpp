#include "numerics/truncation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "numerics/logspace.hpp"
#include "base/saturating.hpp"
#include "base/interrupt.hpp"
#include "parallel/pool.hpp"
#include "base/panic.hpp"

namespace kesto {

namespace {

// Logarithms per pool task in index_log_mgf.
constexpr std::size_t kLogGrain = 8192;

}  // namespace

IndexLogMgf index_log_mgf(std::span<const double> probs) {
    KESTO_ASSERT(!probs.empty(), "self-convolution bounds of an empty vector");
    IndexLogMgf table;
    table.len = probs.size();
    const std::size_t len = probs.size();
    // Computed on the pool, each log and each tilt on its own, so the values do not depend on it.
    std::vector<double> log_probs(len);
    parallel_for(len, kLogGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            log_probs[i] = probs[i] > 0 ? std::log(probs[i]) : -std::numeric_limits<double>::infinity();
        }
    });
    parallel_for(IndexLogMgf::kTilts, 1, [&](std::size_t begin, std::size_t end) {
        std::vector<double> tilted(len);
        for (std::size_t t = begin; t < end; ++t) {
            const double theta = table.tilt(static_cast<int>(t));
            if (theta == 0) continue;
            for (std::size_t i = 0; i < len; ++i) tilted[i] = log_probs[i] + static_cast<double>(i) * theta;
            const std::optional<double> value = log_sumexp_unless_stopped(tilted);
            if (!value) return;  // the caller discards a stopped call's table
            table.values[t] = *value;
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
            hi = std::min(hi, saturating_u64(std::ceil((log_mgf.values[t] * copies - log_upper) / theta)));
        }
        if (theta < 0 && lower_budget > 0) {
            lo = std::max(lo, saturating_u64(std::floor((log_mgf.values[t] * copies - log_lower) / theta)));
        }
    }
    lo = std::min(lo, top);
    hi = std::max(hi, lo);
    return {lo, hi};
}

namespace {

// Candidate tilts: t_j = kLargestTilt / len * 2^(-j/2), a geometric grid down
// to a 2^-16 fraction of the largest, fine enough for a tilt whose only job is
// to centre the tilted law roughly where it is asked to.
constexpr double kLargestTilt = 128.0;
constexpr int kTiltCandidates = 33;
// ln of the largest Chernoff bound on the share of a tilted law above the
// window that a tilt may have. Any value is sound; e^-15 (about 3e-7), found
// by trial on subsampled Gaussians, bars the tilts whose fold spoils the tail
// and keeps the larger ones that reach deeper (the bound is far from tight).
constexpr double kFoldLogMass = -15.0;

// ln sum_i p_i e^(t i) for every candidate, the exponentials by blocks (one
// exp per 64 indices, products within): rounding here only moves the choice.
std::vector<double> candidate_log_mgf(std::span<const double> probs, const std::vector<double>& tilts) {
    std::vector<double> values(tilts.size());
    parallel_for(tilts.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c) {
            const double t = tilts[c];
            double steps[64];
            for (int m = 0; m < 64; ++m) steps[m] = std::exp(t * m);
            double total = 0.0;
            for (std::size_t start = 0; start < probs.size(); start += 64) {
                const double base = std::exp(t * static_cast<double>(start));
                const std::size_t width = std::min<std::size_t>(64, probs.size() - start);
                double block = 0.0;
                for (std::size_t m = 0; m < width; ++m) {
                    const double p = probs[start + m];
                    block += (p > 0.0 ? p : 0.0) * steps[m];
                }
                total += block * base;
            }
            values[c] = std::log(total);
        }
    });
    return values;
}

// Rounded down to 21 significant bits, so that the tilt times any index
// below 2^32 is exact.
double dyadic(double x) {
    int exponent = 0;
    std::frexp(x, &exponent);
    return std::ldexp(std::floor(std::ldexp(x, 21 - exponent)), exponent - 21);
}

// The candidate tilts for probs, their log-MGFs, and which of them leave
// almost none of the tilted count-fold law above hi, where the windowed
// transform folds it back into the window: by Chernoff at any larger candidate
// s, that part is at most e^(n (K(s) - K(t)) - (s - t)(hi + 1)). Without a fold
// (the window reaches the top of the support) every tilt serves.
struct TiltCandidates {
    std::vector<double> tilts;
    std::vector<double> log_mgf;
    std::vector<bool> admissible;
};

TiltCandidates tilt_candidates(std::span<const double> probs, std::uint64_t count, std::uint64_t hi) {
    const double len = static_cast<double>(probs.size());
    TiltCandidates c;
    c.tilts.resize(kTiltCandidates);
    for (int j = 0; j < kTiltCandidates; ++j) c.tilts[j] = kLargestTilt / len * std::exp2(-0.5 * j);
    c.log_mgf = candidate_log_mgf(probs, c.tilts);
    const double copies = static_cast<double>(count);
    const bool folds = hi < saturating_mul(probs.size() - 1, count);
    const auto leaves_little_above = [&](int j) {
        if (!folds) return true;
        for (int i = 0; i < j; ++i) {
            const double excess = copies * (c.log_mgf[i] - c.log_mgf[j]) -
                                  (c.tilts[i] - c.tilts[j]) * (static_cast<double>(hi) + 1.0);
            if (excess <= kFoldLogMass) return true;
        }
        return false;
    };
    c.admissible.resize(kTiltCandidates);
    for (int j = 0; j < kTiltCandidates; ++j) c.admissible[j] = leaves_little_above(j);
    return c;
}

// The admissible candidate with the least score, rounded by dyadic; nothing if none is admissible.
template <class Score>
std::optional<double> best_tilt(const TiltCandidates& c, Score score) {
    int best = -1;
    double best_score = std::numeric_limits<double>::infinity();
    for (int j = 0; j < kTiltCandidates; ++j) {
        if (!c.admissible[j]) continue;
        const double value = score(c.tilts[j], c.log_mgf[j]);
        if (value < best_score) {
            best_score = value;
            best = j;
        }
    }
    if (best < 0) return std::nullopt;
    const double tilt = dyadic(c.tilts[best]);
    if (!(tilt > 0.0)) return std::nullopt;
    return tilt;
}

}  // namespace

std::vector<double> upper_tail_tilts(std::span<const double> probs, std::uint64_t count, std::uint64_t hi,
                                     std::span<const double> levels) {
    const TiltCandidates candidates = tilt_candidates(probs, count, hi);
    const double copies = static_cast<double>(count);
    std::vector<double> tilts;
    for (const double level : levels) {
        // The Chernoff tilt of the level: it minimises (n K(t) - ln level) / t,
        // and the tilted law's mean, n K'(t), is then where the bound meets the level.
        const std::optional<double> tilt = best_tilt(
            candidates, [&](double t, double log_mgf) { return (log_mgf * copies - std::log(level)) / t; });
        if (tilt && std::find(tilts.begin(), tilts.end(), *tilt) == tilts.end()) tilts.push_back(*tilt);
    }
    return tilts;
}

std::optional<double> tilt_towards(std::span<const double> probs, std::uint64_t count, std::uint64_t hi,
                                   std::uint64_t target) {
    const TiltCandidates candidates = tilt_candidates(probs, count, hi);
    const double copies = static_cast<double>(count);
    // The Chernoff exponent of the mass at or above target, n K(t) - t target,
    // is least where the tilted law's mean n K'(t) reaches target.
    return best_tilt(candidates,
                     [&](double t, double log_mgf) { return log_mgf * copies - t * static_cast<double>(target); });
}

}  // namespace kesto
