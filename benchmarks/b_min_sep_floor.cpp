// The floor of BandMF b-min-sep Monte Carlo sampling: what any sampler of the
// same draws must do, on all cores, in shards of 1024 samples like the real one.
//   normals: 2 N n standard normals from our generator (n per sample and direction);
//   dots:    2 N n dot products of length min(k, n - t), summed in order.
// Usage: b_min_sep_floor N STEPS BANDWIDTH. Prints one JSON object.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "amplification/monte_carlo/shards.hpp"
#include "numerics/random.hpp"
#include "parallel/pool.hpp"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double best_of(int runs, F&& body) {
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        body();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// Keeps the compiler from dropping the work.
std::atomic<double> sink{0.0};

void add_to_sink(double value) {
    double current = sink.load();
    while (!sink.compare_exchange_weak(current, current + value)) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s N STEPS BANDWIDTH\n", argv[0]);
        return 2;
    }
    const std::uint64_t samples = std::strtoull(argv[1], nullptr, 10);
    const std::size_t n = std::strtoull(argv[2], nullptr, 10);
    const std::size_t k = std::strtoull(argv[3], nullptr, 10);
    std::vector<double> coef(k);
    for (std::size_t j = 0; j < k; ++j) coef[j] = 1.0 / (1.0 + static_cast<double>(j));

    const double normals = best_of(3, [&] {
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

    const double dots = best_of(3, [&] {
        (void)kesto::for_each_shard(2 * samples, [&](std::uint64_t shard, std::size_t begin, std::size_t end) {
            std::vector<double> y(n);
            for (std::size_t i = 0; i < n; ++i) y[i] = static_cast<double>((i * 7919 + shard) % 1000) * 1e-3;
            double total = 0.0;
            for (std::size_t s = begin; s < end; ++s) {
                y[s % n] += 1e-9;  // a new sample each time
                for (std::size_t t = 0; t < n; ++t) {
                    const std::size_t m = std::min(k, n - t);
                    double dot = 0.0;
                    for (std::size_t j = 0; j < m; ++j) dot += coef[j] * y[t + j];
                    total += dot;
                }
            }
            add_to_sink(total);
        });
    });

    std::printf("{\"samples\": %llu, \"steps\": %zu, \"bandwidth\": %zu, \"workers\": %zu, "
                "\"normals\": %.6f, \"dots\": %.6f, \"sink\": %g}\n",
                static_cast<unsigned long long>(samples), n, k, kesto::pool_size(), normals, dots, sink.load());
    return 0;
}
