#include "amplification/random_allocation.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <string>

#include "amplification/work_limits.hpp"
#include "base/work_limit.hpp"
#include "base/format.hpp"
#include "base/interrupt.hpp"
#include "pld/pmf/geom.hpp"

namespace kesto {

namespace {

double clamp_tail(double beta) { return std::clamp(beta, 1e-300, 0.49); }

// Convolutions of GeomPmf::self_conv(t): one squaring per bit above the lowest, one
// product per set bit after the first.
double self_conv_count(std::uint64_t t) {
    return static_cast<double>(std::bit_width(t) - 1) + static_cast<double>(std::popcount(t) - 1);
}

// Convolutions of a chain of `count`, counted at the cost of full ones.
double full_convolution_equivalents(double count) {
    return std::fmin(count, full_convolutions_per_chain) +
           concentrated_convolution_share * std::fmax(0.0, count - full_convolutions_per_chain);
}

// Weighted operations of the geometric convolutions of one block of n steps:
// each convolution of discretized losses of L points costs up to L^2 pair updates.
double block_operations(const NormalLoss& p_loss, const Accuracy& accuracy, std::uint64_t n) {
    if (n == 1) return 0.0;
    const LossRange range = p_loss.tail_range(accuracy.beta);
    const double points = (range.upper - range.lower) / accuracy.step + 2.0;
    // A loss range that is not finite is refused by the realization, with its own error.
    if (!std::isfinite(points)) return 0.0;
    const double remove = full_convolution_equivalents(self_conv_count(n - 1) + 1.0);
    const double add = full_convolution_equivalents(self_conv_count(n));
    return (remove + add) * points * points * convolution_operations_per_pair_update;
}

}  // namespace

std::vector<AllocationBlock> allocation_decomposition(std::uint64_t t, std::uint64_t k) {
    const std::uint64_t r = t % k;
    std::vector<AllocationBlock> blocks;
    for (const AllocationBlock block : {AllocationBlock{k - r, t / k}, AllocationBlock{r, t / k + 1}}) {
        if (block.count > 0 && block.size > 0) blocks.push_back(block);
    }
    return blocks;
}

Result<Accuracy> Accuracy::derive(const NormalLoss& p_loss, std::uint64_t n, const DiscretizationConfig& config) {
    if (config.max_conv_grid == 0) return fail(PldError::invalid_parameter("max_conv_grid must be > 0"));
    const double beta_total = clamp_tail(std::exp(config.log_mass_truncation_bound) * 0.5);
    // A union bound over the n steps of the block.
    const double beta = clamp_tail(beta_total / static_cast<double>(n));
    const LossRange range = p_loss.tail_range(beta);
    // fmax yields the configured step for a NaN quotient.
    const double step =
        std::fmax(config.discretization, (range.upper - range.lower) / static_cast<double>(config.max_conv_grid));
    return Accuracy{step, beta};
}

Result<Pmf> alloc_remove(const NormalLoss& p_loss, const NormalLoss& q_loss, const Accuracy& accuracy,
                         std::uint64_t n, const DiscretizationConfig& config) {
    const Pmf with_record = KESTO_TRY(disc_dist(p_loss, config.max_grid_size, accuracy.step, accuracy.beta));
    GeomPmf x = KESTO_TRY(GeomPmf::from_pmf_exp(with_record));
    if (n == 1) return std::move(x).into_pmf_log(config.max_grid_size, Rounding::Up, 1.0, config.discretization);

    const Pmf without_record = KESTO_TRY(disc_dist(q_loss, config.max_grid_size, accuracy.step, accuracy.beta));
    const GeomPmf y = KESTO_TRY(GeomPmf::from_pmf_exp(without_record));
    GeomPmf sum = KESTO_TRY(y.self_conv(n - 1, Rounding::Up).conv(x, Rounding::Up));
    if (stop_requested()) return fail(PldError::interrupted());
    return std::move(sum).into_pmf_log(config.max_grid_size, Rounding::Up, static_cast<double>(n),
                                       config.discretization);
}

Result<Pmf> alloc_add(const NormalLoss& p_loss, const Accuracy& accuracy, std::uint64_t n,
                      const DiscretizationConfig& config) {
    const Pmf discretized = KESTO_TRY(disc_dist(p_loss, config.max_grid_size, accuracy.step, accuracy.beta));
    GeomPmf g = KESTO_TRY(GeomPmf::from_pmf_exp_neg(discretized));
    if (n == 1) return std::move(g).into_pmf_neg_log(config.max_grid_size, 1.0, config.discretization);
    GeomPmf sum = g.self_conv(n, Rounding::Down);
    if (stop_requested()) return fail(PldError::interrupted());
    return std::move(sum).into_pmf_neg_log(config.max_grid_size, static_cast<double>(n), config.discretization);
}

Result<PrivacyLossDistribution> random_allocation_gaussian_pld(double noise_multiplier, std::uint64_t t,
                                                               std::uint64_t k, const DiscretizationConfig& config) {
    if (!(noise_multiplier > 0.0)) {
        return fail(PldError::invalid_parameter("noise_multiplier must be > 0, got " + format_f64(noise_multiplier)));
    }
    if (t == 0) return fail(PldError::invalid_parameter("t must be >= 1"));
    if (k == 0 || k > t) {
        return fail(PldError::invalid_parameter("k must be in [1, t=" + std::to_string(t) + "], got " +
                                                std::to_string(k)));
    }
    const NormalLoss p_loss = NormalLoss::gaussian(noise_multiplier);
    const NormalLoss q_loss = NormalLoss::gaussian_neg_dual(noise_multiplier);
    const std::vector<AllocationBlock> blocks = allocation_decomposition(t, k);

    // The convolutions poll for a stop request, but a call that would run for
    // minutes is refused before any starts. (The self-compositions of the blocks
    // are bounded by the FFT size limit: seconds at most.)
    std::vector<Accuracy> accuracies;
    double operations = 0.0;
    for (const AllocationBlock& block : blocks) {
        const Accuracy accuracy = KESTO_TRY(Accuracy::derive(p_loss, block.size, config));
        operations += block_operations(p_loss, accuracy, block.size);
        accuracies.push_back(accuracy);
    }
    KESTO_TRY(check_call_work(operations,
                              "random allocation of " + std::to_string(t) + " steps in " + std::to_string(k) + " blocks",
                              "t / k or max_conv_grid"));

    // The configured tail budgets also bound the self-composition of the blocks: without
    // them it would be exact and, for a few hundred blocks, exceed the FFT size limit.
    const double budget = config.tail_mass_truncation / 2.0;
    std::optional<PrivacyLossDistribution> accumulated;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const auto [count, size] = blocks[b];
        Pmf remove = KESTO_TRY(alloc_remove(p_loss, q_loss, accuracies[b], size, config));
        Pmf add = KESTO_TRY(alloc_add(p_loss, accuracies[b], size, config));
        PrivacyLossDistribution block =
            PrivacyLossDistribution::new_asymmetric(std::move(remove), std::move(add)).with_tail_budgets(budget, budget);
        if (count > 1) block = KESTO_TRY(block.self_compose(count));
        accumulated = accumulated ? KESTO_TRY(accumulated->compose(block)) : std::move(block);
    }
    if (!accumulated) return fail(PldError::invalid_parameter("empty allocation decomposition"));
    return accumulated->with_tail_budgets(budget, budget);
}

}  // namespace kesto
