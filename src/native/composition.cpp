/*
 * Exposes the core's balanced-tree composition to Python as a table with one function. The list
 * argument arrives as a vector of PrivacyLossDistribution, and the lambda moves it into
 * compose_balanced, so the core owns its inputs.
 */
#include "native/composition.hpp"

#include "pld/balanced_composition.hpp"
#include "binding/function.hpp"
#include "binding/shared_classes.hpp"

namespace kesto::py {

namespace {

FunctionTable family;

KESTO_FUNCTION(compose_balanced,
    "Compose PLDs as a balanced tree, the pairs of each level at once on the pool.\n"
    "\n"
    "Args:\n"
    "    plds (list[Pld]): The PLDs, at least one, all on the same grid step.\n"
    "\n"
    "Returns:\n"
    "    Pld: The composed PLD.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the list is empty or the grid steps differ.\n"
    "    RuntimeError: If a composition encounters a numerical failure.",
    [](std::vector<PrivacyLossDistribution> plds) { return compose_balanced(std::move(plds)); },
    Param<std::vector<PrivacyLossDistribution>>{"plds"});

}  // namespace

// The module joins this table's rows second, after exact_curve_functions' rows.
std::span<const PyMethodDef> composition_functions() { return family.rows(); }

}  // namespace kesto::py
