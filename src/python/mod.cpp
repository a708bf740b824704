#include "python/mod.hpp"

#include "python/config.hpp"
#include "python/mechanisms.hpp"
#include "python/pld.hpp"

// A function row: the Python name, its py_ binding and its docstring
// (text signature first), all named after the function.
#define KESTO_FUNCTION(name)                                                                        \
    PyMethodDef {                                                                                   \
        #name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_##name)),              \
            METH_FASTCALL | METH_KEYWORDS, name##_doc                                               \
    }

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

PyMethodDef functions[] = {
    KESTO_FUNCTION(gaussian_pld),
    KESTO_FUNCTION(eps_delta_pld),
    KESTO_FUNCTION(identity_pld),
    KESTO_FUNCTION(non_private_pld),
    {nullptr, nullptr, 0, nullptr},
};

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
    return PyModule_AddFunctions(module, functions);
}

}  // namespace kesto::py
