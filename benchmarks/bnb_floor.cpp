// Times bnb_mc_pld against its floor: the standard normals, the banded
// matrix-vector products and the exponentials its samples need, each done
// alone on all cores over the same shards. Both directions are counted:
// 2N samples of b values for N = resolved_num_mc_samples().
// Usage: bnb_floor B BAND [MC_RESOLUTION] [RUNS]. Prints one JSON object.
//
// The Gram matrix is that of b vectors whose `band` leading entries are the
// decaying coefficients 0.9^k, each vector the previous one shifted by one
// position cyclically: G[i][j] is the autocorrelation at cyclic distance |i - j|.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "amplification/balls_in_bins/monte_carlo.hpp"
#include "amplification/monte_carlo/shards.hpp"
#include "parallel/pool.hpp"
#include "timing.hpp"

namespace {

using bench::best_of;
using bench::Timing;

std::vector<double> cyclic_band_gram(std::size_t b, std::size_t band) {
    std::vector<double> m(b * b, 0.0);
    for (std::size_t i = 0; i < b; ++i) {
        for (std::size_t k = 0; k < std::min(band, b); ++k) {
            m[i * b + (i + k) % b] += std::pow(0.9, static_cast<double>(k));
        }
    }
    std::vector<double> gram(b * b, 0.0);
    for (std::size_t i = 0; i < b; ++i) {
        for (std::size_t j = 0; j < b; ++j) {
            for (std::size_t t = 0; t < b; ++t) gram[i * b + j] += m[i * b + t] * m[j * b + t];
        }
    }
    return gram;
}

// Runs body(rng, scratch, out) for every sample of `count`, in shards on the pool;
// the per-shard sums keep the compiler from dropping the work.
template <class Body>
double over_shards(std::uint64_t count, std::size_t b, Body body) {
    std::vector<double> sums((count + kesto::kShardSize - 1) / kesto::kShardSize, 0.0);
    (void)kesto::for_each_shard(count, [&](std::uint64_t shard, std::size_t begin, std::size_t end) {
        kesto::ChaCha12 rng(shard);
        std::vector<double> z(b, 0.5);
        std::vector<double> out(b, 0.0);
        double sum = 0.0;
        for (std::size_t s = begin; s < end; ++s) sum += body(rng, z, out);
        sums[shard] = sum;
    });
    double total = 0.0;
    for (const double s : sums) total += s;
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bnb_floor B BAND [MC_RESOLUTION] [RUNS]\n");
        return 2;
    }
    const std::size_t b = std::strtoull(argv[1], nullptr, 10);
    const std::size_t band = std::strtoull(argv[2], nullptr, 10);
    kesto::DiscretizationConfig config;
    if (argc > 3) config.mc_resolution = std::strtod(argv[3], nullptr);
    const int runs = argc > 4 ? std::atoi(argv[4]) : 2;
    const std::uint64_t n = *config.resolved_num_mc_samples();
    const std::uint64_t samples = 2 * n;  // both directions
    const std::vector<double> gram = cyclic_band_gram(b, band);
    const auto factor = kesto::validate_and_factor(gram, b, 1.0);
    if (!factor) {
        std::fprintf(stderr, "%s\n", factor.error().message().c_str());
        return 1;
    }

    double sink = 0.0;
    const Timing normals = best_of(runs, [&] {
        sink += over_shards(samples, b, [](kesto::ChaCha12& rng, std::vector<double>& z, std::vector<double>&) {
            for (double& x : z) x = kesto::standard_normal(rng);
            return z[0];
        });
    });
    const Timing products = best_of(runs, [&] {
        sink += over_shards(samples, b, [&](kesto::ChaCha12&, std::vector<double>& z, std::vector<double>& out) {
            factor->sample_gaussian(z.data(), gram.data(), 1.0, out.data());
            z[0] = out[b - 1] * 1e-300;  // each product depends on the previous one
            return out[0];
        });
    });
    const Timing exponentials = best_of(runs, [&] {
        sink += over_shards(samples, b, [&](kesto::ChaCha12&, std::vector<double>& z, std::vector<double>&) {
            double s = 0.0;
            for (std::size_t i = 0; i < b; ++i) s += std::exp(-z[i] * static_cast<double>(i & 15));
            z[0] = s * 1e-300 + 0.5;
            return s;
        });
    });
    const Timing whole = best_of(runs, [&] {
        const auto pld = kesto::bnb_mc_pld(gram, b, 1.0, config);
        if (!pld) std::fprintf(stderr, "%s\n", pld.error().message().c_str());
        sink += pld ? pld->delta_at(1.0) : 0.0;
    });
    std::printf(
        "{\"b\": %zu, \"band\": %zu, \"cyclic_bandwidth\": %zu, \"samples_per_direction\": %llu, "
        "\"workers\": %zu, \"normals_s\": %.4f, \"banded_products_s\": %.4f, \"exponentials_s\": %.4f, "
        "\"floor_s\": %.4f, \"bnb_mc_pld_s\": %.4f, \"normals_cpu_s\": %.4f, \"banded_products_cpu_s\": %.4f, "
        "\"exponentials_cpu_s\": %.4f, \"floor_cpu_s\": %.4f, \"bnb_mc_pld_cpu_s\": %.4f, \"sink\": %g}\n",
        b, band, factor->bandwidth(), static_cast<unsigned long long>(n), kesto::pool_size(), normals.wall,
        products.wall, exponentials.wall, normals.wall + products.wall + exponentials.wall, whole.wall, normals.cpu,
        products.cpu, exponentials.cpu, normals.cpu + products.cpu + exponentials.cpu, whole.cpu, sink);
    return 0;
}
