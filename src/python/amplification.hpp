#pragma once
// Python functions of the analytic sampling amplifications.

#include "python/toolkit.hpp"

namespace kesto::py {

PyObject* py_poisson_pld(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_truncated_poisson_gaussian_pld(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_parallel_poisson_gaussian_pld(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

extern const char* const poisson_pld_doc;
extern const char* const truncated_poisson_gaussian_pld_doc;
extern const char* const parallel_poisson_gaussian_pld_doc;

}  // namespace kesto::py
