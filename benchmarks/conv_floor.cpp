// Times one geometric-grid convolution (GeomPmf::conv) against its floor: a bare
// loop of the same number of multiply-adds over two arrays, split over the same
// pool in the same 64 chunks. Usage: conv_floor [N] [RUNS]. Prints one JSON object.
//
// The floor's arrays are 512 doubles long (a chunk's width at N = 32768), so they
// stay in the first-level cache as the convolution's slices do: the floor is the
// arithmetic throughput of the cores, not a memory bandwidth.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "parallel/pool.hpp"
#include "pld/pmf/geom.hpp"
#include "timing.hpp"

namespace {

// The same vector widths and roundings as the convolution's kernel.
__attribute__((target_clones("avx2", "default"), noinline))
void scaled_add(double* __restrict y, const double* __restrict x, double c, std::size_t m) {
    for (std::size_t k = 0; k < m; ++k) y[k] += x[k] * c;
}

// The pair updates of one convolution of n points, ceil(n / 64) * n per chunk in 64
// chunks on the pool, as rows of `width` multiply-adds.
double bare_floor(std::size_t n, std::size_t width, int runs) {
    constexpr std::size_t kChunks = 64;
    std::vector<std::vector<double>> ys(kChunks, std::vector<double>(width, 0.0));
    std::vector<double> x(width, 0.5);
    const std::size_t rows = (n + kChunks - 1) / kChunks * n / width;
    const double seconds = bench::best_of(runs, [&] {
        kesto::parallel_for(kChunks, 1, [&](std::size_t first, std::size_t last) {
            for (std::size_t c = first; c < last; ++c) {
                for (std::size_t r = 0; r < rows; ++r) scaled_add(ys[c].data(), x.data(), 1e-9 * double(r), width);
            }
        });
    }).wall;
    double sink = 0.0;
    for (const auto& y : ys) sink += y[width / 2];
    if (sink < 0) std::puts("");  // keeps the sums observable
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 32768;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> uniform(0.5, 1.0);
    std::vector<double> probs(n);
    for (double& p : probs) p = uniform(rng);
    double total = 0.0;
    for (const double p : probs) total += p;
    for (double& p : probs) p /= total;
    // Every atom nonzero: exactly n^2 pair updates.
    const kesto::GeomPmf a{probs, -3.0, 1e-3, 0.0, 0.0};
    const kesto::GeomPmf b{probs, -2.0, 1e-3, 0.0, 0.0};

    const double conv = bench::best_of(runs, [&] { (void)a.conv(b, false); }).wall;
    const double floor = bare_floor(n, 512, runs);
    const double pairs = double(n) * double(n);
    std::printf("{\"n\": %zu, \"workers\": %zu, \"conv_s\": %.6f, \"floor_s\": %.6f, \"conv_pairs_per_s\": %.4e, "
                "\"floor_updates_per_s\": %.4e, \"ratio\": %.3f}\n",
                n, kesto::pool_size(), conv, floor, pairs / conv, pairs / floor, conv / floor);
    return 0;
}
