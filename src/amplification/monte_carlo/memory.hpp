#pragma once
// Monte Carlo buffers grow with the requested confidence; a request whose
// buffers cannot fit the machine is refused before anything is allocated.

#include <string_view>

#include "base/error.hpp"

namespace kesto {

// InvalidParameter "<what> needs about X GiB of memory, more than the Y GiB
// this machine has; <remedy>" when `bytes` exceeds the physical memory.
Status check_memory(double bytes, std::string_view what, std::string_view remedy);

}  // namespace kesto
