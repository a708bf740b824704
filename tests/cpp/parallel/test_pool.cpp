/*
 * Checks parallel_for and parallel_invoke from the calling side. Every index must be covered
 * exactly once, by non-empty chunks no longer than grain, with a grain of 0 held to 1. The chunk
 * boundaries must match recursive midpoint halving whatever the scheduling. Nested loops must
 * finish, exceptions thrown on a worker must reach the caller as the same type, and both invoked
 * tasks must run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/panic.hpp"
#include "parallel/pool.hpp"

namespace kesto {
namespace {

TEST(ParallelFor, CoversEveryIndexOnceInChunksOfAtMostGrain) {
    struct Case { std::size_t count, grain; };
    // Count 0 must call back with no index touched, and grain 0 is held to chunks of length 1 by
    // the limit below.
    const std::vector<Case> cases = {{0, 1}, {1, 1}, {7, 3}, {8, 8}, {1000, 1}, {1000, 7}, {100000, 1000}, {5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << " grain " << c.grain);
        std::vector<std::atomic<int>> hits(c.count);
        std::atomic<bool> chunk_too_long{false};
        std::atomic<bool> empty_chunk{false};
        const std::size_t limit = c.grain == 0 ? 1 : c.grain;
        parallel_for(c.count, c.grain, [&](std::size_t begin, std::size_t end) {
            if (end - begin > limit) chunk_too_long = true;
            // An empty or inverted range is flagged even if it would touch nothing, so a scheduler
            // that hands out [k, k) fails here.
            if (end <= begin) empty_chunk = true;
            for (std::size_t i = begin; i < end; ++i) hits[i].fetch_add(1);
        });
        EXPECT_FALSE(chunk_too_long);
        EXPECT_FALSE(empty_chunk);
        for (std::size_t i = 0; i < c.count; ++i) ASSERT_EQ(hits[i].load(), 1) << "index " << i;
    }
}

// Midpoint halving of [begin, end) until no piece is longer than grain.
void midpoint_chunks(std::size_t begin, std::size_t end, std::size_t grain,
                     std::vector<std::pair<std::size_t, std::size_t>>& out) {
    if (end - begin <= grain) {
        out.emplace_back(begin, end);
        return;
    }
    // For example, [0, 10) at grain 3 splits into [0, 5) and [5, 10), then into [0, 2), [2, 5),
    // [5, 7) and [7, 10).
    const std::size_t middle = begin + (end - begin) / 2;
    midpoint_chunks(begin, middle, grain, out);
    midpoint_chunks(middle, end, grain, out);
}

TEST(ParallelFor, ChunksDependOnlyOnCountAndGrain) {
    // Callers may keep per-chunk partial results; those must not change with
    // the number of workers or the order in which chunks ran.
    for (const auto& [count, grain] : std::vector<std::pair<std::size_t, std::size_t>>{{1000, 7}, {4097, 64}, {10, 3}}) {
        std::mutex mutex;
        std::vector<std::pair<std::size_t, std::size_t>> chunks;
        parallel_for(count, grain, [&](std::size_t begin, std::size_t end) {
            const std::lock_guard<std::mutex> lock(mutex);
            chunks.emplace_back(begin, end);
        });
        // Chunks arrive in any order. midpoint_chunks emits them left to right, so sorting makes
        // the two lists comparable.
        std::sort(chunks.begin(), chunks.end());
        std::vector<std::pair<std::size_t, std::size_t>> expected;
        midpoint_chunks(0, count, grain, expected);
        EXPECT_EQ(chunks, expected) << "count " << count << " grain " << grain;
    }
}

TEST(ParallelFor, NestedLoopsComplete) {
    std::vector<std::atomic<int>> hits(64 * 64);
    parallel_for(64, 4, [&](std::size_t begin, std::size_t end) {
        for (std::size_t row = begin; row < end; ++row) {
            // The inner loop starts from inside a worker of the outer one. The test passes only if
            // such nested calls return and cover all 64 by 64 cells once.
            parallel_for(64, 8, [&](std::size_t b, std::size_t e) {
                for (std::size_t col = b; col < e; ++col) hits[row * 64 + col].fetch_add(1);
            });
        }
    });
    for (const auto& h : hits) ASSERT_EQ(h.load(), 1);
}

TEST(ParallelFor, ExceptionsReachTheCaller) {
    // A broken invariant on a worker must surface as the same Panic on the calling thread.
    EXPECT_THROW(parallel_for(1000, 10,
                              [](std::size_t begin, std::size_t) {
                                  // Every chunk from 500 on panics, so several workers may throw
                                  // at once, yet exactly one Panic is expected on the caller.
                                  if (begin >= 500) panic("worker fault");
                              }),
                 Panic);
    // A standard exception from the second task must come out unchanged, not wrapped in Panic.
    EXPECT_THROW(parallel_invoke([] {}, [] { throw std::bad_alloc(); }), std::bad_alloc);
}

TEST(ParallelInvoke, RunsBothTasks) {
    int first = 0;
    int second = 0;
    parallel_invoke([&] { first = 1; }, [&] { second = 2; });
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
}

}  // namespace
}  // namespace kesto
