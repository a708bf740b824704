#include "pld/pmf/dense.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "base/discretization_config.hpp"
#include "numerics/fft.hpp"
#include "numerics/grid.hpp"
#include "numerics/powers.hpp"
#include "base/saturating.hpp"
#include "numerics/truncation.hpp"
#include "base/interrupt.hpp"
#include "base/panic.hpp"

namespace kesto {

namespace {

std::optional<std::int64_t> narrow_index(WideIndex value) {
    if (value < std::numeric_limits<std::int64_t>::min() || value > std::numeric_limits<std::int64_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

// Probability that at least one of n independent copies lands on a mass of
// probability m: 1 - (1 - m)^n, exactly 0 when m is 0.
double repeated_mass(double m, std::uint64_t n) {
    if (m == 0.0) return 0.0;
    return -std::expm1(static_cast<double>(n) * std::log1p(-m));
}

// A probability that rounding or a charged budget pushed past certainty.
double at_most_one(double mass) { return mass > 1.0 ? 1.0 : mass; }

// Probability of the union of two independent events.
double union_mass(double a, double b) { return at_most_one((a + b) - a * b); }

// Where the tilted transforms of a self-composition centre their laws: about
// where the upper tail falls to 1e-5, and where it falls to the upper budget
// (without one, to 1e-18, below any delta worth asking for). With the untilted
// transform they keep every bound within about 1e-6 of the mass from the body
// down to there. The round-off bound grows with the count: up to 16384 copies
// the untilted transform alone is that tight out to 3.5 standard deviations
// of a normal law, and one tilt, between the two levels, covers the rest.
constexpr double kTiltLevel = 1e-5;
constexpr double kDeepestTiltLevel = 1e-18;
constexpr std::uint64_t kOneTiltCount = 16384;

// The coarsening of maybe_coarsen, taking its argument by value so that a fresh
// composition result within the limit is moved out rather than copied.
Pmf coarsened_to_fit(Pmf pmf) {
    if (pmf.probs.size() <= pmf.max_grid_size) return pmf;
    KESTO_ASSERT(pmf.max_grid_size > 0, "a PMF needs a positive max_grid_size to be coarsened");
    const std::uint32_t exponent = coarsening_exponent(pmf.probs.size(), pmf.max_grid_size);
    KESTO_ASSERT(exponent < 64, "coarsening factor exceeds 64 bits");
    return pmf.coarsen(std::uint64_t{1} << exponent);
}

}  // namespace

Pmf Pmf::create(std::vector<double> probs, double discretization, std::int64_t offset, double infinity_mass,
                std::uint64_t max_grid_size) {
    Pmf pmf;
    pmf.probs = std::move(probs);
    pmf.discretization = discretization;
    pmf.offset = offset;
    pmf.infinity_mass = infinity_mass;
    pmf.max_grid_size = max_grid_size;
    return pmf;
}

double Pmf::loss_at_index(std::size_t i) const {
    return static_cast<double>(WideIndex{offset} + static_cast<WideIndex>(i)) * discretization;
}

double combine_budgets(double a, double b) {
    if (b == 0.0) return a;
    if (a == 0.0) return b;
    return std::fmin(a, b);
}

Result<CommonGrid> validate_composable(const Pmf& self, const Pmf& other) {
    const double d1 = self.discretization;
    const double d2 = other.discretization;
    const double lo = std::min(d1, d2);
    const double hi = std::max(d1, d2);
    if (std::abs(hi - lo) <= 1e-10 * lo) return CommonGrid{};

    const double ratio = hi / lo;
    const double rounded = std::round(ratio);
    if (std::abs(ratio - rounded) > 1e-9 * ratio) return fail(PldError::discretization_mismatch(d1, d2));
    const std::uint64_t factor = saturating_u64(rounded);
    if (!std::has_single_bit(factor)) return fail(PldError::discretization_mismatch(d1, d2));

    // The finer grid moves up to the coarser one.
    if (d2 > d1) return CommonGrid{.self_factor = factor, .other_factor = 1};
    return CommonGrid{.self_factor = 1, .other_factor = factor};
}

Result<Pmf> Pmf::compose(const Pmf& other) const {
    const auto grid = KESTO_TRY(validate_composable(*this, other));
    std::optional<Pmf> coarse_self;
    std::optional<Pmf> coarse_other;
    const Pmf& left = grid.self_factor > 1 ? coarse_self.emplace(coarsen(grid.self_factor)) : *this;
    const Pmf& right = grid.other_factor > 1 ? coarse_other.emplace(other.coarsen(grid.other_factor)) : other;

    const auto offset_sum = narrow_index(WideIndex{left.offset} + WideIndex{right.offset});
    if (!offset_sum) {
        return fail(PldError::numerical("composed grid offset " + std::to_string(left.offset) + " + " +
                                        std::to_string(right.offset) + " overflows 64 bits"));
    }

    if (stop_requested()) return fail(PldError::interrupted());
    Pmf result;
    result.probs = convolve(left.probs, right.probs);
    if (stop_requested()) return fail(PldError::interrupted());
    result.discretization = left.discretization;
    result.offset = *offset_sum;
    result.infinity_mass = union_mass(left.infinity_mass, right.infinity_mass);
    result.neg_infinity_mass = union_mass(left.neg_infinity_mass, right.neg_infinity_mass);
    result.max_grid_size = std::max(left.max_grid_size, right.max_grid_size);
    result.upper_tail_budget = combine_budgets(left.upper_tail_budget, right.upper_tail_budget);
    result.lower_tail_budget = combine_budgets(left.lower_tail_budget, right.lower_tail_budget);
    return coarsened_to_fit(std::move(result));
}

Result<Pmf> Pmf::self_compose(std::uint64_t count) const {
    KESTO_ASSERT(count >= 1, "self-composition count must be at least 1");
    if (count == 1) return *this;

    if (probs.empty()) {
        Pmf result = *this;
        result.infinity_mass = repeated_mass(infinity_mass, count);
        result.neg_infinity_mass = repeated_mass(neg_infinity_mass, count);
        return result;
    }

    // The upper budget is spent afresh by every self-composition; the lower one
    // is a lifetime allowance, of which only what is not yet at -inf remains.
    const double upper = upper_tail_budget;
    const double lower = std::fmax(lower_tail_budget - neg_infinity_mass, 0.0);
    const bool truncation_active = upper > 0.0 || lower > 0.0;

    std::uint64_t lo = 0;
    std::vector<double> window;
    if (probs.size() == 1) {
        lo = compute_self_convolve_bounds_asymmetric(probs, count, upper, lower).first;
        window = {pow_usize(probs.front(), count)};
    } else {
        // Refused before the Chernoff table, which on the largest grids takes longest.
        KESTO_TRY(check_self_convolution_size(probs.size(), count, truncation_active));
        const IndexLogMgf log_mgf = index_log_mgf(probs);
        if (stop_requested()) return fail(PldError::interrupted());
        const auto bounds = self_convolve_bounds(log_mgf, count, upper, lower);
        lo = bounds.first;
        // The tilted transforms keep the upper tail tight from the body down to
        // the budget's level (or far below any delta asked for, without a budget).
        const double deepest = upper > 0.0 ? upper : kDeepestTiltLevel;
        const std::vector<double> tilts =
            count <= kOneTiltCount
                ? upper_tail_tilts(probs, count, bounds.second, std::array{std::sqrt(kTiltLevel * deepest)})
                : upper_tail_tilts(probs, count, bounds.second, std::array{kTiltLevel, deepest});
        window = KESTO_TRY(
            self_convolve_with_bounds(probs, count, lo, bounds.second, truncation_active, tilts, deepest));
    }

    const auto new_offset =
        narrow_index(static_cast<WideIndex>(count) * WideIndex{offset} + static_cast<WideIndex>(lo));
    if (!new_offset) {
        return fail(PldError::numerical("self-composed grid offset " + std::to_string(count) + " * " +
                                        std::to_string(offset) + " + " + std::to_string(lo) +
                                        " overflows 64 bits"));
    }

    Pmf result;
    result.probs = std::move(window);
    result.discretization = discretization;
    result.offset = *new_offset;
    // Both budgets are charged in full whether or not the window cut anything.
    result.infinity_mass = at_most_one(upper + repeated_mass(infinity_mass, count));
    result.neg_infinity_mass = at_most_one(lower + repeated_mass(neg_infinity_mass, count));
    result.max_grid_size = max_grid_size;
    result.upper_tail_budget = upper_tail_budget;
    result.lower_tail_budget = lower_tail_budget;
    return coarsened_to_fit(std::move(result));
}

Pmf Pmf::coarsen(std::uint64_t factor) const {
    if (factor < 2) return *this;
    const WideIndex f = factor;
    // base = floor(offset / f) * f and shift = offset - base, in [0, f).
    WideIndex shift = WideIndex{offset} % f;
    if (shift < 0) shift += f;
    const WideIndex base_blocks = (WideIndex{offset} - shift) / f;

    // Block j gathers the old entries i with (i + shift) / f = j, as if the
    // vector were padded with `shift` leading zeros; sums run left to right.
    const WideIndex block_count = (static_cast<WideIndex>(probs.size()) + shift + f - 1) / f;
    std::vector<double> blocks(static_cast<std::size_t>(block_count), 0.0);
    for (std::size_t i = 0; i < probs.size(); ++i) {
        blocks[static_cast<std::size_t>((static_cast<WideIndex>(i) + shift) / f)] += probs[i];
    }

    Pmf result;
    result.probs = std::move(blocks);
    result.discretization = static_cast<double>(factor) * discretization;
    // Every loss of block j rounds up to the next multiple of f * h above the block.
    result.offset = static_cast<std::int64_t>(base_blocks + 1);
    result.infinity_mass = infinity_mass;
    result.neg_infinity_mass = neg_infinity_mass;
    result.max_grid_size = max_grid_size;
    result.upper_tail_budget = upper_tail_budget;
    result.lower_tail_budget = lower_tail_budget;
    return result;
}

Pmf Pmf::maybe_coarsen() const { return coarsened_to_fit(*this); }

}  // namespace kesto
