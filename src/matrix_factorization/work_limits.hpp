#pragma once
// Limits on the work and memory of one call. The loops of this family run on
// the calling thread and poll for a stop request between rows or passes; a
// call whose loops would run for more than about twenty seconds, or whose
// buffers would crowd the machine's memory, is refused before it starts.

#include <string_view>

#include "error.hpp"

namespace kesto {

// Inner-loop iterations one call may run, each weighted to cost about a
// nanosecond: twenty seconds of arithmetic.
inline constexpr double max_loop_iterations = 2e10;
// Values one buffer (or one returned list) may hold: 512 MiB of doubles.
inline constexpr double max_buffer_entries = 67108864.0;

// InvalidParameter "<operation> would run about N loop iterations, above the
// limit of M for one call; reduce <remedy>" when `iterations` exceeds the limit.
Status check_loop_work(double iterations, std::string_view operation, std::string_view remedy);

// InvalidParameter "<operation> would hold about N values in one buffer, above the
// limit of M for one call; reduce <remedy>" when `entries` exceeds the limit.
Status check_buffer_entries(double entries, std::string_view operation, std::string_view remedy);

}  // namespace kesto
