/*
 * Measures physical memory through sysconf and compares requested byte counts against it, using
 * multiplication that saturates at UINT64_MAX instead of wrapping, so an overflowing request still
 * compares as too large.
 */
#include "util/memory.hpp"

#include <unistd.h>

#include <cstdint>
#include <string>

namespace kesto {

std::uint64_t physical_memory_bytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    // Unknown memory reads as UINT64_MAX, so every request passes check_fits_in_memory.
    if (pages <= 0 || page_size <= 0) return UINT64_MAX;
    return bytes_for(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(page_size));
}

std::uint64_t bytes_for(std::uint64_t count, std::uint64_t value_size) {
    std::uint64_t bytes = 0;
    // Example: 2**40 values of 2**30 bytes each overflow 64 bits and yield UINT64_MAX.
    if (__builtin_mul_overflow(count, value_size, &bytes)) return UINT64_MAX;
    return bytes;
}

Status check_fits_in_memory(std::string_view what, std::uint64_t bytes) {
    const std::uint64_t physical = physical_memory_bytes();
    if (bytes <= physical) return {};
    // A saturated count stands for every count that does not fit in 64 bits.
    const std::string amount = (bytes == UINT64_MAX ? "more than " : "") + std::to_string(bytes);
    return fail(PldError::invalid_parameter(std::string(what) + " needs " + amount +
                                            " bytes of memory but this machine has " + std::to_string(physical)));
}

}  // namespace kesto
