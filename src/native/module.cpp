// The initialiser of kesto._native, the product's kernels beside the
// kesto_accounting module: the only symbol this extension exports.

#include <span>
#include <vector>

#include "native/composition.hpp"
#include "native/exact_curves.hpp"
#include "native/mechanisms.hpp"
#include "native/monte_carlo.hpp"
#include "native/pld_grid.hpp"
#include "binding/function.hpp"
#include "binding/shared_classes.hpp"
#include "binding/toolkit.hpp"
#include "mechanisms/basic.hpp"
#include "numerics/fft.hpp"
#include "amplification/monte_carlo/shards.hpp"

namespace kesto::py {

namespace {

// The families' function tables, joined in the order they are listed.
constexpr FamilyRows families[] = {
    exact_curve_functions,
    composition_functions,
    mechanism_functions,
    pld_grid_functions,
    monte_carlo_functions,
};

const PyMethodDef* module_functions() {
    static const std::vector<PyMethodDef> table = joined_rows(families);
    return table.data();
}

// Adds `value` (a new reference, or NULL with an exception set) under `name`.
int add_constant(PyObject* module, const char* name, PyObject* value) {
    const int status = PyModule_AddObjectRef(module, name, value);
    Py_XDECREF(value);
    return status;
}

// The core's limits the package checks against, read from here rather than restated in Python.
int native_exec(PyObject* module) {
    // Pld and DiscretizationConfig objects cross as they are: the classes must have the layout this module knows.
    if (import_classes() < 0) return -1;
    if (add_constant(module, "SHARD_SIZE", PyLong_FromSize_t(kShardSize)) < 0 ||
        add_constant(module, "MAX_SELF_COMPOSE_COUNT", PyLong_FromUnsignedLongLong(kMaxSelfConvolutionCount)) < 0 ||
        add_constant(module, "SMALLEST_NOISE_MULTIPLIER", PyFloat_FromDouble(kSmallestNoiseMultiplier)) < 0) {
        return -1;
    }
    return add_functions(module, module_functions);
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(native_exec)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "kesto._native",
    "Kernels of the kesto package that the kesto_accounting module does not have. They take and "
    "return kesto_accounting.Pld and DiscretizationConfig objects.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace kesto::py

PyMODINIT_FUNC PyInit__native() { return PyModuleDef_Init(&kesto::py::module_def); }
