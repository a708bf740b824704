#pragma once
// The process-wide worker pool (oneTBB), created lazily with one worker per
// CPU the process may run on. Results never depend on the worker count: work
// is split into index ranges and every result is written to its own slot.

#include <cstddef>
#include <functional>

namespace kesto {

// Runs body(begin, end) over disjoint chunks covering [0, count) on the pool
// and waits. Chunks are at most `grain` indices long (a grain of 0 counts as 1)
// and their boundaries depend only on count and grain, never on the number of
// workers or on scheduling. An exception thrown by body reaches the caller.
void parallel_for(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body);

// Runs both tasks, possibly at once, and waits for both. The calling thread
// starts with `second`; `first` goes to a free worker, if any, else to the
// calling thread once it is done (oneTBB's order).
void parallel_invoke(const std::function<void()>& first, const std::function<void()>& second);

// Number of workers of the pool.
std::size_t pool_size();

}  // namespace kesto
