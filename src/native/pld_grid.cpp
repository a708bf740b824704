#include "native/pld_grid.hpp"

#include <cstdint>
#include <optional>
#include <span>

#include "native/pld_state.hpp"
#include "pld/state.hpp"
#include "binding/function.hpp"

namespace kesto::py {

namespace {

// The grid step read from a Pld's state bytes; the masses are not decoded, so
// this holds for any state the library wrote.
struct StateGridStep {
    double step;
};

}  // namespace

template <>
struct From<StateGridStep> {
    static std::optional<StateGridStep> convert(PyObject* object) {
        const auto bytes = state_bytes(object);
        if (!bytes) return std::nullopt;
        auto step = state_grid_step(*bytes);
        if (!step) {
            raise(step.error());
            return std::nullopt;
        }
        return StateGridStep{*step};
    }
};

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
    [](const StateGridStep& state) { return state.step; },
    Param<StateGridStep>{"state"});

}  // namespace

std::span<const PyMethodDef> pld_grid_functions() { return family.rows(); }

}  // namespace kesto::py
