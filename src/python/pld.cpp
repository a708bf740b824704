/*
 * Defines the Python class Pld around one PrivacyLossDistribution held in a PldObject, with its
 * metric queries, composition, repetition, read-only properties, text forms, copying and pickling.
 * Query and composition methods register themselves in the file-level `methods` table through
 * KESTO_METHOD. method_table_with_copies appends the copy and pickle entries to that table, and
 * pld_type turns it, the getset array and the operator and text slots into a heap type on its
 * first successful call. Repetition from self_compose and from `*` both pass through repeat, so
 * they share one count check. Objects are built only from a state bytes object, which is how
 * __reduce__ round-trips them.
 */
#include "python/pld.hpp"

#include <cmath>
#include <cstdio>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/format.hpp"
#include "numerics/fft.hpp"
#include "pld/state.hpp"
#include "binding/function.hpp"

namespace kesto::py {

namespace {

// Reinterprets the Python object as the PldObject it was allocated as; pld_type gives the type
// sizeof(PldObject) as its basic size, so the cast holds for any instance of this class.
PldObject* object_of(PyObject* self) { return reinterpret_cast<PldObject*>(self); }

// Class docstring, handed to the interpreter through the Py_tp_doc slot in pld_type.
constexpr const char* class_doc =
    "An opaque Privacy Loss Distribution (PLD).\n"
    "\n"
    "Created by mechanism/amplification functions. Supports privacy metric\n"
    "queries, composition, and self-composition (repetition).\n"
    "\n"
    "Example::\n"
    "\n"
    "    import kesto.accounting as dp\n"
    "    pld = dp.gaussian_pld(1.1)\n"
    "    print(pld.epsilon_at(1e-5))\n"
    "    composed = pld.self_compose(1000)\n"
    "    print(composed.epsilon_at(1e-5))";

// Docstrings for the read-only properties listed in pld_getset.
constexpr const char* infinity_mass_doc =
    "Worst-case infinity mass over both adjacency types.\n"
    "\n"
    "``delta_at(ε)`` is always ≥ ``infinity_mass``; equality means the\n"
    "configured tail-truncation budget is exhausted and the true δ may be\n"
    "smaller.";

constexpr const char* mc_failure_probability_doc =
    "Failure probability of the Monte Carlo confidence event.\n"
    "\n"
    "Zero for analytic PLDs. This probability is statistical metadata and is\n"
    "distinct from the mechanism's DP delta.";

constexpr const char* mc_confidence_doc =
    "Confidence level of the Monte Carlo PLD bound.";

constexpr const char* mc_resolution_doc =
    "Unresolved Monte Carlo mass in delta units.\n"
    "\n"
    "Zero for analytic PLDs.";

// Largest repetition count a self-composition accepts.
constexpr auto max_count = static_cast<std::int64_t>(kMaxSelfConvolutionCount);

// The count check shared by self_compose and both multiplication forms, then the self-composition
// (which refuses work above the limit of one call itself).
PyObject* repeat(const PrivacyLossDistribution& pld, std::int64_t count) {
    // Zero and negative counts are refused before the cast below, where a negative int64 would
    // otherwise become a huge unsigned count.
    if (count <= 0) {
        PyErr_SetString(PyExc_ValueError, "count must be greater than zero");
        return nullptr;
    }
    // Above the limit the error is an OverflowError rather than a ValueError, matching the
    // self_compose docstring; the message carries the limit itself.
    if (count > max_count) {
        PyErr_Format(PyExc_OverflowError, "count must not exceed %lld", static_cast<long long>(max_count));
        return nullptr;
    }
    // The count is now in 1..max_count, so the conversion to unsigned is exact; the Result of
    // self_compose is then converted for Python by result_to_python.
    return detail::result_to_python(pld.self_compose(static_cast<std::uint64_t>(count)));
}

// A NaN argument has no answer: the query is refused, as risk_at refuses a NaN prior.
template <class Query>
Result<double> unless_nan(const char* parameter, double value, const Query& query) {
    // Only NaN is checked here; infinities and other values pass through to the query. Example:
    // unless_nan("delta", NaN, q) fails with "delta must not be NaN" and q is never called.
    if (std::isnan(value)) return fail(PldError::invalid_parameter(std::string(parameter) + " must not be NaN"));
    return query(value);
}

// ---------------------------------------------------------------- methods

// The table the methods below add themselves to.
FunctionTable methods;

// The lambda captures self so that the NaN-guarded query runs on the distribution this object
// wraps.
KESTO_METHOD(epsilon_at, "self",
    "Smallest epsilon achieving (epsilon, delta)-DP.\n"
    "\n"
    "Args:\n"
    "    delta (float): Failure probability (typically 1e-5 to 1e-7).\n"
    "\n"
    "Returns:\n"
    "    float: Epsilon value. Monte Carlo PLDs return infinity when\n"
    "        ``delta`` is at or below their reported unresolved mass.",
    [](PyObject* self, double delta) {
        return unless_nan("delta", delta, [self](double d) { return distribution(self).epsilon_at(d); });
    },
    Param<double>{"delta"});

// Same pattern as epsilon_at, with epsilon as the guarded parameter.
KESTO_METHOD(delta_at, "self",
    "Smallest delta achieving (epsilon, delta)-DP.\n"
    "\n"
    "Always returns at least ``infinity_mass``; if the returned value equals\n"
    "``infinity_mass``, the tail-truncation budget is exhausted and the true\n"
    "δ may be smaller than what is reported.\n"
    "\n"
    "Args:\n"
    "    epsilon (float): Privacy budget. Must be >= 0.\n"
    "\n"
    "Returns:\n"
    "    float: Delta value.",
    [](PyObject* self, double epsilon) {
        return unless_nan("epsilon", epsilon, [self](double e) { return distribution(self).delta_at(e); });
    },
    Param<double>{"epsilon"});

// Takes no argument beyond the object, so no Param follows the lambda.
KESTO_METHOD(advantage, "$self",
    "Total-variation advantage.\n"
    "\n"
    "Returns:\n"
    "    float: Advantage in [0, 1]. Lower is more private.",
    [](PyObject* self) { return distribution(self).advantage(); });

// A NaN alpha is refused through unless_nan; any other alpha reaches beta_at unchanged.
KESTO_METHOD(beta_at, "self",
    "Type-II error (beta) at a given Type-I error (alpha).\n"
    "\n"
    "Args:\n"
    "    alpha (float): Type-I error rate in [0, 1].\n"
    "\n"
    "Returns:\n"
    "    float: Beta value in [0, 1].",
    [](PyObject* self, double alpha) {
        return unless_nan("alpha", alpha, [self](double a) { return distribution(self).beta_at(a); });
    },
    Param<double>{"alpha"});

// Calls risk_at directly, with no unless_nan wrapper around the prior.
KESTO_METHOD(risk_at, "self",
    "Bayes risk under an optimal adversary.\n"
    "\n"
    "Args:\n"
    "    prior (float): Prior probability (typically 0.5).\n"
    "\n"
    "Returns:\n"
    "    float: Risk value in [0, 0.5].",
    [](PyObject* self, double prior) { return distribution(self).risk_at(prior); },
    Param<double>{"prior"});

// The other operand arrives as a PldRef and is dereferenced to its distribution before compose is
// called.
KESTO_METHOD(compose, "$self",
    "Compose this PLD with another PLD.\n"
    "\n"
    "Returns a new PLD representing the composition (running both\n"
    "mechanisms sequentially).\n"
    "\n"
    "Args:\n"
    "    other (Pld): The other PLD to compose with.\n"
    "\n"
    "Returns:\n"
    "    Pld: Composed PLD.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the PLDs have incompatible discretizations or types.\n"
    "    RuntimeError: If composition encounters an invalid internal state.",
    [](PyObject* self, PldRef other) { return distribution(self).compose(*other); },
    Param<PldRef>{"other"});

// Shares repeat with both forms of `*`, so pld.self_compose(n), pld * n and n * pld raise the same
// errors for the same n.
KESTO_METHOD(self_compose, "self",
    "Compose this PLD with itself `count` times (homogeneous repetition).\n"
    "\n"
    "Equivalent to running the same mechanism `count` times.\n"
    "\n"
    "Args:\n"
    "    count (int): Repetition count. Must be > 0.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If count is not positive.\n"
    "    OverflowError: If count exceeds 2**32 - 1.\n"
    "    RuntimeError: If exact composition exceeds the bounded FFT size.\n"
    "\n"
    "Returns:\n"
    "    Pld: Self-composed PLD.",
    [](PyObject* self, std::int64_t count) { return repeat(distribution(self), count); },
    Param<std::int64_t>{"count"});

// ---------------------------------------------------------------- properties

template <double (PrivacyLossDistribution::*Accessor)() const>
PyObject* get_metric(PyObject* self, void*) {
    // One getter per const accessor of PrivacyLossDistribution, chosen at compile time by the
    // member-function-pointer argument; the float is built inside guarded.
    return guarded([self] { return PyFloat_FromDouble((distribution(self).*Accessor)()); });
}

// This getter and the next read data members rather than accessors, so they cannot use get_metric,
// whose parameter is a member function pointer.
PyObject* get_mc_failure_probability(PyObject* self, void*) {
    return guarded([self] { return PyFloat_FromDouble(distribution(self).estimation_failure_probability); });
}

PyObject* get_mc_resolution(PyObject* self, void*) {
    return guarded([self] { return PyFloat_FromDouble(distribution(self).mc_resolution); });
}

// Every property has a null setter, so all four are read-only from Python; the all-null row ends
// the array as the C API requires.
PyGetSetDef pld_getset[] = {
    {"infinity_mass", get_metric<&PrivacyLossDistribution::infinity_mass>, nullptr, infinity_mass_doc, nullptr},
    {"mc_failure_probability", get_mc_failure_probability, nullptr, mc_failure_probability_doc, nullptr},
    {"mc_confidence", get_metric<&PrivacyLossDistribution::estimation_confidence>, nullptr, mc_confidence_doc,
     nullptr},
    {"mc_resolution", get_mc_resolution, nullptr, mc_resolution_doc, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---------------------------------------------------------------- operators

// An integer-valued operand as a count; nullopt, with no exception left set, for anything else.
std::optional<std::int64_t> operand_count(PyObject* object) {
    // A failed conversion leaves an exception set (TypeError for a non-integer, OverflowError
    // outside int64), which is cleared so the caller can answer NotImplemented.
    auto count = From<std::int64_t>::convert(object);
    if (!count) PyErr_Clear();
    return count;
}

// pld * n and n * pld; any other pairing is left to the other operand (and ends in TypeError).
PyObject* pld_multiply(PyObject* left, PyObject* right) {
    // Example: pld * 3 repeats three times and 3 * pld reaches the second branch; pld * 2.5 finds
    // no count and returns NotImplemented. pld * 0 does convert, so it raises ValueError in
    // repeat, while pld * 2**70 fails to convert and ends in TypeError.
    return guarded([left, right]() -> PyObject* {
        if (is_pld(left)) {
            if (const auto count = operand_count(right)) return repeat(distribution(left), *count);
        }
        if (is_pld(right)) {
            if (const auto count = operand_count(left)) return repeat(distribution(right), *count);
        }
        Py_RETURN_NOTIMPLEMENTED;
    });
}

// a | b composes two Plds; there is no reflected form.
PyObject* pld_or(PyObject* left, PyObject* right) {
    // The type test runs before guarded: any non-Pld operand gives NotImplemented, so Python can
    // try the other side.
    if (!is_pld(left) || !is_pld(right)) Py_RETURN_NOTIMPLEMENTED;
    return guarded(
        [left, right] { return detail::result_to_python(distribution(left).compose(distribution(right))); });
}

// ---------------------------------------------------------------- text forms

PyObject* text_object(const std::string& text) {
    // The length is passed explicitly, so exactly size bytes are decoded as UTF-8.
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Reports symmetry and the length of remove.probs; e.g. a symmetric PLD with 4096 entries there
// reads "Pld(symmetric, 4096 bins)".
PyObject* pld_repr(PyObject* self) {
    return guarded([self] {
        const PrivacyLossDistribution& pld = distribution(self);
        std::string text(pld.is_symmetric() ? "Pld(symmetric, " : "Pld(asymmetric, ");
        text += std::to_string(pld.remove.probs.size());
        text += " bins)";
        return text_object(text);
    });
}

// Runs a fresh epsilon_at query at delta 1e-5 each time str() is called, formatted by
// six_decimals.
PyObject* pld_str(PyObject* self) {
    return guarded([self] {
        std::string text("Pld(eps(1e-5)=");
        text += six_decimals(distribution(self).epsilon_at(0.00001));
        text += ")";
        return text_object(text);
    });
}

// ---------------------------------------------------------------- copies and pickling

// A Pld never changes, so a copy, deep or not, is the object itself.
PyObject* pld_copy(PyObject* self, PyObject*) { return Py_NewRef(self); }

// Pickled as a call of the class on the versioned, checksummed state (pld/state.hpp).
PyObject* pld_reduce(PyObject* self, PyObject*) {
    // Returns (type(self), (state,)), so unpickling calls the class with one bytes argument, the
    // only call pld_new accepts; y# copies the encoded string with its exact length, so zero bytes
    // inside it survive.
    return guarded([self]() -> PyObject* {
        const std::string state = encode_state(distribution(self));
        return Py_BuildValue("(O(y#))", reinterpret_cast<PyObject*>(Py_TYPE(self)), state.data(),
                             static_cast<Py_ssize_t>(state.size()));
    });
}

// The class accepts one argument, a state from __reduce__; users get Plds from the library's functions.
PyObject* pld_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    // Any keyword, any count other than one positional argument, or a non-bytes argument gets the
    // same TypeError, so Pld() behaves like a class with no constructor.
    if ((kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0) || PyTuple_GET_SIZE(args) != 1 ||
        !PyBytes_Check(PyTuple_GET_ITEM(args, 0))) {
        PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
        return nullptr;
    }
    // Borrowed from the args tuple, which lives for the whole call, so no reference is taken.
    PyObject* state = PyTuple_GET_ITEM(args, 0);
    return guarded([state] {
        // The span views the bytes object's buffer in place without copying; the Result of
        // decode_state is then converted for Python.
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(state)),
                                                  static_cast<std::size_t>(PyBytes_GET_SIZE(state)));
        return detail::result_to_python(decode_state(bytes));
    });
}

// The documented methods, then the copy and pickle protocol; kept for the process.
const PyMethodDef* method_table_with_copies() {
    // Filled on the first call only; the early return keeps the pointer handed to the type stable,
    // since refilling the vector could move its storage.
    static std::vector<PyMethodDef> table;
    if (!table.empty()) return table.data();
    const std::span<const PyMethodDef> rows = methods.rows();
    table.assign(rows.begin(), rows.end());
    // Appended after the registered methods and before the sentinel row that ends the table;
    // __deepcopy__ is METH_O because it receives a memo dict, which pld_copy ignores.
    table.push_back({"__reduce__", pld_reduce, METH_NOARGS, nullptr});
    table.push_back({"__copy__", pld_copy, METH_NOARGS, nullptr});
    table.push_back({"__deepcopy__", pld_copy, METH_O, nullptr});
    table.push_back({nullptr, nullptr, 0, nullptr});
    return table.data();
}

// The type is read first because self is gone after tp_free; the C++ destructor runs in place
// before the memory is freed, and the last step drops the reference each heap-type instance holds
// on its type.
void pld_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    object_of(self)->~PldObject();
    type->tp_free(self);
    Py_DECREF(type);
}

}  // namespace

// Cached after the first success; a failed PyType_FromSpec leaves type null, so the next call
// tries again.
PyTypeObject* pld_type() {
    static PyTypeObject* type = nullptr;
    if (type != nullptr) return type;
    const PyMethodDef* method_table = nullptr;
    // The table vector can throw std::bad_alloc; it is turned into a Python MemoryError so no C++
    // exception crosses into the interpreter.
    try {
        method_table = method_table_with_copies();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return nullptr;
    }
    // The interpreter reads the slots while it creates the class and keeps only the method table.
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(class_doc)},
        {Py_tp_new, reinterpret_cast<void*>(pld_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(pld_dealloc)},
        {Py_tp_repr, reinterpret_cast<void*>(pld_repr)},
        {Py_tp_str, reinterpret_cast<void*>(pld_str)},
        {Py_tp_methods, const_cast<PyMethodDef*>(method_table)},
        {Py_tp_getset, pld_getset},
        {Py_nb_multiply, reinterpret_cast<void*>(pld_multiply)},
        {Py_nb_or, reinterpret_cast<void*>(pld_or)},
        {0, nullptr},
    };
    // Basic size is sizeof(PldObject) with no item size; IMMUTABLETYPE stops attribute assignment
    // on the class, and without BASETYPE the class cannot be subclassed.
    PyType_Spec type_description = {
        "kesto_accounting.Pld",
        sizeof(PldObject),
        0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
        slots,
    };
    // On failure PyType_FromSpec returns null with an exception set, and that null is what the
    // caller receives.
    type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_description));
    return type;
}

}  // namespace kesto::py
