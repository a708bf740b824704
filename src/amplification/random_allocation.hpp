#pragma once
// k-out-of-t random allocation of the Gaussian mechanism: each record takes part in
// exactly k of t steps chosen uniformly at random. The t steps are split into k
// blocks and the record is placed once in each; a uniformly random partition into
// blocks induces the uniform distribution over k-subsets, so by joint convexity of
// the hockey-stick divergence the composition of the blocks bounds the round (and
// is exact for k = 1). One block of n steps is accounted exactly on the normal
// losses of the Gaussian mechanism, by sums of their exponentials on geometric grids.

#include <cstdint>
#include <vector>

#include "base/discretization_config.hpp"
#include "base/error.hpp"
#include "pld/distribution.hpp"
#include "pld/realization.hpp"

namespace kesto {

// `count` blocks of `size` steps each.
struct AllocationBlock {
    std::uint64_t count;
    std::uint64_t size;
};

// (k - r) blocks of floor(t / k) steps, then r blocks of ceil(t / k) steps (r = t mod k),
// empty entries skipped. Requires 1 <= k <= t.
std::vector<AllocationBlock> allocation_decomposition(std::uint64_t t, std::uint64_t k);

// The discretization of the per-step loss realizations of a block of n steps.
struct Accuracy {
    double step;  // grid step of the realizations
    double beta;  // one-sided tail probability of each realization

    // The configured tail mass shared among the n steps by a union bound, and a step
    // no finer than needed to keep a realization within about max_conv_grid points.
    static Result<Accuracy> derive(const NormalLoss& p_loss, std::uint64_t n, const DiscretizationConfig& config);
};

// Remove direction of one block of n steps: the loss ln((e^X + sum_{j=2..n} e^{Y_j}) / n),
// X from p_loss and Y_j from q_loss, every sum rounded up, on the configured grid.
Result<Pmf> alloc_remove(const NormalLoss& p_loss, const NormalLoss& q_loss, const Accuracy& accuracy,
                         std::uint64_t n, const DiscretizationConfig& config);

// Add direction of one block of n steps: the loss -ln((sum_{j=1..n} e^{-X_j}) / n), X_j from
// p_loss, every sum rounded down (so the loss rounds up), on the configured grid.
Result<Pmf> alloc_add(const NormalLoss& p_loss, const Accuracy& accuracy, std::uint64_t n,
                      const DiscretizationConfig& config);

// Weighted operations (see base/work_limit.hpp) per pair update of a
// geometric convolution on full supports. The first convolutions of a chain
// run on full supports; later ones convolve sums that have concentrated on a
// few atoms, at a fraction of the cost.
inline constexpr double convolution_operations_per_pair_update = 0.32;
inline constexpr double full_convolutions_per_chain = 12.0;
inline constexpr double concentrated_convolution_share = 0.075;

Result<PrivacyLossDistribution> random_allocation_gaussian_pld(double noise_multiplier, std::uint64_t t,
                                                               std::uint64_t k, const DiscretizationConfig& config);

}  // namespace kesto
