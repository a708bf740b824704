#include "parallel/pool.hpp"

#include "base/interrupt.hpp"

#include <algorithm>

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

namespace kesto {

namespace {

// Made on first use; default_concurrency() counts the CPUs in the process's
// affinity mask, and the calling thread takes one of the slots.
tbb::task_arena& pool() {
    static tbb::task_arena arena(tbb::info::default_concurrency());
    return arena;
}

}  // namespace

void parallel_for(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body) {
    if (count == 0) return;
    const tbb::blocked_range<std::size_t> range(0, count, std::max<std::size_t>(grain, 1));
    // The simple partitioner halves every range longer than the grain at its
    // midpoint: no chunk exceeds the grain and the split is the same on every run.
    // Every chunk works for the call that started the loop, whichever thread runs it.
    detail::CallState* const call = detail::current_call();
    pool().execute([&] {
        tbb::parallel_for(
            range,
            [&](const tbb::blocked_range<std::size_t>& chunk) {
                const detail::WorkFor working(call);
                body(chunk.begin(), chunk.end());
            },
            tbb::simple_partitioner());
    });
}

void parallel_invoke(const std::function<void()>& first, const std::function<void()>& second) {
    detail::CallState* const call = detail::current_call();
    pool().execute([&] {
        tbb::parallel_invoke(
            [&] {
                const detail::WorkFor working(call);
                first();
            },
            [&] {
                const detail::WorkFor working(call);
                second();
            });
    });
}

std::size_t pool_size() { return static_cast<std::size_t>(pool().max_concurrency()); }

}  // namespace kesto
