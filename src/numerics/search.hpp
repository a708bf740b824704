#pragma once
// One-dimensional searches: the smallest integer that satisfies a monotone
// predicate, bisection for a sign change, and golden-section minimisation.
// Header-only templates, so that the base library can use them too.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace kesto {

// The smallest n in [lo, hi] with holds(n), for a predicate that is false and
// then true over the range; hi when it holds nowhere before hi.
template <class Predicate>
std::uint64_t first_satisfying(std::uint64_t lo, std::uint64_t hi, const Predicate& holds) {
    while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (holds(mid)) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

// Bisection of [lo, hi] for the point where root_is_above(x) turns false: at most
// `rounds` halvings, stopping early once the bracket is within a relative 1e-15.
// Returns the bracket's midpoint.
template <class Side>
double bisect(double lo, double hi, int rounds, const Side& root_is_above) {
    for (int round = 0; round < rounds; ++round) {
        const double x = (lo + hi) / 2.0;
        if (std::fabs(hi - lo) < std::max(std::fabs(hi), 1.0) * 1e-15) break;
        if (root_is_above(x)) {
            lo = x;
        } else {
            hi = x;
        }
    }
    return (lo + hi) / 2.0;
}

// Bisection of [lo, hi] down to adjacent doubles (at most `rounds` halvings):
// lo moves up to each midpoint where root_is_above(mid), hi down to the others.
// Returns the final bracket, for callers that need a one-sided answer.
template <class Side>
std::pair<double, double> bisect_to_adjacent(double lo, double hi, int rounds, const Side& root_is_above) {
    for (int round = 0; round < rounds; ++round) {
        const double mid = (lo + hi) * 0.5;
        if (mid == lo || mid == hi) break;
        (root_is_above(mid) ? lo : hi) = mid;
    }
    return {lo, hi};
}

// Golden-section search for the minimum of a unimodal objective on [a, b],
// until the bracket is at most `tolerance` wide; the objective at its midpoint.
template <class Objective>
double golden_section_minimum(const Objective& objective, double a, double b, double tolerance) {
    constexpr double kGolden = 0.6180339887498949;  // (sqrt(5) - 1) / 2
    double c = b - kGolden * (b - a);
    double d = a + kGolden * (b - a);
    double fc = objective(c);
    double fd = objective(d);
    do {
        if (fd > fc) {
            b = d;
            d = c;
            fd = fc;
            c = b - kGolden * (b - a);
            fc = objective(c);
        } else {
            a = c;
            c = d;
            fc = fd;
            d = a + kGolden * (b - a);
            fd = objective(d);
        }
    } while (std::abs(b - a) > tolerance);
    return objective((a + b) / 2.0);
}

}  // namespace kesto
