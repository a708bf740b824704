#include "util/allocation.hpp"

#include <unistd.h>

#include <algorithm>
#include <limits>

#include "format.hpp"

namespace kesto {

namespace {

// Bytes of physical memory, or the largest size a vector can have when unknown.
unsigned __int128 physical_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return std::numeric_limits<std::ptrdiff_t>::max();
    return static_cast<unsigned __int128>(pages) * static_cast<unsigned __int128>(page_size);
}

}  // namespace

void throw_grid_allocation_error(unsigned __int128 points, std::size_t element_size) {
    throw AllocationError("not enough memory for a loss grid of " + decimal(points) + " points, " +
                          decimal(points * element_size) + " bytes");
}

void check_grid_allocation(unsigned __int128 points, std::size_t element_size) {
    using Wide = unsigned __int128;
    const Wide limit = std::min<Wide>(physical_memory(), std::numeric_limits<std::ptrdiff_t>::max());
    // Up to 2^64 points the byte count is exact in 128 bits.
    if (points > (Wide{1} << 64) || points * element_size > limit) {
        throw_grid_allocation_error(points, element_size);
    }
}

}  // namespace kesto
