/*
 * Splits num_samples into num_shards shards and runs a body on each on the worker pool, reporting
 * progress and turning a stop request into Interrupted. check_stream and check_shard_range
 * validate caller-chosen stream and shard indices. zeroed_samples allocates a zero-filled buffer
 * in steps so that a stop request can end a large allocation.
 */
#include "amplification/monte_carlo/shards.hpp"

#include <atomic>
#include <string>

#include "base/interrupt.hpp"
#include "parallel/pool.hpp"

namespace kesto {

Status for_each_shard(std::uint64_t num_samples,
                      const std::function<void(std::uint64_t shard, std::size_t begin, std::size_t end)>& body) {
    const std::uint64_t shards = num_shards(num_samples);
    std::atomic<std::uint64_t> done{0};
    // One shard per pool task: a shard is already thousands of samples of work,
    // and short enough that a stop request is noticed within a fraction of a second.
    parallel_for(shards, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t shard = first; shard < last; ++shard) {
            // Later shards are skipped; because the check repeats after the loop, a stop request
            // yields Interrupted even when every shard has run.
            if (stop_requested()) return;
            const auto [begin, end] = shard_bounds(num_samples, shard);
            body(shard, begin, end);
            // fetch_add returns the prior count, so adding 1 gives the number of shards finished
            // across all tasks.
            report_progress(done.fetch_add(1, std::memory_order_relaxed) + 1, shards);
        }
    });
    if (stop_requested()) return fail(PldError::interrupted());
    return {};
}

Status check_stream(std::uint64_t stream) {
    if (stream <= 1) return {};
    return fail(PldError::invalid_parameter("stream must be 0 (remove) or 1 (add), got " + std::to_string(stream)));
}

Status check_shard_range(std::uint64_t num_samples, std::uint64_t first, std::uint64_t last) {
    const std::uint64_t shards = num_shards(num_samples);
    // The range is half-open: first must lie below last, and last may equal the shard count.
    if (first < last && last <= shards) return {};
    return fail(PldError::invalid_parameter("shard range [" + std::to_string(first) + ", " + std::to_string(last) +
                                            ") is not a non-empty range of the " + std::to_string(shards) +
                                            " shards of " + std::to_string(num_samples) + " samples"));
}

Result<std::vector<double>> zeroed_samples(std::uint64_t n) {
    constexpr std::uint64_t step = std::uint64_t{1} << 20;
    std::vector<double> samples;
    samples.reserve(n);
    while (samples.size() < n) {
        // Reserving first means each resize fills 2^20 more zeros without reallocating; the stop
        // check runs between steps.
        samples.resize(std::min<std::uint64_t>(n, samples.size() + step), 0.0);
        if (stop_requested()) return fail(PldError::interrupted());
    }
    return samples;
}

}  // namespace kesto
