#pragma once
// The limit on the work and memory of one call, and its refusal. The loops of
// the library poll for a stop request, but a call that would run for minutes,
// or whose buffers would crowd the machine's memory, is refused before it
// starts, with the estimate in the message. Each family estimates its own
// operations, weighted to cost about a nanosecond of one core each, beside
// the loops it measures.

#include <string_view>

#include "base/error.hpp"

namespace kesto {

// Weighted operations one call may run: two minutes of one core.
inline constexpr double max_call_operations = 1.2e11;
// Bytes the loss grids of one call may hold: 8 GiB.
inline constexpr double max_grid_bytes = 8589934592.0;
// Values one buffer (or one returned list) may hold: 512 MiB of doubles.
inline constexpr double max_buffer_entries = 67108864.0;

// InvalidParameter "<operation> would run about N weighted operations (about S s on one core),
// above the limit of M for one call; reduce <remedy>" when `operations` exceeds the limit.
// A NaN estimate is refused as well.
Status check_call_work(double operations, std::string_view operation, std::string_view remedy);

// InvalidParameter "<operation> would hold about N bytes of loss grids (P points), above the
// limit of M for one call; reduce <remedy>" when `bytes`, for grids of `grid_points`, exceed
// the limit.
Status check_grid_bytes(double bytes, double grid_points, std::string_view operation, std::string_view remedy);

// InvalidParameter "<operation> would hold about N values in one buffer, above the
// limit of M for one call; reduce <remedy>" when `entries` exceed the limit.
Status check_buffer_entries(double entries, std::string_view operation, std::string_view remedy);

}  // namespace kesto
