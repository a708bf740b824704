/*
 * Walks the bounds from the top index down, so the running sums of bounds and of charges are
 * exactly the tail at j.
 */
#include "numerics/loose_tail.hpp"

#include "base/panic.hpp"

namespace kesto {

std::optional<std::size_t> first_loose_tail(std::span<const double> bounds, std::span<const double> charges,
                                            double relevance, double tolerance) {
    KESTO_ASSERT(bounds.size() == charges.size(), "a charge for every bound");
    std::optional<std::size_t> loose;
    double tail = 0.0;
    double charged = 0.0;
    for (std::size_t j = bounds.size(); j-- > 0;) {
        tail += bounds[j];
        charged += charges[j];
        // Later matches overwrite earlier ones, so the lowest qualifying index is what remains.
        if (tail >= relevance && charged > tolerance * tail) loose = j;
    }
    return loose;
}

}  // namespace kesto
