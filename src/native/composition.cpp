#include "native/composition.hpp"

#include "native/pld_state.hpp"
#include "pld/balanced_composition.hpp"
#include "binding/function.hpp"

namespace kesto::py {

namespace {

FunctionTable family;

KESTO_FUNCTION(compose_balanced,
    "Compose PLDs as a balanced tree, the pairs of each level at once on the pool.\n"
    "\n"
    "Args:\n"
    "    states (list[bytes]): The states of the PLDs, at least one, all on the same grid step.\n"
    "\n"
    "Returns:\n"
    "    bytes: The state of the composed PLD.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the list is empty, a state is damaged or the grid steps differ.\n"
    "    RuntimeError: If a composition encounters a numerical failure.",
    [](std::vector<PldState> states) {
        std::vector<PrivacyLossDistribution> plds;
        plds.reserve(states.size());
        for (PldState& state : states) plds.push_back(std::move(state.pld));
        return as_state(compose_balanced(std::move(plds)));
    },
    Param<std::vector<PldState>>{"states"});

}  // namespace

std::span<const PyMethodDef> composition_functions() { return family.rows(); }

}  // namespace kesto::py
