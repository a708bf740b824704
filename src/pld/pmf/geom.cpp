#include "pld/pmf/geom.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "base/format.hpp"
#include "numerics/constants.hpp"
#include "numerics/logspace.hpp"
#include "base/saturating.hpp"
#include "base/panic.hpp"
#include "base/interrupt.hpp"
#include "parallel/pool.hpp"

namespace kesto {

namespace {

// The atom-pair loop never uses more chunks than this, whatever the pool size.
constexpr std::size_t kMaxChunks = 64;

// dst[k] += x[k] * y[k]: the updates of one index difference. The arrays never
// overlap, so the loop vectorises; the clones differ only in vector width, not in
// their roundings (neither contracts to a fused multiply-add), so every CPU gets
// the same bits.
__attribute__((target_clones("avx2", "default")))
void multiply_add(double* __restrict dst, const double* __restrict x, const double* __restrict y, std::size_t m) {
    for (std::size_t k = 0; k < m; ++k) dst[k] += x[k] * y[k];
}

// target += x[k] * y[k] for every k, in order: the few pairs that leave the grid.
void accumulate(double& target, const double* x, const double* y, std::size_t m) {
    for (std::size_t k = 0; k < m; ++k) target += x[k] * y[k];
}

// [begin, end) of the nonzero atoms; begin == end when there are none. Zero atoms
// outside it are skipped as a range, never tested pair by pair (those inside add
// exact zeros).
struct Support {
    std::int64_t begin = 0;
    std::int64_t end = 0;
};

Support nonzero_support(const std::vector<double>& probs) {
    const auto is_nonzero = [](double p) { return p != 0.0; };
    const auto first = std::find_if(probs.begin(), probs.end(), is_nonzero);
    if (first == probs.end()) return {};
    const auto last = std::find_if(probs.rbegin(), probs.rend(), is_nonzero);
    return {first - probs.begin(), probs.rend() - last};
}

// One chunk's share of the atom-pair sums: its own output vector and the masses that
// left the grid (below it downward, above it upward).
struct PairSums {
    std::vector<double> probs;
    double overflow = 0.0;
    double underflow = 0.0;
};

// The pairs (i, j) with i in [i_begin, i_end) and j in [j_begin, j_end). For a fixed
// difference d = i - j the output index is j + table[d], so the pairs of one d form a
// contiguous multiply-add over j; the ends of that j range that fall outside the grid
// are clamped to its edge point or accounted as overflow or underflow.
PairSums chunk_pair_sums(const std::vector<double>& a, const std::vector<double>& b,
                         const std::vector<std::int64_t>& table, Support rows, Support columns,
                         Rounding rounding) {
    const auto n = static_cast<std::int64_t>(a.size());
    PairSums sums{std::vector<double>(a.size(), 0.0)};
    if (rows.begin >= rows.end || columns.begin >= columns.end) return sums;
    double* out = sums.probs.data();
    double& below = rounding == Rounding::Down ? sums.underflow : out[0];
    double& above = rounding == Rounding::Down ? out[n - 1] : sums.overflow;
    for (std::int64_t d = rows.begin - (columns.end - 1); d <= rows.end - 1 - columns.begin; ++d) {
        const std::int64_t j_lo = std::max(columns.begin, rows.begin - d);
        const std::int64_t j_hi = std::min(columns.end, rows.end - d);
        // Offsets beyond +-n put every j of the range off the grid; clamping keeps
        // the index arithmetic far from overflow.
        const std::int64_t shift = std::clamp(table[static_cast<std::size_t>(d + n - 1)], -n, n);
        const std::int64_t mid_lo = std::clamp(-shift, j_lo, j_hi);
        const std::int64_t mid_hi = std::clamp(n - shift, mid_lo, j_hi);
        // Pairs (j + d, j) for j from j_lo on; pointers are formed only inside the arrays.
        const double* x = a.data() + (j_lo + d);
        const double* y = b.data() + j_lo;
        const auto below_count = static_cast<std::size_t>(mid_lo - j_lo);
        const auto mid_count = static_cast<std::size_t>(mid_hi - mid_lo);
        accumulate(below, x, y, below_count);
        if (mid_count > 0) multiply_add(out + (mid_lo + shift), x + below_count, y + below_count, mid_count);
        accumulate(above, x + below_count + mid_count, y + below_count + mid_count,
                   static_cast<std::size_t>(j_hi - mid_hi));
    }
    return sums;
}

// The conv of two operands whose ratios are known to agree.
GeomPmf convolve_same_ratio(const GeomPmf& self, const GeomPmf& other, Rounding rounding) {
    const std::size_t n = std::max(self.n(), other.n());
    const GeomPmf a = self.padded_to(n);
    const GeomPmf b = other.padded_to(n);
    const double r = self.log_ratio;
    const double start = directed_log_add(self.log_start, other.log_start, rounding);
    const std::vector<std::int64_t> table =
        convolution_index_table(n, other.log_ratio, self.log_start, other.log_start, start, rounding);

    // Chunks split self's atoms; each sums into its own vector, and the vectors are
    // added in chunk order, so the bits do not depend on the number of workers.
    const std::size_t chunk = n == 0 ? 1 : (n + kMaxChunks - 1) / kMaxChunks;
    const std::size_t chunks = (n + chunk - 1) / chunk;
    const Support rows = nonzero_support(a.probs);
    const Support columns = nonzero_support(b.probs);
    std::vector<PairSums> parts(chunks);
    parallel_for(chunks, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t c = first; c < last; ++c) {
            if (stop_requested()) return;  // the caller discards a stopped call's result
            const Support own{std::max(rows.begin, static_cast<std::int64_t>(c * chunk)),
                              std::min(rows.end, static_cast<std::int64_t>(std::min(n, (c + 1) * chunk)))};
            parts[c] = chunk_pair_sums(a.probs, b.probs, table, own, columns, rounding);
        }
    });
    std::vector<double> probs(n, 0.0);
    double overflow = 0.0;
    double underflow = 0.0;
    for (const PairSums& part : parts) {
        if (part.probs.size() != n) continue;  // a chunk skipped after a stop request
        for (std::size_t k = 0; k < n; ++k) probs[k] += part.probs[k];
        overflow += part.overflow;
        underflow += part.underflow;
    }

    // A zero paired with a finite value leaves that value, rounded onto the new grid.
    const auto deposit = [&](double mass, double log_value) {
        if (mass == 0.0) return;
        const std::int64_t index = directed_index((log_value - start) / r, rounding);
        if (index < 0) {
            (rounding == Rounding::Down ? underflow : probs[0]) += mass;
        } else if (static_cast<std::uint64_t>(index) >= n) {
            (rounding == Rounding::Down ? probs[n - 1] : overflow) += mass;
        } else {
            probs[static_cast<std::size_t>(index)] += mass;
        }
    };
    if (self.zero_mass > 0.0) {
        for (std::size_t j = 0; j < other.n(); ++j) deposit(self.zero_mass * other.probs[j], other.log_value(j));
    }
    if (other.zero_mass > 0.0) {
        for (std::size_t i = 0; i < self.n(); ++i) deposit(other.zero_mass * self.probs[i], self.log_value(i));
    }

    GeomPmf result;
    result.probs = std::move(probs);
    result.log_start = start;
    result.log_ratio = r;
    result.zero_mass = self.zero_mass * other.zero_mass + underflow;
    result.infinity_mass = self.infinity_mass + other.infinity_mass - self.infinity_mass * other.infinity_mass + overflow;
    return result;
}

// Scales the finite masses to 1 - zero_mass - infinity_mass, the mass they stand for.
// Binary powering raises a total that is off by round-off to the power t, so without
// this a block of 2^60 steps would lose every finite mass to underflow (or overflow).
void renormalize(GeomPmf& g) {
    const double finite = (1.0 - g.zero_mass) - g.infinity_mass;
    double total = 0.0;
    for (const double p : g.probs) total += p;
    if (!(total > 0.0) || !(finite > 0.0)) return;
    const double scale = finite / total;
    for (double& p : g.probs) p *= scale;
}

}  // namespace

double directed_next(double x, Rounding rounding) {
    return std::nextafter(x, rounding == Rounding::Down ? -kInf : kInf);
}

double directed_log_add(double a, double b, Rounding rounding) { return directed_next(log_add(a, b), rounding); }

std::int64_t directed_index(double position, Rounding rounding) {
    const double moved = directed_next(position, rounding);
    return saturating_i64(rounding == Rounding::Down ? std::floor(moved) : std::ceil(moved));
}

std::vector<std::int64_t> convolution_index_table(std::size_t n, double r, double s_self, double s_other,
                                                  double start, Rounding rounding) {
    if (n == 0) return {};
    std::vector<std::int64_t> table(2 * n - 1, 0);
    const auto center = static_cast<std::int64_t>(n - 1);
    for (std::size_t k = 0; k < table.size(); ++k) {
        const std::int64_t d = static_cast<std::int64_t>(k) - center;
        if (d == 0) continue;
        const double sum = directed_next(log_add(s_self + static_cast<double>(d) * r, s_other), rounding);
        table[k] = directed_index((sum - start) / r, rounding);
    }
    return table;
}

Result<GeomPmf> GeomPmf::from_pmf_exp(const Pmf& pmf) {
    if (pmf.probs.empty()) return fail(PldError::invalid_parameter("empty PMF"));
    GeomPmf geom;
    geom.probs = pmf.probs;
    geom.log_start = static_cast<double>(pmf.offset) * pmf.discretization;
    geom.log_ratio = pmf.discretization;
    geom.zero_mass = pmf.neg_infinity_mass;
    geom.infinity_mass = pmf.infinity_mass;
    return geom;
}

Result<GeomPmf> GeomPmf::from_pmf_exp_neg(const Pmf& pmf) {
    if (pmf.probs.empty()) return fail(PldError::invalid_parameter("empty PMF"));
    GeomPmf geom;
    geom.probs.assign(pmf.probs.rbegin(), pmf.probs.rend());
    const auto top = pmf.offset + static_cast<std::int64_t>(pmf.probs.size()) - 1;
    geom.log_start = -(pmf.discretization * static_cast<double>(top));
    geom.log_ratio = pmf.discretization;
    geom.zero_mass = pmf.infinity_mass;
    geom.infinity_mass = pmf.neg_infinity_mass;
    return geom;
}

double GeomPmf::log_value(std::size_t i) const { return log_start + static_cast<double>(i) * log_ratio; }

GeomPmf GeomPmf::padded_to(std::size_t length) const {
    GeomPmf copy = *this;
    if (copy.probs.size() < length) copy.probs.resize(length, 0.0);
    return copy;
}

Result<GeomPmf> GeomPmf::conv(const GeomPmf& other, Rounding rounding) const {
    if (std::fabs(log_ratio - other.log_ratio) > std::max(std::fabs(log_ratio), 1.0) * 1e-12) {
        return fail(PldError::invalid_parameter("geometric grids must share a ratio: " + format_f64(log_ratio) +
                                                " vs " + format_f64(other.log_ratio)));
    }
    return convolve_same_ratio(*this, other, rounding);
}

GeomPmf GeomPmf::self_conv(std::uint64_t t, Rounding rounding) const {
    KESTO_ASSERT(t >= 1, "t >= 1");
    std::optional<GeomPmf> result;
    GeomPmf base = *this;
    while (true) {
        if ((t & 1U) != 0) {
            if (result) {
                result = convolve_same_ratio(base, *result, rounding);
                renormalize(*result);
            } else {
                result = base;
            }
        }
        t >>= 1U;
        if (t == 0) break;
        base = convolve_same_ratio(base, base, rounding);
        renormalize(base);
    }
    return *std::move(result);
}

Result<Pmf> GeomPmf::into_pmf_log(std::uint64_t max_grid_size, Rounding rounding, double scale, double h) && {
    if (!(scale > 0.0)) return fail(PldError::invalid_parameter("scale must be > 0"));
    const double log_scale = std::log(scale);
    const std::size_t len = probs.size();
    const auto position = [&](std::size_t i) { return (log_value(i) - log_scale) / h; };
    const std::int64_t first = len == 0 ? 0 : saturating_i64(std::floor(position(0)));
    const std::int64_t last = len == 0 ? 0 : saturating_i64(std::ceil(position(len - 1)));
    // Unsigned difference: the span of two saturated indices does not fit a signed count.
    const std::uint64_t span = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first);
    if (span >= max_grid_size) {
        const std::string points = decimal(static_cast<WideCount>(span) + 1);
        return fail(PldError::invalid_parameter("output grid of " + points + " points exceeds max_grid_size " +
                                                std::to_string(max_grid_size)));
    }
    std::vector<double> masses(len == 0 ? 0 : static_cast<std::size_t>(span) + 1, 0.0);
    for (std::size_t i = 0; i < len; ++i) {
        if (probs[i] == 0.0) continue;
        // Clamped to the range first, so that the subtraction cannot overflow.
        const std::int64_t index = std::clamp(directed_index(position(i), rounding), first, last);
        masses[static_cast<std::size_t>(index - first)] += probs[i];
    }
    Pmf pmf = Pmf::create(std::move(masses), h, first, infinity_mass, max_grid_size);
    pmf.neg_infinity_mass = zero_mass;
    probs.clear();
    probs.shrink_to_fit();
    return pmf;
}

Result<Pmf> GeomPmf::into_pmf_neg_log(std::uint64_t max_grid_size, double scale, double h) && {
    auto pmf = std::move(*this).into_pmf_log(max_grid_size, Rounding::Down, scale, h);
    if (!pmf) return pmf;
    std::reverse(pmf->probs.begin(), pmf->probs.end());
    // The highest index i_lo + u - 1 becomes the lowest after negation.
    const std::int64_t last = pmf->offset + static_cast<std::int64_t>(pmf->probs.size()) - 1;
    pmf->offset = last == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : -last;
    std::swap(pmf->infinity_mass, pmf->neg_infinity_mass);
    return pmf;
}

}  // namespace kesto
