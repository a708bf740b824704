#pragma once
// Allocations whose size comes from the caller's parameters (loss grids): a
// size that cannot be served fails with a message saying what was asked for,
// before anything is allocated when the size exceeds the machine's memory.

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "base/saturating.hpp"

namespace kesto {

// An allocation that cannot be served; its text gives the size, and the host reports
// it as running out of memory.
class AllocationError : public std::bad_alloc {
public:
    explicit AllocationError(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// "not enough memory for a loss grid of N points, X bytes" (N may exceed 64 bits).
[[noreturn]] void throw_grid_allocation_error(WideCount points, std::size_t element_size);

// Throws AllocationError when `points` elements of `element_size` bytes exceed
// the physical memory of the machine (or the address space).
void check_grid_allocation(WideCount points, std::size_t element_size);

// A zero-filled vector of `points` values, or AllocationError.
template <class T>
std::vector<T> grid_vector(WideCount points) {
    check_grid_allocation(points, sizeof(T));
    try {
        return std::vector<T>(static_cast<std::size_t>(points));
    } catch (const std::bad_alloc&) {
        throw_grid_allocation_error(points, sizeof(T));
    }
}

}  // namespace kesto
