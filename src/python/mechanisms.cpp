#include "python/mechanisms.hpp"

#include "mechanisms/mod.hpp"
#include "python/config.hpp"
#include "python/pld.hpp"

namespace kesto::py {

const char* const gaussian_pld_doc =
    "gaussian_pld(noise_multiplier, config)\n"
    "--\n"
    "\n"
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
    "    RuntimeError: If PLD construction encounters a numerical failure.";

const char* const eps_delta_pld_doc =
    "eps_delta_pld(epsilon, delta, config)\n"
    "--\n"
    "\n"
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
    "    RuntimeError: If PLD construction encounters a numerical failure.";

const char* const identity_pld_doc =
    "identity_pld(config)\n"
    "--\n"
    "\n"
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
    "    RuntimeError: If PLD construction encounters a numerical failure.";

const char* const non_private_pld_doc =
    "non_private_pld(config)\n"
    "--\n"
    "\n"
    "Compute the PLD for a non-private mechanism (ε = ∞, δ = 1).\n"
    "\n"
    "Args:\n"
    "    config (DiscretizationConfig): Discretization configuration.\n"
    "\n"
    "Returns:\n"
    "    Pld: A PLD with all mass at +∞ (composition annihilator).";

PyObject* py_gaussian_pld(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call(
        "gaussian_pld", {args, nargs, kwnames},
        [](double noise_multiplier, const DiscretizationConfig& config) {
            return gaussian_pld(noise_multiplier, config);
        },
        Param<double>{"noise_multiplier"}, Param<DiscretizationConfig>{"config"});
}

PyObject* py_eps_delta_pld(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call(
        "eps_delta_pld", {args, nargs, kwnames},
        [](double epsilon, double delta, const DiscretizationConfig& config) {
            return eps_delta_pld(epsilon, delta, config);
        },
        Param<double>{"epsilon"}, Param<double>{"delta"}, Param<DiscretizationConfig>{"config"});
}

PyObject* py_identity_pld(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call(
        "identity_pld", {args, nargs, kwnames},
        [](const DiscretizationConfig& config) { return identity_pld(config); },
        Param<DiscretizationConfig>{"config"});
}

PyObject* py_non_private_pld(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call(
        "non_private_pld", {args, nargs, kwnames},
        [](const DiscretizationConfig& config) { return non_private_pld(config); },
        Param<DiscretizationConfig>{"config"});
}

}  // namespace kesto::py
