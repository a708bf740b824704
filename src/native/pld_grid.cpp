/*
 * Registers one Python function, a PLD's effective grid step, in a file-local table whose rows
 * pld_grid_functions hands out for module registration.
 */
#include "native/pld_grid.hpp"

#include <algorithm>
#include <span>

#include "binding/function.hpp"
#include "binding/shared_classes.hpp"

namespace kesto::py {

namespace {

FunctionTable family;

// Takes the larger of the two directions' discretization steps, so steps of 0.001 and 0.002 give
// 0.002.
KESTO_FUNCTION(pld_grid_step,
    "The grid step of a PLD's losses, after any coarsening.\n"
    "\n"
    "A discretization or a composition coarsens the configured step by a power of\n"
    "two when the grid would exceed ``max_grid_size`` points; this is the step the\n"
    "PLD really has. The coarser of the two directions when they differ.\n"
    "\n"
    "Args:\n"
    "    pld (Pld): The PLD.\n"
    "\n"
    "Returns:\n"
    "    float: The grid step.",
    [](PldRef pld) { return std::max(pld->remove.discretization, pld->add_or_remove().discretization); },
    Param<PldRef>{"pld"});

}  // namespace

std::span<const PyMethodDef> pld_grid_functions() { return family.rows(); }

}  // namespace kesto::py
