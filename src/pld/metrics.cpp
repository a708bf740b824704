#include "pld/metrics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/saturating.hpp"
#include "numerics/search.hpp"
#include "parallel/pool.hpp"

namespace kesto {

namespace {

// One side of a likelihood-ratio test: masses on the grid plus the two infinite masses.
struct TestSide {
    std::span<const double> probs;
    std::int64_t offset;
    double infinity_mass;
    double neg_infinity_mass;
};

TestSide raw_side(const Pmf& pmf) {
    return {pmf.probs, pmf.offset, pmf.infinity_mass, pmf.neg_infinity_mass};
}

// C_i = g + p_0 + ... + p_i, added left to right.
std::vector<double> cumulative_masses(const TestSide& side) {
    std::vector<double> sums;
    sums.reserve(side.probs.size());
    double sum = side.neg_infinity_mass;
    for (const double p : side.probs) {
        sum += p;
        sums.push_back(sum);
    }
    return sums;
}

// A type-II error clamped to [0, 1 - m]. An infinity mass above 1 leaves no
// room at all, so the test is taken as perfect (0); NaN passes through.
double clamp_to_finite_mass(double beta_value, double infinity_mass) {
    const double upper = 1.0 - infinity_mass;
    if (!(upper >= 0.0)) return 0.0;
    if (std::isnan(beta_value)) return beta_value;
    return std::clamp(beta_value, 0.0, upper);
}

// Type-II error of the most powerful test at type-I error alpha, reading the
// error from p and placing the threshold on q's grid; the two sides are
// matched by grid index, the threshold atom is randomised.
double beta_with_threshold_from(double alpha, const TestSide& p, const TestSide& q) {
    if (alpha <= 0.0) return 1.0 - p.infinity_mass;
    if (alpha >= 1.0) return 0.0;
    if (p.probs.empty() || q.probs.empty()) {
        return (p.infinity_mass > alpha || std::isnan(p.infinity_mass) || std::isnan(alpha)) ? 1.0 : 0.0;
    }

    const std::vector<double> cp = cumulative_masses(p);
    const std::vector<double> cq = cumulative_masses(q);
    const std::size_t nq = q.probs.size();
    // R_j = CQ_(nq - 1 - j), and R_nq = 0: q's mass at or below its j-th loss from the top.
    const auto reversed_q = [&](std::size_t j) { return j < nq ? cq[nq - 1 - j] : 0.0; };

    if (alpha >= reversed_q(0)) return 0.0;
    std::size_t j = 0;
    while (j < nq && !(alpha >= reversed_q(j + 1))) ++j;
    if (j == nq) return 1.0 - p.infinity_mass;  // only a NaN alpha gets here

    // The index on p's grid of the mirror image of the threshold loss.
    const WideIndex k =
        static_cast<WideIndex>(j + 1) - (WideIndex{p.offset} + static_cast<WideIndex>(nq) + WideIndex{q.offset});
    if (k < 0) return 0.0;
    if (k >= static_cast<WideIndex>(p.probs.size())) return 1.0 - p.infinity_mass;
    const auto at = static_cast<std::size_t>(k);

    const double threshold_mass = q.probs[nq - 1 - j];
    if (threshold_mass <= 1e-300) return cp[at];
    return clamp_to_finite_mass(cp[at] - ((alpha - reversed_q(j + 1)) / threshold_mass) * p.probs[at],
                                p.infinity_mass);
}

// The larger and the smaller of two values; a NaN on one side yields the other.
double larger(double a, double b) { return std::fmax(a, b); }
double smaller(double a, double b) { return std::fmin(a, b); }

// A mass as the metrics count it. Round-off can leave tiny negative entries
// in a PMF; a negative mass could only lower delta (and push epsilon below 0),
// so it counts as 0, the pessimistic reading. NaN passes through.
double counted_mass(double p) { return p < 0.0 ? 0.0 : p; }

// Losses this far below the scale of the epsilon search keep e^-L normal.
constexpr double kLossShiftMargin = 600.0;
// Losses per floor on the stopping ratio in pmf_epsilon.
constexpr std::size_t kStopCheckBlock = 64;

}  // namespace

double pmf_delta(const Pmf& pmf, double epsilon) {
    // Starts at the infinity mass and only adds non-negative terms, so delta
    // is never below the infinity mass.
    double delta = pmf.infinity_mass;
    for (std::size_t i = 0; i < pmf.probs.size(); ++i) {
        const double loss = pmf.loss_at_index(i);
        if (loss > epsilon) delta -= std::expm1(epsilon - loss) * counted_mass(pmf.probs[i]);
    }
    return delta;
}

double pmf_epsilon(const Pmf& pmf, double delta) {
    if (pmf.infinity_mass > delta) return std::numeric_limits<double>::infinity();
    // On the segment where the walk stops, delta(eps) = M - e^eps * S, with M the
    // mass at or above the current loss (+inf included) and S its sum of p * e^-L.
    // Past a loss of about 700, e^-L becomes subnormal and S loses its digits
    // (at 745 it is 0), so S is kept as e^shift * S with shift = the top loss
    // less 600, lowered as the walk descends; below that, shift is 0 and the
    // arithmetic is the plain one.
    //
    // The walk stops once ln((M - delta) / S) + shift reaches the loss. Away
    // from there the ratio lies below e^(loss - shift) by more than a relative
    // 2^-20, which a floor taken once per block of losses shows without the
    // logarithm; the logarithm decides wherever the floor does not, so the
    // walk stops exactly where it would with the logarithm at every step.
    const std::size_t n = pmf.probs.size();
    double shift = n == 0 ? 0.0 : std::fmax(pmf.loss_at_index(n - 1) - kLossShiftMargin, 0.0);
    double mass_above = pmf.infinity_mass;
    double discounted = 0.0;  // e^shift * S
    double ratio_floor = 0.0;  // (1 - 2^-20) e^(loss - shift) at the block's lowest loss
    for (std::size_t i = n; i-- > 0;) {
        const double loss = pmf.loss_at_index(i);
        const double p = counted_mass(pmf.probs[i]);
        if ((n - 1 - i) % kStopCheckBlock == 0) {
            const std::size_t lowest = i >= kStopCheckBlock - 1 ? i - (kStopCheckBlock - 1) : 0;
            ratio_floor = std::exp(pmf.loss_at_index(lowest) - shift) * (1.0 - 0x1p-20);
        }
        if (mass_above > delta && discounted > 0.0) {
            const double ratio = (mass_above - delta) / discounted;
            if (!(ratio < ratio_floor) && std::log(ratio) + shift >= loss) break;
        }
        if (shift > 0.0 && shift - loss > kLossShiftMargin) {
            // Keeps e^(shift - loss) finite. Terms that underflow here are
            // negligible against what the walk adds from now on, and only
            // lower S, which raises epsilon.
            const double lowered = std::fmax(loss, 0.0);
            discounted *= std::exp(lowered - shift);
            shift = lowered;
            ratio_floor = 0.0;  // taken again with the new shift at the next block
        }
        mass_above += p;
        discounted += std::exp(shift - loss) * p;
        // e^-L underflowed: the segment's epsilon is this loss itself.
        if (mass_above >= delta && discounted == 0.0) return larger(loss, 0.0);
    }
    if (shift == 0.0 ? delta + discounted >= mass_above
                     : !(mass_above > delta) || std::log((mass_above - delta) / discounted) + shift <= 0.0) {
        return 0.0;
    }
    return std::log((mass_above - delta) / discounted) + shift;
}

std::vector<double> clean_probs(std::span<const double> probs, double infinity_mass, double neg_infinity_mass) {
    std::vector<double> cleaned;
    cleaned.reserve(probs.size());
    for (const double p : probs) cleaned.push_back(larger(p, 0.0));
    double total = 0.0;
    for (const double q : cleaned) total += q;

    double finite_mass = (1.0 - infinity_mass) - neg_infinity_mass;
    if (!(finite_mass >= 0.0)) finite_mass = 0.0;
    if (finite_mass == 0.0) return std::vector<double>(probs.size(), 0.0);
    if (total > 0.0) {
        const double scale = finite_mass / total;
        for (double& q : cleaned) q *= scale;
    }
    return cleaned;
}

double pmf_beta(const Pmf& pmf, double alpha) {
    const TestSide side = raw_side(pmf);
    return beta_with_threshold_from(alpha, side, side);
}

double pmf_beta_asymmetric(double alpha, const Pmf& p, const Pmf& q) {
    const std::vector<double> cp = clean_probs(p.probs, p.infinity_mass, p.neg_infinity_mass);
    const std::vector<double> cq = clean_probs(q.probs, q.infinity_mass, q.neg_infinity_mass);
    return beta_with_threshold_from(alpha, TestSide{cp, p.offset, p.infinity_mass, p.neg_infinity_mass},
                                    TestSide{cq, q.offset, q.infinity_mass, q.neg_infinity_mass});
}

double pmf_beta_inverse(double alpha, const Pmf& p, const Pmf& q) { return pmf_beta_asymmetric(alpha, q, p); }

double pmf_beta_symmetrized(const Pmf& remove, const Pmf& add, double alpha) {
    if (alpha <= 0.0) return 1.0 - remove.infinity_mass;
    if (alpha >= 1.0) return 0.0;
    if (remove.probs.empty() || add.probs.empty()) {
        return (remove.infinity_mass > alpha || std::isnan(remove.infinity_mass) || std::isnan(alpha)) ? 1.0 : 0.0;
    }

    const std::vector<double> ca = clean_probs(add.probs, add.infinity_mass, add.neg_infinity_mass);
    const std::vector<double> cr = clean_probs(remove.probs, remove.infinity_mass, remove.neg_infinity_mass);

    // Number of leading entries whose grid index (offset + i) is below `bound`.
    const auto entries_below = [](const Pmf& pmf, WideIndex bound) {
        const WideIndex count =
            std::clamp(bound - WideIndex{pmf.offset}, WideIndex{0}, static_cast<WideIndex>(pmf.probs.size()));
        return static_cast<std::size_t>(count);
    };
    // Add-direction mass at negative loss, added from the highest such index down.
    double add_negative = 0.0;
    for (std::size_t i = entries_below(add, 0); i-- > 0;) add_negative += ca[i];
    const double d_add = add.neg_infinity_mass + add_negative;
    // Remove-direction mass at loss <= 0, added in ascending order.
    double remove_nonpositive = 0.0;
    for (std::size_t i = 0; i < entries_below(remove, 1); ++i) remove_nonpositive += cr[i];
    const double d_remove = remove.neg_infinity_mass + remove_nonpositive;

    // The neighbouring relation is symmetric, so an adversary may test in either
    // direction: the error never exceeds the stronger of the two one-directional
    // tests (threshold read from the add PMF, or from the remove PMF).
    const double strongest =
        smaller(pmf_beta_asymmetric(alpha, remove, add), pmf_beta_inverse(alpha, remove, add));
    // Between the points where the curves reach slope -1, the straight bridge
    // across the diagonal, wherever it is lower.
    if (d_add <= d_remove && alpha >= d_add && alpha <= d_remove) {
        return smaller((d_add + d_remove) - alpha, strongest);
    }
    return strongest;
}

namespace {

// Directions whose walks together pass this many entries are read at once.
constexpr std::size_t kParallelWalkEntries = 16384;

// The larger of a reading of each direction, the two taken at once when long.
double larger_of_directions(const PrivacyLossDistribution& pld, double (*read)(const Pmf&, double), double x) {
    if (pld.is_symmetric()) return read(pld.remove, x);
    if (pld.remove.probs.size() + pld.add->probs.size() < kParallelWalkEntries) {
        return larger(read(pld.remove, x), read(*pld.add, x));
    }
    double remove = 0.0;
    double add = 0.0;
    parallel_invoke([&] { remove = read(pld.remove, x); }, [&] { add = read(*pld.add, x); });
    return larger(remove, add);
}

}  // namespace

double delta(const PrivacyLossDistribution& pld, double epsilon) { return larger_of_directions(pld, pmf_delta, epsilon); }

double infinity_mass(const PrivacyLossDistribution& pld) {
    if (pld.is_symmetric()) return pld.remove.infinity_mass;
    return larger(pld.remove.infinity_mass, pld.add->infinity_mass);
}

double epsilon(const PrivacyLossDistribution& pld, double delta) {
    return larger_of_directions(pld, pmf_epsilon, delta);
}

double advantage(const PrivacyLossDistribution& pld) { return delta(pld, 0.0); }

double beta(const PrivacyLossDistribution& pld, double alpha) {
    if (pld.is_symmetric()) return pmf_beta(pld.remove, alpha);
    return pmf_beta_symmetrized(pld.remove, *pld.add, alpha);
}

double bayes_risk(const PrivacyLossDistribution& pld, double prior) {
    if (prior <= 0.0 || prior >= 1.0) return 0.0;
    const double other = 1.0 - prior;
    const auto objective = [&](double x) { return beta(pld, x) * other + prior * x; };

    // About 48 rounds on [0, 1] reach the tolerance.
    return golden_section_minimum(objective, 0.0, 1.0, 1e-10);
}

}  // namespace kesto
