#pragma once
// Monte Carlo samples are drawn in shards of a fixed size, each shard from its
// own generator, so a run depends only on the seed and never on how many
// workers share the shards or in which order they run them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "error.hpp"
#include "numerics/random.hpp"
#include "parallel/interrupt.hpp"

namespace kesto {

// Samples per shard; shard c covers samples 1024c .. 1024c + 1023 (the last one
// holds the remainder).
inline constexpr std::size_t kShardSize = 1024;

// The generator seed of shard `shard` of stream `stream` (0: remove direction,
// 1: add direction): seed + 2 shard + stream, wrapping modulo 2^64, so no two
// shards of one call share a generator.
constexpr std::uint64_t shard_seed(std::uint64_t seed, std::uint64_t shard, std::uint64_t stream) {
    return seed + 2 * shard + stream;
}

// Runs body(shard, begin, end) on the worker pool for every shard of
// `num_samples` samples, [begin, end) being the shard's sample indices.
// Shards run in any order and at once; each must write only its own slice.
// Progress is reported per shard; a stop request is honoured between shards
// (and by a body that polls within its shard) and ends the run with
// PldError::interrupted() (the output is then partial).
Status for_each_shard(std::uint64_t num_samples,
                      const std::function<void(std::uint64_t shard, std::size_t begin, std::size_t end)>& body);

// n zeros for a sample (or draw) vector, cleared in steps that poll for a stop request
// (billions of samples take seconds to clear): PldError::interrupted() on one.
Result<std::vector<double>> zeroed_samples(std::uint64_t n);

// Fills `out` shard by shard: shard c draws its samples in index order from a
// ChaCha12 seeded with shard_seed(seed, c, stream), through a sampler that
// make_sampler() builds for the shard (it owns the shard's scratch buffers).
// A sampler is called as `double sample(ChaCha12&)`.
template <class MakeSampler>
Status fill_shards(std::span<double> out, std::uint64_t seed, std::uint64_t stream, const MakeSampler& make_sampler) {
    return for_each_shard(out.size(), [&](std::uint64_t shard, std::size_t begin, std::size_t end) {
        ChaCha12 rng(shard_seed(seed, shard, stream));
        auto sample = make_sampler();
        for (std::size_t i = begin; i < end; ++i) {
            // Samples of many bins take long: a shard polls within as well.
            if ((i - begin) % 64 == 63 && stop_requested()) return;
            out[i] = sample(rng);
        }
    });
}

}  // namespace kesto
