#include "amplification/monte_carlo/memory.hpp"

#include <unistd.h>

#include <cmath>
#include <string>

#include "base/format.hpp"

namespace kesto {

namespace {

double physical_memory_bytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    // Unknown: let the allocation itself decide.
    if (pages <= 0 || page_size <= 0) return INFINITY;
    return static_cast<double>(pages) * static_cast<double>(page_size);
}

// Tenths of a GiB, rounded up for what is needed and down for what the machine has.
std::string gibibytes_up(double bytes) { return format_f64(std::ceil(bytes / 0x1p30 * 10.0) / 10.0); }
std::string gibibytes_down(double bytes) { return format_f64(std::floor(bytes / 0x1p30 * 10.0) / 10.0); }

}  // namespace

Status check_memory(double bytes, std::string_view what, std::string_view remedy) {
    const double available = physical_memory_bytes();
    if (!(bytes > available)) return {};
    return fail(PldError::invalid_parameter(std::string(what) + " needs about " + gibibytes_up(bytes) +
                                            " GiB of memory, more than the " + gibibytes_down(available) +
                                            " GiB this machine has; " + std::string(remedy)));
}

}  // namespace kesto
