/*
 * Exposes the adaptive-clipping sensitivity as one Python function. The KESTO_FUNCTION definition
 * adds itself to the file-local table while the extension loads, and adaclip_functions hands that
 * table's rows to the module.
 */
#include "python/adaclip.hpp"

#include "binding/function.hpp"
#include "matrix_factorization/adaclip.hpp"

namespace kesto::py {

namespace {

// The table the definitions below add themselves to.
FunctionTable family;

// The Param default makes num_groups optional, so the text signature ends with num_groups=1.
KESTO_FUNCTION(adaclip_sensitivity,
    "Compute the combined sensitivity for adaptive clipping.\n"
    "\n"
    "When using both gradient clipping (noise multiplier ``z``) and ``K``\n"
    "independent noisy quantile estimators (each with std ``σ_b``), the\n"
    "combined L2 sensitivity is:\n"
    "\n"
    "``z̃ = sqrt(1/z² + K/(4·σ_b²))``\n"
    "\n"
    "Args:\n"
    "    noise_multiplier (float): Gradient noise multiplier z.\n"
    "    quantile_noise_std (float): Std of noise added to the quantile estimator σ_b.\n"
    "    num_groups (int): Number of independent quantile queries (default 1).\n"
    "\n"
    "Returns:\n"
    "    float: The combined L2 sensitivity z̃.",
    [](double noise_multiplier, double quantile_noise_std, std::uint32_t num_groups) {
        // The lambda's parameter types are the conversions applied to the Python arguments, in the
        // order of the Param list.
        return adaclip_sensitivity(noise_multiplier, quantile_noise_std, num_groups);
    },
    Param<double>{"noise_multiplier"}, Param<double>{"quantile_noise_std"},
    Param<std::uint32_t>{"num_groups", 1});

}  // namespace

// The rows, and the docstrings they point into, are built on the first call and kept for the
// process.
std::span<const PyMethodDef> adaclip_functions() { return family.rows(); }

}  // namespace kesto::py
