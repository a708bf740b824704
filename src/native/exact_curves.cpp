/*
 * Exposes four Poisson-subsampled Gaussian PLD builders to Python. Each is a lambda that forwards
 * its converted arguments, in the same order, to the core function of the same name and hands back
 * its result. Three of them take σ in the units of a sensitivity argument. The truncated variant
 * has no sensitivity parameter and takes the ratio instead, so a caller moving between them must
 * rescale: σ = 2 with Δ = 4 in the others is noise_multiplier = 0.5 in the truncated one. The
 * module joins this table's rows first in its function list.
 */
#include "native/exact_curves.hpp"

#include "amplification/exact_poisson_gaussian.hpp"
#include "binding/function.hpp"
#include "binding/shared_classes.hpp"

namespace kesto::py {

namespace {

// Holds the rows that exact_curve_functions returns; it is file-local, so each family keeps its
// own table.
FunctionTable family;

// Each Param below pairs with the lambda parameter in the same position and has the same C++ type.
KESTO_FUNCTION(exact_poisson_gaussian_pld,
    "The PLD of the Poisson-subsampled Gaussian mechanism, discretized once.\n"
    "\n"
    "Connect-the-dots on the closed-form hockey-stick curves of both directions,\n"
    "every rounding towards more privacy loss.\n"
    "\n"
    "Args:\n"
    "    noise_multiplier (float): Standard deviation σ of the noise, in the units of\n"
    "        ``sensitivity`` (not divided by it), finite and >= 1e-6.\n"
    "    sampling_prob (float): Poisson sampling rate, in (0, 1).\n"
    "    sensitivity (float): L2 sensitivity, positive and finite.\n"
    "    config (DiscretizationConfig): Discretization configuration.\n"
    "\n"
    "Returns:\n"
    "    Pld: The PLD.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If parameters or configuration are invalid.\n"
    "    RuntimeError: If PLD construction encounters a numerical failure.",
    [](double noise_multiplier, double sampling_prob, double sensitivity, const DiscretizationConfig& config) {
        // This lambda does no checking of its own; the ranges in the docstring are not enforced
        // here.
        return exact_poisson_gaussian_pld(noise_multiplier, sampling_prob, sensitivity, config);
    },
    Param<double>{"noise_multiplier"}, Param<double>{"sampling_prob"}, Param<double>{"sensitivity"},
    Param<DiscretizationConfig>{"config"});

// Of the four, only this one takes integer batch and dataset sizes, and it has no sensitivity
// argument.
KESTO_FUNCTION(exact_truncated_poisson_gaussian_pld,
    "The PLD of the Gaussian mechanism under truncated Poisson batches.\n"
    "\n"
    "Where truncation can never touch the batch (batch_size_max >= dataset_size, or its\n"
    "probability rounds to 0), the Poisson-subsampled Gaussian discretized once from its\n"
    "exact curves; otherwise kesto_accounting.truncated_poisson_gaussian_pld.\n"
    "\n"
    "Args:\n"
    "    noise_multiplier (float): σ/Δ ratio (the sensitivity is 1), finite and >= 1e-6.\n"
    "    sampling_prob (float): Poisson sampling rate, in (0, 1).\n"
    "    batch_size_max (int): Largest batch; larger samples are cut down to it.\n"
    "    dataset_size (int): Number of records.\n"
    "    config (DiscretizationConfig): Discretization configuration.\n"
    "\n"
    "Returns:\n"
    "    Pld: The PLD.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If parameters or configuration are invalid.\n"
    "    RuntimeError: If PLD construction encounters a numerical failure.",
    [](double noise_multiplier, double sampling_prob, std::uint64_t batch_size_max, std::uint64_t dataset_size,
       const DiscretizationConfig& config) {
        // All five values are forwarded unchanged; the choice between the two routes the docstring
        // describes is not made in this lambda.
        return exact_truncated_poisson_gaussian_pld(noise_multiplier, sampling_prob, batch_size_max,
                                                             dataset_size, config);
    },
    Param<double>{"noise_multiplier"}, Param<double>{"sampling_prob"}, Param<std::uint64_t>{"batch_size_max"},
    Param<std::uint64_t>{"dataset_size"}, Param<DiscretizationConfig>{"config"});

// The batch form takes two per-step lists but one sensitivity and one configuration, which every
// step shares.
KESTO_FUNCTION(exact_poisson_gaussian_plds,
    "Several Poisson-subsampled Gaussian PLDs, discretized once each, built at once on the pool.\n"
    "\n"
    "Args:\n"
    "    noise_multipliers (list[float]): Standard deviation σ of each step's noise, in the\n"
    "        units of ``sensitivity`` (not divided by it), each finite and >= 1e-6.\n"
    "    sampling_probs (list[float]): Poisson sampling rate of each step, each in (0, 1).\n"
    "    sensitivity (float): L2 sensitivity, positive and finite.\n"
    "    config (DiscretizationConfig): Discretization configuration.\n"
    "\n"
    "Returns:\n"
    "    list[Pld]: The PLDs, in the order of the steps.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If parameters or configuration are invalid, or the lists differ in length.\n"
    "    RuntimeError: If PLD construction encounters a numerical failure.",
    [](std::vector<double> noise_multipliers, std::vector<double> sampling_probs, double sensitivity,
       const DiscretizationConfig& config) {
        // The lists are taken by value and passed on as lvalues; this lambda does not check that
        // they have equal length.
        return exact_poisson_gaussian_plds(noise_multipliers, sampling_probs, sensitivity, config);
    },
    Param<std::vector<double>>{"noise_multipliers"}, Param<std::vector<double>>{"sampling_probs"},
    Param<double>{"sensitivity"}, Param<DiscretizationConfig>{"config"});

// Takes the same four arguments as exact_poisson_gaussian_pld, but the neighbouring relation is
// replacement of one record rather than the add and remove pair.
KESTO_FUNCTION(exact_poisson_gaussian_replace_pld,
    "The PLD of the Poisson-subsampled Gaussian mechanism under replacement of one record.\n"
    "\n"
    "(1 - q) N(0, σ²) + q N(Δ, σ²) against (1 - q) N(0, σ²) + q N(-Δ, σ²): one\n"
    "closed-form curve for both directions, discretized once by connect-the-dots.\n"
    "\n"
    "Args:\n"
    "    noise_multiplier (float): Standard deviation σ of the noise (not divided by Δ),\n"
    "        finite and >= 1e-6.\n"
    "    sampling_prob (float): Poisson sampling rate, in (0, 1).\n"
    "    sensitivity (float): L2 sensitivity Δ, positive and finite.\n"
    "    config (DiscretizationConfig): Discretization configuration.\n"
    "\n"
    "Returns:\n"
    "    Pld: The PLD.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If parameters or configuration are invalid.\n"
    "    RuntimeError: If PLD construction encounters a numerical failure.",
    [](double noise_multiplier, double sampling_prob, double sensitivity, const DiscretizationConfig& config) {
        // Forwards its arguments unchanged, like the other three.
        return exact_poisson_gaussian_replace_pld(noise_multiplier, sampling_prob, sensitivity, config);
    },
    Param<double>{"noise_multiplier"}, Param<double>{"sampling_prob"}, Param<double>{"sensitivity"},
    Param<DiscretizationConfig>{"config"});

}  // namespace

// The module joins these rows before every other family's.
std::span<const PyMethodDef> exact_curve_functions() { return family.rows(); }

}  // namespace kesto::py
