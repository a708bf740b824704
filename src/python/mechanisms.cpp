/*
 * Binds the four basic privacy-loss-distribution constructors to Python. Each entry converts its
 * arguments, forwards them with a DiscretizationConfig to a core routine, and returns a Pld. The
 * rows land in the file-local family table in definition order, and mechanism_functions exposes
 * them.
 */
#include "python/mechanisms.hpp"

#include "mechanisms/basic.hpp"
#include "python/config.hpp"
#include "binding/function.hpp"
#include "python/pld.hpp"

namespace kesto::py {

namespace {

// The table the definitions below add themselves to.
FunctionTable family;

// noise_multiplier is already the ratio σ/Δ, so no sensitivity argument is taken.
KESTO_FUNCTION(gaussian_pld,
    "Compute the PLD for a Gaussian mechanism.\n"
    "\n"
    "Args:\n"
    "    noise_multiplier (float): σ/Δ ratio, must be > 0.\n"
    "    config (DiscretizationConfig): Discretization configuration.\n"
    "\n"
    "Returns:\n"
    "    Pld: The privacy loss distribution.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If parameters or configuration are invalid.\n"
    "    RuntimeError: If PLD construction encounters a numerical failure.",
    // The PLD is built when first read (python/pld.cpp).
    [](double noise_multiplier, const DiscretizationConfig& config) {
        // This is the only entry here that goes through a plan_ routine rather than a builder
        // named after the mechanism.
        return plan_gaussian_pld(noise_multiplier, config);
    },
    Param<double>{"noise_multiplier"}, Param<DiscretizationConfig>{"config"});

// Both arguments are doubles. Their ranges, ε ≥ 0 and δ in [0, 1], are checked downstream and
// reported as ValueError.
KESTO_FUNCTION(eps_delta_pld,
    "Compute the PLD for an (epsilon, delta)-mechanism.\n"
    "\n"
    "Args:\n"
    "    epsilon (float): Privacy loss, >= 0.\n"
    "    delta (float): Failure probability, in [0, 1].\n"
    "    config (DiscretizationConfig): Discretization configuration.\n"
    "\n"
    "Returns:\n"
    "    Pld: The privacy loss distribution.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If parameters or configuration are invalid.\n"
    "    RuntimeError: If PLD construction encounters a numerical failure.",
    [](double epsilon, double delta, const DiscretizationConfig& config) {
        return eps_delta_pld(epsilon, delta, config);
    },
    Param<double>{"epsilon"}, Param<double>{"delta"}, Param<DiscretizationConfig>{"config"});

// Only the config is needed, because the zero-loss PLD has no mechanism parameters.
KESTO_FUNCTION(identity_pld,
    "Compute the PLD for the identity (zero-privacy-loss) mechanism.\n"
    "\n"
    "Args:\n"
    "    config (DiscretizationConfig): Discretization configuration.\n"
    "\n"
    "Returns:\n"
    "    Pld: The identity PLD (neutral element for composition).\n"
    "\n"
    "Raises:\n"
    "    ValueError: If configuration is invalid.\n"
    "    RuntimeError: If PLD construction encounters a numerical failure.",
    [](const DiscretizationConfig& config) { return identity_pld(config); },
    Param<DiscretizationConfig>{"config"});

// This mechanism has no parameters either. Composing any PLD with this one yields all mass at +∞.
KESTO_FUNCTION(non_private_pld,
    "Compute the PLD for a non-private mechanism (ε = ∞, δ = 1).\n"
    "\n"
    "Args:\n"
    "    config (DiscretizationConfig): Discretization configuration.\n"
    "\n"
    "Returns:\n"
    "    Pld: A PLD with all mass at +∞ (composition annihilator).",
    [](const DiscretizationConfig& config) { return non_private_pld(config); },
    Param<DiscretizationConfig>{"config"});

}  // namespace

// The span views the namespace-scope family table, so it stays valid for the process's lifetime.
std::span<const PyMethodDef> mechanism_functions() { return family.rows(); }

}  // namespace kesto::py
