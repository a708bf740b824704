#pragma once
// Module assembly: the classes and functions the module exposes, in order.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace kesto::py {

// The execution step of the module: adds the classes, then the functions.
int module_exec(PyObject* module);

}  // namespace kesto::py
