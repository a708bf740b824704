#pragma once
// Python function of adaptive clipping.

#include "python/toolkit.hpp"

namespace kesto::py {

PyObject* py_adaclip_sensitivity(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
extern const char* const adaclip_sensitivity_doc;

}  // namespace kesto::py
