/*
 * Exposes four non-Gaussian mechanism PLD builders to Python. Each lambda converts nothing itself
 * and forwards its arguments, in order, to the core function of the same name. Integer parameters
 * cross as unsigned 64-bit values and lists as vectors of doubles. The module places these rows
 * third in its joined function table.
 */
#include "native/mechanisms.hpp"

#include <vector>

#include "mechanisms/mixture_of_gaussians.hpp"
#include "mechanisms/laplace.hpp"
#include "mechanisms/randomized_response.hpp"
#include "binding/function.hpp"
#include "binding/shared_classes.hpp"

namespace kesto::py {

namespace {

// Backs mechanism_functions; the anonymous namespace keeps each family's table separate.
FunctionTable family;

// Sensitivity is fixed at 1 in this binding, so a caller with sensitivity Δ passes the scale
// divided by Δ.
KESTO_FUNCTION(laplace_pld,
    "The PLD of the Laplace mechanism with sensitivity 1.\n"
    "\n"
    "Connect-the-dots on the exact hockey-stick curve, the largest loss 1/scale\n"
    "rounded up.\n"
    "\n"
    "Args:\n"
    "    scale (float): Laplace scale over sensitivity, positive and finite.\n"
    "    config (DiscretizationConfig): Discretization configuration.\n"
    "\n"
    "Returns:\n"
    "    Pld: The PLD.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If parameters or configuration are invalid.\n"
    "    RuntimeError: If PLD construction encounters a numerical failure.",
    [](double scale, const DiscretizationConfig& config) { return laplace_pld(scale, config); },
    Param<double>{"scale"}, Param<DiscretizationConfig>{"config"});

// Here the sensitivity is an integer k, unlike the continuous Laplace above; this lambda makes no
// range checks on a or k.
KESTO_FUNCTION(discrete_laplace_pld,
    "The PLD of the discrete Laplace mechanism, P[x] proportional to exp(-a |x|).\n"
    "\n"
    "Connect-the-dots on the exact hockey-stick curve of its k + 1 losses, each\n"
    "rounded up.\n"
    "\n"
    "Args:\n"
    "    noise_parameter (float): a, positive and finite.\n"
    "    sensitivity (int): Integer sensitivity k, at least 1.\n"
    "    config (DiscretizationConfig): Discretization configuration.\n"
    "\n"
    "Returns:\n"
    "    Pld: The PLD.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If parameters or configuration are invalid.\n"
    "    RuntimeError: If PLD construction encounters a numerical failure.",
    [](double noise_parameter, std::uint64_t sensitivity, const DiscretizationConfig& config) {
        return discrete_laplace_pld(noise_parameter, sensitivity, config);
    },
    Param<double>{"noise_parameter"}, Param<std::uint64_t>{"sensitivity"}, Param<DiscretizationConfig>{"config"});

KESTO_FUNCTION(randomized_response_pld,
    "The PLD of randomized response over num_buckets buckets.\n"
    "\n"
    "The true bucket with probability 1 - noise_parameter, otherwise a uniformly\n"
    "random one; neighbouring inputs differ in their bucket.\n"
    "\n"
    "Args:\n"
    "    noise_parameter (float): Probability of a random answer, in [0, 1].\n"
    "    num_buckets (int): Number of buckets, at least 1.\n"
    "    config (DiscretizationConfig): Discretization configuration.\n"
    "\n"
    "Returns:\n"
    "    Pld: The PLD.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If parameters or configuration are invalid.\n"
    "    RuntimeError: If PLD construction encounters a numerical failure.",
    [](double noise_parameter, std::uint64_t num_buckets, const DiscretizationConfig& config) {
        // The core rejects p outside [0, 1], or zero buckets, with an invalid-parameter error. It
        // returns the identity PLD for p = 1 or one bucket and the non-private PLD for p = 0;
        // otherwise it builds three loss atoms. For p = 0.5 and two buckets: other = 0.25, own =
        // 0.75 and loss = log1p(2·0.5/0.5) = ln 3, giving mass 0.25 at −ln 3, 0 at 0 and 0.75 at
        // +ln 3, with the losses rounded up.
        return randomized_response_pld(noise_parameter, num_buckets, config);
    },
    Param<double>{"noise_parameter"}, Param<std::uint64_t>{"num_buckets"}, Param<DiscretizationConfig>{"config"});

// The two lists pair up by index: the c-th sensitivity goes with the c-th probability.
KESTO_FUNCTION(mixture_of_gaussians_pld,
    "The PLD of Gaussian noise whose sensitivity is drawn from a finite distribution.\n"
    "\n"
    "sum_c p_c N(s_c, sigma^2) against N(0, sigma^2), connect-the-dots on the\n"
    "curves of both directions.\n"
    "\n"
    "Args:\n"
    "    standard_deviation (float): sigma, at least 1e-6 and finite.\n"
    "    sensitivities (list[float]): s_c, finite and non-negative.\n"
    "    sampling_probs (list[float]): p_c, non-negative, summing to 1.\n"
    "    config (DiscretizationConfig): Discretization configuration.\n"
    "\n"
    "Returns:\n"
    "    Pld: The PLD.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If parameters or configuration are invalid.\n"
    "    RuntimeError: If PLD construction encounters a numerical failure.",
    [](double standard_deviation, const std::vector<double>& sensitivities, const std::vector<double>& sampling_probs,
       const DiscretizationConfig& config) {
        // Both lists are passed by const reference; this lambda checks neither that their lengths
        // match nor that the probabilities sum to 1.
        return mixture_of_gaussians_pld(standard_deviation, sensitivities, sampling_probs, config);
    },
    Param<double>{"standard_deviation"}, Param<std::vector<double>>{"sensitivities"},
    Param<std::vector<double>>{"sampling_probs"}, Param<DiscretizationConfig>{"config"});

}  // namespace

// The module joins these rows third, after composition_functions' rows.
std::span<const PyMethodDef> mechanism_functions() { return family.rows(); }

}  // namespace kesto::py
