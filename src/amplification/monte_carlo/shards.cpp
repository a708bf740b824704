#include "amplification/monte_carlo/shards.hpp"

#include <algorithm>

#include "parallel/pool.hpp"

namespace kesto {

Status for_each_shard(std::uint64_t num_samples,
                      const std::function<void(std::uint64_t shard, std::size_t begin, std::size_t end)>& body) {
    const std::uint64_t num_shards = num_samples / kShardSize + (num_samples % kShardSize != 0);
    // One shard per pool task: a shard is already thousands of samples of work.
    parallel_for(num_shards, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t shard = first; shard < last; ++shard) {
            const std::size_t begin = shard * kShardSize;
            const std::size_t end = std::min<std::uint64_t>(begin + kShardSize, num_samples);
            body(shard, begin, end);
        }
    });
    return {};
}

}  // namespace kesto
