#pragma once
// A Monte Carlo run as a cluster computes it: each direction's shards cut into
// ranges, each range computed on its own by shard_range, the ranges' losses
// concatenated in shard order and merged by samples_to_pmf and monte_carlo_pld.

#include <cstdint>
#include <span>
#include <vector>

#include "amplification/monte_carlo/confidence.hpp"
#include "amplification/monte_carlo/shards.hpp"
#include "pld/state.hpp"

namespace kesto::fixtures {

// fill(stream, shard, out) computes shard `shard` of direction `stream` into its slice `out`.
// Ranges hold `per_range` shards each (the last one the rest).
template <class Fill>
Result<PrivacyLossDistribution> merged_shard_ranges(std::uint64_t num_samples, std::uint64_t per_range,
                                                    const DiscretizationConfig& config, const Fill& fill) {
    std::vector<std::pair<Pmf, double>> directions;
    for (const std::uint64_t stream : {0, 1}) {
        std::vector<double> losses;
        for (std::uint64_t first = 0; first < num_shards(num_samples); first += per_range) {
            const std::uint64_t last = std::min(first + per_range, num_shards(num_samples));
            const auto range = KESTO_TRY(shard_range(num_samples, first, last, [&](std::uint64_t shard,
                                                                                   std::span<double> out) {
                fill(stream, shard, out);
            }));
            losses.insert(losses.end(), range.begin(), range.end());
        }
        directions.push_back(KESTO_TRY(samples_to_pmf(losses, config)));
    }
    return monte_carlo_pld(std::move(directions[0]), std::move(directions[1]), config);
}

}  // namespace kesto::fixtures
