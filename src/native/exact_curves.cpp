#include "native/exact_curves.hpp"

#include "amplification/exact_poisson_gaussian.hpp"
#include "native/config_arg.hpp"
#include "native/pld_state.hpp"
#include "python/function.hpp"

namespace kesto::py {

namespace {

FunctionTable family;

KESTO_FUNCTION(exact_poisson_gaussian_pld,
    "The PLD of the Poisson-subsampled Gaussian mechanism, discretized once.\n"
    "\n"
    "Connect-the-dots on the closed-form hockey-stick curves of both directions,\n"
    "every rounding towards more privacy loss.\n"
    "\n"
    "Args:\n"
    "    noise_multiplier (float): σ/Δ ratio, must be >= 1e-6.\n"
    "    sampling_prob (float): Poisson sampling rate, in (0, 1).\n"
    "    sensitivity (float): L2 sensitivity, positive and finite.\n"
    "    config (DiscretizationConfig): Discretization configuration.\n"
    "\n"
    "Returns:\n"
    "    bytes: The state of the PLD; kesto_accounting.Pld(state) is the PLD.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If parameters or configuration are invalid.\n"
    "    RuntimeError: If PLD construction encounters a numerical failure.",
    [](double noise_multiplier, double sampling_prob, double sensitivity, const DiscretizationConfig& config) {
        return as_state(exact_poisson_gaussian_pld(noise_multiplier, sampling_prob, sensitivity, config));
    },
    Param<double>{"noise_multiplier"}, Param<double>{"sampling_prob"}, Param<double>{"sensitivity"},
    Param<DiscretizationConfig>{"config"});

}  // namespace

std::span<const PyMethodDef> exact_curve_functions() { return family.rows(); }

}  // namespace kesto::py
