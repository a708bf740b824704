#include "numerics/repeated_addition.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kesto {

namespace {

// For 0 < sum, 0 < term, both finite: how many of the next additions stay below
// the end of sum's binade (where the spacing u of the doubles doubles), and the
// multiple of u that each of them adds. 0 additions when that cannot be shown.
struct Stride {
    std::uint64_t additions;
    double increment;
};

Stride stride_within_binade(double sum, double term) {
    // Below 2^-1021 the spacing is 2^-1074 throughout (subnormals included).
    const double end = std::ldexp(1.0, std::max(std::ilogb(sum), -1022) + 1);
    if (!std::isfinite(end)) return {0, 0.0};
    const double u = std::nextafter(sum, std::numeric_limits<double>::infinity()) - sum;
    // Multiples of u: sum = m u, end = m_end u (both below 2^54, exact); term = r u.
    const double m = sum / u;
    const double room = end / u - m;
    const double r = term / u;
    if (r < 0.5) return {0, 0.0};  // the caller's next addition shows the sum stays put
    const double q = std::floor(r);
    const double fraction = r - q;
    // sum + term rounds to the nearest multiple of u; a tie goes to the even multiple,
    // which is the same for every step only once m is even.
    double steps = 0.0;
    if (fraction < 0.5) {
        steps = q;
    } else if (fraction > 0.5) {
        steps = q + 1.0;
    } else {
        if (std::fmod(m, 2.0) != 0.0) return {0, 0.0};
        steps = std::fmod(q, 2.0) == 0.0 ? q : q + 1.0;
    }
    // Addition i (from 0) stays in the binade while m + i steps + r < m_end; the
    // bound below rounds r up and keeps one spacing of margin.
    const double margin = room - std::ceil(r) - 1.0;
    if (!(margin >= 0.0) || steps == 0.0) return {0, 0.0};
    // Integers below 2^54 in doubles: divide them as integers, exactly.
    const auto additions = static_cast<std::uint64_t>(margin) / static_cast<std::uint64_t>(steps) + 1;
    return {additions, steps * u};
}

}  // namespace

double add_repeatedly(double sum, double term, std::uint64_t count) {
    while (count > 0) {
        const double next = sum + term;
        --count;
        // A non-finite sum, or one that a further term leaves unchanged, stays as it is.
        if (!std::isfinite(next) || next == sum) return next;
        sum = next;
        if (count == 0 || !(sum > 0.0 && term > 0.0)) continue;
        const Stride stride = stride_within_binade(sum, term);
        const std::uint64_t jump = std::min(stride.additions, count);
        // sum + jump * increment is a multiple of u below the binade's end: exact.
        sum += static_cast<double>(jump) * stride.increment;
        count -= jump;
    }
    return sum;
}

}  // namespace kesto
