#pragma once
// Monte Carlo samples are drawn in shards of a fixed size, each shard from its
// own generator, so a run depends only on the seed and never on how many
// workers share the shards or in which order they run them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "amplification/monte_carlo/memory.hpp"
#include "base/error.hpp"
#include "numerics/random.hpp"
#include "base/interrupt.hpp"

namespace kesto {

// Where a run's samples are drawn: all within the call, which the one-call work
// limit bounds, or in shard ranges spread over other processes (the caller's
// executor), where only the merge runs within the call.
enum class Sampling { WithinCall, InShardRanges };

// Samples per shard; shard c covers samples 1024c .. 1024c + 1023 (the last one
// holds the remainder).
inline constexpr std::size_t kShardSize = 1024;

// The generator seed of shard `shard` of stream `stream` (0: remove direction,
// 1: add direction): seed + 2 shard + stream, wrapping modulo 2^64, so no two
// shards of one call share a generator.
constexpr std::uint64_t shard_seed(std::uint64_t seed, std::uint64_t shard, std::uint64_t stream) {
    return seed + 2 * shard + stream;
}

// The number of shards of `num_samples` samples.
constexpr std::uint64_t num_shards(std::uint64_t num_samples) {
    return num_samples / kShardSize + (num_samples % kShardSize != 0);
}

// The sample indices [begin, end) of shard `shard` of `num_samples` samples
// (empty past the last shard).
constexpr std::pair<std::uint64_t, std::uint64_t> shard_bounds(std::uint64_t num_samples, std::uint64_t shard) {
    const std::uint64_t begin = shard < num_shards(num_samples) ? shard * kShardSize : num_samples;
    return {begin, begin + std::min<std::uint64_t>(kShardSize, num_samples - begin)};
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

// Fills `out`, the slice of shard `shard` of stream `stream`, in index order
// from a ChaCha12 seeded with shard_seed(seed, shard, stream) through
// `sample`, called as `double sample(ChaCha12&)`.
template <class Sampler>
void fill_shard(std::span<double> out, std::uint64_t seed, std::uint64_t shard, std::uint64_t stream,
                Sampler&& sample) {
    ChaCha12 rng(shard_seed(seed, shard, stream));
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Samples of many bins take long: a shard polls within as well; the caller
        // reports the stop once the shard returns.
        if (i % 64 == 63 && stop_requested()) return;
        out[i] = sample(rng);
    }
}

// InvalidParameter unless `stream` is 0 (remove) or 1 (add).
Status check_stream(std::uint64_t stream);

// InvalidParameter unless shards [first, last) are a non-empty range of the
// shards of `num_samples` samples.
Status check_shard_range(std::uint64_t num_samples, std::uint64_t first, std::uint64_t last);

// The samples of shards [first, last) in sample order, computed one shard after
// the other on the calling thread (a caller that spreads ranges over many
// processes wants one core per range): fill(shard, out) writes shard `shard`'s
// slice `out`. Concatenating the ranges of all shards gives exactly what
// for_each_shard with the same fill computes.
template <class FillShard>
Result<std::vector<double>> shard_range(std::uint64_t num_samples, std::uint64_t first, std::uint64_t last,
                                        const FillShard& fill) {
    KESTO_TRY(check_shard_range(num_samples, first, last));
    const std::uint64_t offset = shard_bounds(num_samples, first).first;
    const std::uint64_t size = shard_bounds(num_samples, last - 1).second - offset;
    KESTO_TRY(check_memory(8.0 * static_cast<double>(size),
                           "a range of " + std::to_string(size) + " privacy losses (shards [" + std::to_string(first) +
                               ", " + std::to_string(last) + "))",
                           "use fewer shards per range"));
    std::vector<double> out = KESTO_TRY(zeroed_samples(size));
    for (std::uint64_t shard = first; shard < last; ++shard) {
        const auto [begin, end] = shard_bounds(num_samples, shard);
        fill(shard, std::span<double>(out).subspan(begin - offset, end - begin));
    }
    return out;
}

}  // namespace kesto
