#pragma once
// Python functions of the four basic mechanisms.

#include "python/toolkit.hpp"

namespace kesto::py {

PyObject* py_gaussian_pld(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_eps_delta_pld(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_identity_pld(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_non_private_pld(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

extern const char* const gaussian_pld_doc;
extern const char* const eps_delta_pld_doc;
extern const char* const identity_pld_doc;
extern const char* const non_private_pld_doc;

}  // namespace kesto::py
