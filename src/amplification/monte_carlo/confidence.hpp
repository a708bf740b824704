#pragma once
// Monte Carlo privacy-loss samples to a PMF that is pessimistic with high
// probability: a one-sided simultaneous confidence band on the loss CDF from
// the KL (Chernoff) bound, the unresolved mass moved to +infinity.

#include <span>
#include <utility>

#include "base/discretization_config.hpp"
#include "base/error.hpp"
#include "pld/distribution.hpp"
#include "pld/pmf/dense.hpp"

namespace kesto {

// The PMF of the samples' confidence band and its infinity mass (the achieved
// resolution). Sorts `samples` in place. Needs at least
// resolved_num_mc_samples(config) finite samples. The order of the samples
// plays no part, so shards computed anywhere may be gathered in any layout.
Result<std::pair<Pmf, double>> samples_to_pmf(std::span<double> samples, const DiscretizationConfig& config);

// The asymmetric Monte Carlo PLD of the two directions' samples_to_pmf results:
// failure probability config.mc_failure_probability, resolution the larger of
// the two achieved ones (NaN ignored).
PrivacyLossDistribution monte_carlo_pld(std::pair<Pmf, double> remove, std::pair<Pmf, double> add,
                                        const DiscretizationConfig& config);

// The smallest CDF value q with KL(p_hat || q) < radius, approached from below
// by bisection (the returned value never exceeds it), clamped to [0, 1].
double kl_lower_cdf_bound(double p_hat, double radius);

// KL divergence between Bernoulli(p) and Bernoulli(q): +inf for q <= 0, -ln q for p >= 1.
double binary_kl(double p, double q);

}  // namespace kesto
