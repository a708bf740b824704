#include "native/pld_grid.hpp"

#include <algorithm>

#include "native/pld_state.hpp"
#include "python/function.hpp"

namespace kesto::py {

namespace {

FunctionTable family;

KESTO_FUNCTION(pld_grid_step,
    "The grid step of a PLD's losses, after any coarsening.\n"
    "\n"
    "A discretization or a composition coarsens the configured step by a power of\n"
    "two when the grid would exceed ``max_grid_size`` points; this is the step the\n"
    "PLD really has. The coarser of the two directions when they differ.\n"
    "\n"
    "Args:\n"
    "    state (bytes): The state of the PLD (what ``Pld.__reduce__`` gives).\n"
    "\n"
    "Returns:\n"
    "    float: The grid step.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the state is damaged or not from this library.",
    [](const PldState& state) {
        return std::max(state.pld.remove.discretization, state.pld.add_or_remove().discretization);
    },
    Param<PldState>{"state"});

}  // namespace

std::span<const PyMethodDef> pld_grid_functions() { return family.rows(); }

}  // namespace kesto::py
