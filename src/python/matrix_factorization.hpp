#pragma once
// Python functions of the matrix-factorization family: sensitivities, Gram
// matrices and the MF Gaussian PLD, in module order.

#include "python/toolkit.hpp"

namespace kesto::py {

PyObject* py_mf_gaussian_pld(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_max_participation_for_linear_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_minsep_true_max_participations(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_single_participation_sensitivity(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_banded_sensitivity(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_general_sensitivity_upper_bound(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_fixed_epoch_sensitivity(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_blt_sensitivity_squared(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_toeplitz_minsep_sensitivity_squared(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_lambda_cgd_sensitivity_squared(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_lambda_cgd_normalized_sensitivity_squared(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                                        PyObject* kwnames);
PyObject* py_lambda_cgd_max_column_norm(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_lambda_cgd_gram_matrix(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_lambda_cgd_gram_matrix_lr(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_bisr_sensitivity_squared(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_bisr_normalized_sensitivity_squared(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                                 PyObject* kwnames);
PyObject* py_bisr_gram_matrix(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_bisr_gram_matrix_lr(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_toeplitz_gram_matrix(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_bisr_strategy_coefficients(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

extern const char* const mf_gaussian_pld_doc;
extern const char* const max_participation_for_linear_fn_doc;
extern const char* const minsep_true_max_participations_doc;
extern const char* const single_participation_sensitivity_doc;
extern const char* const banded_sensitivity_doc;
extern const char* const general_sensitivity_upper_bound_doc;
extern const char* const fixed_epoch_sensitivity_doc;
extern const char* const blt_sensitivity_squared_doc;
extern const char* const toeplitz_minsep_sensitivity_squared_doc;
extern const char* const lambda_cgd_sensitivity_squared_doc;
extern const char* const lambda_cgd_normalized_sensitivity_squared_doc;
extern const char* const lambda_cgd_max_column_norm_doc;
extern const char* const lambda_cgd_gram_matrix_doc;
extern const char* const lambda_cgd_gram_matrix_lr_doc;
extern const char* const bisr_sensitivity_squared_doc;
extern const char* const bisr_normalized_sensitivity_squared_doc;
extern const char* const bisr_gram_matrix_doc;
extern const char* const bisr_gram_matrix_lr_doc;
extern const char* const toeplitz_gram_matrix_doc;
extern const char* const bisr_strategy_coefficients_doc;

}  // namespace kesto::py
