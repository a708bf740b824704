#include "base/allocation.hpp"

#include <unistd.h>

#include <algorithm>
#include <limits>

#include "base/format.hpp"

namespace kesto {

namespace {

// Bytes of physical memory, or the largest size a vector can have when unknown.
WideCount physical_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return std::numeric_limits<std::ptrdiff_t>::max();
    return static_cast<WideCount>(pages) * static_cast<WideCount>(page_size);
}

}  // namespace

void throw_grid_allocation_error(WideCount points, std::size_t element_size) {
    throw AllocationError("not enough memory for a loss grid of " + decimal(points) + " points, " +
                          decimal(points * element_size) + " bytes");
}

void check_grid_allocation(WideCount points, std::size_t element_size) {
    const WideCount limit = std::min<WideCount>(physical_memory(), std::numeric_limits<std::ptrdiff_t>::max());
    // Up to 2^64 points the byte count is exact in 128 bits.
    if (points > (WideCount{1} << 64) || points * element_size > limit) {
        throw_grid_allocation_error(points, element_size);
    }
}

}  // namespace kesto
