/*
 * Builds the module from one fixed PyMethodDef array and a short list of exported classes. The
 * one-argument KESTO_FUNCTION macro turns a name into a row pointing at py_<name> and <name>_doc,
 * flagged for fast-call with keywords. The double cast goes through the generic function-pointer
 * type, and CPython uses the flags to call the function with its real signature. module_exec adds
 * each class object under its Python name first, then installs every function row, and stops with
 * -1 at the first failure.
 */
#include "python/mod.hpp"

#include "python/adaclip.hpp"
#include "python/amplification.hpp"
#include "python/config.hpp"
#include "python/matrix_factorization.hpp"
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

// A name and a getter that returns the class's type object, or null on failure.
struct ClassRow {
    const char* name;
    PyTypeObject* (*type)();
};

// Classes first, then functions, each in the order users see them in the module.
const ClassRow classes[] = {
    {"Pld", pld_type},
    {"DiscretizationConfig", config_type},
};

// The trailing all-null row is the sentinel that PyModule_AddFunctions stops at. Removing it would
// make the installer read past the array.
PyMethodDef functions[] = {
    KESTO_FUNCTION(gaussian_pld),
    KESTO_FUNCTION(eps_delta_pld),
    KESTO_FUNCTION(identity_pld),
    KESTO_FUNCTION(non_private_pld),
    KESTO_FUNCTION(poisson_pld),
    KESTO_FUNCTION(truncated_poisson_gaussian_pld),
    KESTO_FUNCTION(parallel_poisson_gaussian_pld),
    KESTO_FUNCTION(register_bnb_transcript_corpus),
    KESTO_FUNCTION(drop_bnb_transcript_corpus),
    KESTO_FUNCTION(bnb_pld_from_transcript_handle),
    KESTO_FUNCTION(bandmf_b_min_sep_warm_mc_pld),
    KESTO_FUNCTION(register_b_min_sep_transcript_corpus),
    KESTO_FUNCTION(drop_b_min_sep_transcript_corpus),
    KESTO_FUNCTION(bandmf_b_min_sep_pld_from_transcript_handle),
    KESTO_FUNCTION(mf_gaussian_pld),
    KESTO_FUNCTION(max_participation_for_linear_fn),
    KESTO_FUNCTION(minsep_true_max_participations),
    KESTO_FUNCTION(single_participation_sensitivity),
    KESTO_FUNCTION(banded_sensitivity),
    KESTO_FUNCTION(general_sensitivity_upper_bound),
    KESTO_FUNCTION(fixed_epoch_sensitivity),
    KESTO_FUNCTION(blt_sensitivity_squared),
    KESTO_FUNCTION(toeplitz_minsep_sensitivity_squared),
    KESTO_FUNCTION(lambda_cgd_sensitivity_squared),
    KESTO_FUNCTION(lambda_cgd_normalized_sensitivity_squared),
    KESTO_FUNCTION(lambda_cgd_max_column_norm),
    KESTO_FUNCTION(lambda_cgd_gram_matrix),
    KESTO_FUNCTION(lambda_cgd_gram_matrix_lr),
    KESTO_FUNCTION(bisr_sensitivity_squared),
    KESTO_FUNCTION(bisr_normalized_sensitivity_squared),
    KESTO_FUNCTION(bisr_gram_matrix),
    KESTO_FUNCTION(bisr_gram_matrix_lr),
    KESTO_FUNCTION(toeplitz_gram_matrix),
    KESTO_FUNCTION(bisr_strategy_coefficients),
    KESTO_FUNCTION(adaclip_sensitivity),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int module_exec(PyObject* module) {
    // This rejects any non-module object before anything is added, leaving a TypeError set.
    if (!PyModule_Check(module)) {
        PyErr_SetString(PyExc_TypeError, "module execution expects a module object");
        return -1;
    }
    // Classes are added before functions, so a failure leaves the module partly filled but returns
    // -1 at once.
    for (const ClassRow& row : classes) {
        PyTypeObject* type = row.type();
        if (type == nullptr) return -1;
        // PyModule_AddObjectRef does not steal the reference, so the type object keeps its own
        // reference.
        if (PyModule_AddObjectRef(module, row.name, reinterpret_cast<PyObject*>(type)) < 0) return -1;
    }
    // This returns 0 on success or -1 with an exception set, passed straight through as the slot's
    // result.
    return PyModule_AddFunctions(module, functions);
}

}  // namespace kesto::py
