#pragma once
// Refusing allocations the machine cannot hold. Linux lets a process reserve
// far more memory than exists and kills it when the pages are touched, so a
// buffer that is filled right away is checked against physical memory first.

#include <cstdint>
#include <string_view>

#include "error.hpp"

namespace kesto {

// Bytes of physical memory of this machine (UINT64_MAX when unknown).
std::uint64_t physical_memory_bytes();

// `count` values of `value_size` bytes each; saturates at UINT64_MAX.
std::uint64_t bytes_for(std::uint64_t count, std::uint64_t value_size);

// InvalidParameter "<what> needs {bytes} bytes of memory but this machine has
// {physical}" when `bytes` exceeds physical memory.
Status check_fits_in_memory(std::string_view what, std::uint64_t bytes);

}  // namespace kesto
