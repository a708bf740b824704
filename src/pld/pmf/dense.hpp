#pragma once
// One direction of a privacy loss distribution: masses on a uniform loss grid
// plus the masses at +inf and -inf, a grid-size limit and two tail budgets.

#include <cstdint>
#include <vector>

#include "base/error.hpp"

namespace kesto {

struct Pmf {
    std::vector<double> probs;         // mass at grid index offset + i
    double discretization = 0.0;       // grid step h
    std::int64_t offset = 0;           // grid index of probs[0]
    double infinity_mass = 0.0;        // mass at loss +inf (plus charged upper truncation)
    double neg_infinity_mass = 0.0;    // mass at loss -inf (plus discarded lower tail)
    std::uint64_t max_grid_size = 0;   // longest probs a composition may keep
    double upper_tail_budget = 0.0;    // mass self-composition may cut from the upper tail
    double lower_tail_budget = 0.0;    // total mass that may ever move to -inf

    // A PMF with no negative-infinity mass and zero budgets; no validation.
    static Pmf create(std::vector<double> probs, double discretization, std::int64_t offset, double infinity_mass,
                      std::uint64_t max_grid_size);

    // (offset + i) * h.
    double loss_at_index(std::size_t i) const;

    // The PMF of the sum of the two independent losses.
    Result<Pmf> compose(const Pmf& other) const;
    // The PMF of the sum of `count` (>= 1) independent copies, with tail truncation.
    Result<Pmf> self_compose(std::uint64_t count) const;
    // Onto the grid factor * h, every loss rounded up.
    Pmf coarsen(std::uint64_t factor) const;
    // Coarsened by the smallest sufficient power of two when longer than max_grid_size.
    Pmf maybe_coarsen() const;
};

// How two PMFs reach a common grid: the coarsening factor applied to each (1 = unchanged).
struct CommonGrid {
    std::uint64_t self_factor = 1;
    std::uint64_t other_factor = 1;
};
Result<CommonGrid> validate_composable(const Pmf& self, const Pmf& other);

// Budget of a composition: a if b = 0, b if a = 0, otherwise the smaller (NaN yields the other).
double combine_budgets(double a, double b);

}  // namespace kesto
