/*
 * Turns an ordered map of grid index to mass into a dense Pmf whose probs run from the smallest
 * key to the largest with zeros in the gaps, and divides integers rounding toward minus infinity.
 */
#include "pld/pmf/sparse.hpp"

#include <limits>
#include <stdexcept>

#include "base/saturating.hpp"
#include "base/panic.hpp"
#include "base/allocation.hpp"

namespace kesto {

Pmf from_sparse(const std::map<std::int64_t, double>& masses, std::uint64_t max_grid_size, double discretization,
                double infinity_mass) {
    if (masses.empty()) return Pmf::create({}, discretization, 0, infinity_mass, max_grid_size);
    const std::int64_t offset = masses.begin()->first;
    // The span of two signed keys always fits in 64 unsigned bits.
    const std::uint64_t span = static_cast<std::uint64_t>(masses.rbegin()->first) - static_cast<std::uint64_t>(offset);
    std::vector<double> probs = grid_vector<double>(static_cast<WideCount>(span) + 1);
    for (const auto& [index, mass] : masses) {
        probs[static_cast<std::uint64_t>(index) - static_cast<std::uint64_t>(offset)] = mass;
    }
    return Pmf::create(std::move(probs), discretization, offset, infinity_mass, max_grid_size);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    KESTO_ASSERT(b != 0, "floor_div by zero");
    KESTO_ASSERT(!(a == std::numeric_limits<std::int64_t>::min() && b == -1), "floor_div overflow");
    const std::int64_t quotient = a / b;
    const std::int64_t remainder = a % b;
    // C++ division truncates toward zero, so a nonzero remainder whose sign differs from the
    // divisor's means the floor is one lower: -7 / 2 gives -3 remainder -1, corrected to -4.
    return (remainder != 0 && ((remainder < 0) != (b < 0))) ? quotient - 1 : quotient;
}

}  // namespace kesto
