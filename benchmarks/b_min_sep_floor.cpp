// The floor of BandMF b-min-sep Monte Carlo sampling: what any sampler of the
// same draws must do, on all cores, in shards of 1024 samples like the real one.
//   normals: 2 N n standard normals from our generator (n per sample and direction);
//   dots:    2 N n dot products of length min(k, n - t), each summed in ascending order.
// Usage: b_min_sep_floor N STEPS BANDWIDTH [RUNS]. Prints one JSON object.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "amplification/monte_carlo/shards.hpp"
#include "numerics/random.hpp"
#include "parallel/pool.hpp"
#include "timing.hpp"

namespace {

using bench::best_of;
using bench::Timing;

// Keeps the compiler from dropping the work.
std::atomic<double> sink{0.0};

void add_to_sink(double value) {
    double current = sink.load();
    while (!sink.compare_exchange_weak(current, current + value)) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s N STEPS BANDWIDTH [RUNS]\n", argv[0]);
        return 2;
    }
    const std::uint64_t samples = std::strtoull(argv[1], nullptr, 10);
    const std::size_t n = std::strtoull(argv[2], nullptr, 10);
    const std::size_t k = std::strtoull(argv[3], nullptr, 10);
    const int runs = argc == 5 ? std::atoi(argv[4]) : 3;
    std::vector<double> coef(k);
    for (std::size_t j = 0; j < k; ++j) coef[j] = 1.0 / (1.0 + static_cast<double>(j));

    const Timing normals = best_of(runs, [&] {
        (void)kesto::for_each_shard(2 * samples, [&](std::uint64_t shard, std::size_t begin, std::size_t end) {
            kesto::ChaCha12 rng(shard);
            std::vector<double> z(n);
            double total = 0.0;
            for (std::size_t s = begin; s < end; ++s) {
                for (double& value : z) value = kesto::standard_normal(rng);
                total += z[s % n];
            }
            add_to_sink(total);
        });
    });

    // The dot products summed in ascending j as evaluation requires, accumulated
    // column by column so that the loop over t vectorizes (the fastest order-keeping form).
    const Timing dots = best_of(runs, [&] {
        (void)kesto::for_each_shard(2 * samples, [&](std::uint64_t shard, std::size_t begin, std::size_t end) {
            std::vector<double> y(n);
            std::vector<double> dot(n);
            for (std::size_t i = 0; i < n; ++i) y[i] = static_cast<double>((i * 7919 + shard) % 1000) * 1e-3;
            double total = 0.0;
            for (std::size_t s = begin; s < end; ++s) {
                y[s % n] += 1e-9;  // a new sample each time
                std::fill(dot.begin(), dot.end(), 0.0);
                for (std::size_t j = 0; j < k && j < n; ++j) {
                    for (std::size_t t = 0; t + j < n; ++t) dot[t] += coef[j] * y[t + j];
                }
                total += dot[s % n];
            }
            add_to_sink(total);
        });
    });

    std::printf("{\"samples\": %llu, \"steps\": %zu, \"bandwidth\": %zu, \"workers\": %zu, "
                "\"normals\": %.6f, \"normals_cpu\": %.6f, \"dots\": %.6f, \"dots_cpu\": %.6f, \"sink\": %g}\n",
                static_cast<unsigned long long>(samples), n, k, kesto::pool_size(), normals.wall, normals.cpu, dots.wall,
                dots.cpu, sink.load());
    return 0;
}
