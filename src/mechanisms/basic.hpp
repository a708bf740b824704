#pragma once
// The four elementary PLD constructors.

#include <span>
#include <utility>

#include "base/discretization_config.hpp"
#include "base/error.hpp"
#include "pld/distribution.hpp"

namespace kesto {

Result<PrivacyLossDistribution> gaussian_pld(double noise_multiplier, const DiscretizationConfig& config);

// The Gaussian mechanism checked and placed on its grid, its curve not yet
// evaluated. Poisson subsampling rebuilds a Gaussian PLD from the exact loss and
// reads only its source and the grid facts held here, so a caller that may never
// read the masses keeps a plan and builds the PLD on first need.
struct GaussianPlan {
    double noise_multiplier;
    DiscretizationConfig config;
    double epsilon_lower;
    double epsilon_upper;
    GaussianSource source;
    // The built PLD's remove PMF without its masses: grid step, max_grid_size and tail budgets.
    Pmf grid;
};

// Every check of gaussian_pld, with its errors; building the plan cannot fail then
// except by a stop request.
Result<GaussianPlan> plan_gaussian_pld(double noise_multiplier, const DiscretizationConfig& config);
// Exactly the PLD gaussian_pld returns for the plan's arguments.
Result<PrivacyLossDistribution> build_gaussian_pld(const GaussianPlan& plan);
// The same PLD without a recorded Gaussian source (so that amplification treats
// it as a general PLD); the noise multiplier is not checked.
Result<PrivacyLossDistribution> gaussian_curve_pld(double noise_multiplier, const DiscretizationConfig& config);
Result<PrivacyLossDistribution> eps_delta_pld(double epsilon, double delta, const DiscretizationConfig& config);
Result<PrivacyLossDistribution> identity_pld(const DiscretizationConfig& config);
Result<PrivacyLossDistribution> non_private_pld(const DiscretizationConfig& config);

// The smallest noise multiplier the Gaussian constructors take.
inline constexpr double kSmallestNoiseMultiplier = 1e-6;
// InvalidParameter when sigma < kSmallestNoiseMultiplier (NaN and +inf pass).
Status validate_noise_multiplier(double noise_multiplier);
// InvalidParameter "<name> must be a positive finite number, got <value>".
Status check_positive_finite(double value, const char* name);
// InvalidParameter "<name> must contain only finite values" unless every value is finite.
Status check_all_finite(std::span<const double> values, const char* name);
// The symmetric epsilon range (lo, hi) outside which the Gaussian loss has at most `tail_mass`.
std::pair<double, double> gaussian_epsilon_bounds(double noise_multiplier, double tail_mass);

}  // namespace kesto
