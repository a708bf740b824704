#include "amplification/monte_carlo/shards.hpp"

#include <algorithm>
#include <atomic>

#include "parallel/interrupt.hpp"
#include "parallel/pool.hpp"

namespace kesto {

Status for_each_shard(std::uint64_t num_samples,
                      const std::function<void(std::uint64_t shard, std::size_t begin, std::size_t end)>& body) {
    const std::uint64_t num_shards = num_samples / kShardSize + (num_samples % kShardSize != 0);
    std::atomic<std::uint64_t> done{0};
    // One shard per pool task: a shard is already thousands of samples of work,
    // and short enough that a stop request is noticed within a fraction of a second.
    parallel_for(num_shards, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t shard = first; shard < last; ++shard) {
            if (stop_requested()) return;
            const std::size_t begin = shard * kShardSize;
            const std::size_t end = std::min<std::uint64_t>(begin + kShardSize, num_samples);
            body(shard, begin, end);
            report_progress(done.fetch_add(1, std::memory_order_relaxed) + 1, num_shards);
        }
    });
    if (stop_requested()) return fail(PldError::interrupted());
    return {};
}

Result<std::vector<double>> zeroed_samples(std::uint64_t n) {
    constexpr std::uint64_t step = std::uint64_t{1} << 20;
    std::vector<double> samples;
    samples.reserve(n);
    while (samples.size() < n) {
        samples.resize(std::min<std::uint64_t>(n, samples.size() + step), 0.0);
        if (stop_requested()) return fail(PldError::interrupted());
    }
    return samples;
}

}  // namespace kesto
