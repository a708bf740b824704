#pragma once
// Chernoff windows for n-fold self-convolution, and the tilts that tighten it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace kesto {

// The log-moment-generating function K(theta) = ln sum_i p_i e^(theta i) of the
// index of a probability vector at the Chernoff tilts theta = k / len for
// k = -20..19 (entry k + 20; the entry of k = 0 is unused).
struct IndexLogMgf {
    static constexpr int kTilts = 40;
    std::uint64_t len = 0;
    std::array<double, kTilts> values{};

    double tilt(int entry) const { return static_cast<double>(entry - 20) / static_cast<double>(len); }
};
// A call asked to stop (stop_requested()) returns an unfinished table to be discarded.
IndexLogMgf index_log_mgf(std::span<const double> probs);

// (lo, hi) such that at most upper_budget of the count-fold self-convolution's
// mass lies above hi and at most lower_budget below lo.
std::pair<std::uint64_t, std::uint64_t> compute_self_convolve_bounds_asymmetric(std::span<const double> probs,
                                                                               std::uint64_t count,
                                                                               double upper_budget,
                                                                               double lower_budget);
// The same from an already computed log-MGF table.
std::pair<std::uint64_t, std::uint64_t> self_convolve_bounds(const IndexLogMgf& log_mgf, std::uint64_t count,
                                                             double upper_budget, double lower_budget);

// Tilts at which to repeat a self-convolution windowed to end at index hi so
// that its upper tail is bounded tightly (see self_convolve_with_bounds): for
// each level, the tilt whose Chernoff bound on the count-fold law's upper tail
// meets that level soonest, which centres the tilted law near the index where
// the tail falls to it, among the tilts that leave almost none of the tilted
// law above hi (a windowed transform folds it back into the window). Any
// positive tilt is sound; the choice only sets where the bounds are tight.
// Rounded down to 21 significant bits, at most 128 / len, distinct.
std::vector<double> upper_tail_tilts(std::span<const double> probs, std::uint64_t count, std::uint64_t hi,
                                     std::span<const double> levels);

// The tilt of the same grid whose Chernoff bound on the count-fold law's mass
// at or above index target is least, which centres the tilted law there, among
// those that leave almost none of it above hi; nothing if none does. probs may
// be a prefix of a law: the grid then scales with the prefix's length.
std::optional<double> tilt_towards(std::span<const double> probs, std::uint64_t count, std::uint64_t hi,
                                   std::uint64_t target);

}  // namespace kesto
