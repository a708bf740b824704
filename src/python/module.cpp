#include "python/module.hpp"

#include <span>
#include <vector>

#include "python/adaclip.hpp"
#include "python/amplification.hpp"
#include "python/config.hpp"
#include "binding/function.hpp"
#include "python/matrix_factorization.hpp"
#include "python/mechanisms.hpp"
#include "python/pld.hpp"

namespace kesto::py {

namespace {

struct ClassRow {
    const char* name;
    PyTypeObject* (*type)();
};

// Classes first, then functions, each in the order users see them in the module.
const ClassRow classes[] = {
    {"Pld", pld_type},
    {"DiscretizationConfig", config_type},
};

// The families' function tables, joined in the order users see the functions in the module.
constexpr FamilyRows families[] = {
    mechanism_functions,
    amplification_functions,
    matrix_factorization_functions,
    adaclip_functions,
};

// The joined table, ended by the sentinel row; built once and kept for the process.
const PyMethodDef* module_functions() {
    static const std::vector<PyMethodDef> table = joined_rows(families);
    return table.data();
}

}  // namespace

int module_exec(PyObject* module) {
    if (!PyModule_Check(module)) {
        PyErr_SetString(PyExc_TypeError, "module execution expects a module object");
        return -1;
    }
    for (const ClassRow& row : classes) {
        PyTypeObject* type = row.type();
        if (type == nullptr) return -1;
        if (PyModule_AddObjectRef(module, row.name, reinterpret_cast<PyObject*>(type)) < 0) return -1;
    }
    if (publish_classes(pld_type(), config_type()) < 0) return -1;
    return add_functions(module, module_functions);
}

}  // namespace kesto::py
