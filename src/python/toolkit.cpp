/*
 * Implements helpers shared by the binding layer: mapping PldError to Python exceptions, a
 * process-wide panic exception class, parameter notes on raised errors, default-value text for
 * signatures, argument binding, and conversions between Python objects and C++ values.
 * bind_arguments fills a caller-provided slots array from positional arguments, vectorcall keyword
 * names or a keyword dict, and raises Python-style TypeErrors for too many, duplicate, unknown or
 * missing arguments. Each From<T>::convert returns nullopt only with a Python exception set, which
 * is the signal its callers test. add_note acts on the exception already pending and adds context
 * without replacing it.
 */
#include "python/toolkit.hpp"

#include <cstring>
#include <limits>

namespace kesto::py {

// ---------------------------------------------------------------- errors

void raise(const PldError& error) {
    // The message is kept in a local string so c_str stays valid during the call; runtime errors
    // become RuntimeError and every other PldError a ValueError.
    const std::string message = error.message();
    PyErr_SetString(error.is_runtime_error() ? PyExc_RuntimeError : PyExc_ValueError, message.c_str());
}

PyObject* panic_type() {
    // Created once per process and kept for its lifetime.
    static PyObject* type = nullptr;
    // A failed creation is not cached, so a later call tries again. The class derives from
    // BaseException, so an `except Exception` clause in user code does not catch it.
    if (type == nullptr) {
        type = PyErr_NewExceptionWithDoc("kesto_accounting.PanicException",
                                         "A broken internal invariant of kesto_accounting.", PyExc_BaseException,
                                         nullptr);
    }
    // Without the class, a fault still surfaces as an exception rather than a crash.
    return type != nullptr ? type : PyExc_SystemError;
}

void add_note(const char* parameter) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    // The pending exception is fetched so a method can be called on it; normalizing turns a lazily
    // set type and value into a real instance that has add_note.
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    // Attaches the traceback to the instance so it travels with the exception and not only in the
    // fetched triple.
    if (traceback != nullptr) PyException_SetTraceback(value, traceback);
    // Example: add_note("delta") adds the note "while processing 'delta'" to the exception.
    const std::string note = std::string("while processing '") + parameter + "'";
    PyObject* added = PyObject_CallMethod(value, "add_note", "s", note.c_str());
    if (added == nullptr) {
        // The note could not be attached; the original failure is still the one to report.
        PyErr_Clear();
    } else {
        Py_DECREF(added);
    }
    // Hands the three references back, so the original exception is pending again, with the note
    // if it was added.
    PyErr_Restore(type, value, traceback);
}

// ---------------------------------------------------------------- text signatures

std::string default_text(double value) {
    // Python's own repr, so that a default reads as the interpreter would print it.
    char* text = PyOS_double_to_string(value, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    // A null result is reported as std::bad_alloc. With 'r' and Py_DTSF_ADD_DOT_0, 1.0 becomes
    // "1.0" while 1e-05 keeps its exponent form.
    if (text == nullptr) throw std::bad_alloc();
    std::string result(text);
    // The buffer was allocated by Python and is released with PyMem_Free once it has been copied.
    PyMem_Free(text);
    return result;
}

std::string default_text(std::uint64_t value) { return std::to_string(value); }
std::string default_text(std::int64_t value) { return std::to_string(value); }
std::string default_text(std::uint32_t value) { return std::to_string(value); }
std::string default_text(bool value) { return value ? "True" : "False"; }

// ---------------------------------------------------------------- binding

RawArgs RawArgs::from_tuple(PyObject* args, PyObject* kwargs) {
    RawArgs raw;
    // positional points into the tuple's item array, so bind_arguments can index it like a
    // vectorcall argument vector.
    raw.positional = args == nullptr ? nullptr : &PyTuple_GET_ITEM(args, 0);
    raw.npositional = args == nullptr ? 0 : PyTuple_GET_SIZE(args);
    // An empty keyword dict counts as no keywords at all.
    raw.kwdict = kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0 ? kwargs : nullptr;
    return raw;
}

namespace {

// Follows Python's own wording: one name gives 'a', two give 'a' and 'b', three give 'a', 'b', and
// 'c'.
std::string quoted_names(const std::vector<const char*>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        text += std::string("'") + names[i] + "'";
    }
    return text;
}

// Always returns false, so callers can return its result directly. Example: count 3, required 1,
// given 4 gives "f() takes from 1 to 3 positional arguments but 4 were given".
bool too_many_positional(const char* function, std::size_t count, std::size_t required, Py_ssize_t given) {
    std::string takes;
    if (required == count) {
        takes = std::to_string(count) + (count == 1 ? " positional argument" : " positional arguments");
    } else {
        takes = "from " + std::to_string(required) + " to " + std::to_string(count) + " positional arguments";
    }
    PyErr_Format(PyExc_TypeError, "%s() takes %s but %zd %s given", function, takes.c_str(), given,
                 given == 1 ? "was" : "were");
    return false;
}

// Places one keyword argument; false with TypeError set when it does not fit.
bool bind_keyword(const char* function, const char* const* names, std::size_t count, PyObject* key,
                  PyObject* value, PyObject** slots) {
    // Linear search over the names; a non-str key never matches and ends as an unexpected keyword
    // argument.
    for (std::size_t i = 0; i < count; ++i) {
        if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, names[i]) == 0) {
            // A slot already filled, by position or by an earlier keyword, makes this a duplicate.
            if (slots[i] != nullptr) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function, names[i]);
                return false;
            }
            slots[i] = value;
            return true;
        }
    }
    // %S formats the key with str(), so a non-str key still reads sensibly in the message.
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", function, key);
    return false;
}

}  // namespace

bool bind_arguments(const char* function, const char* const* names, std::size_t count, std::size_t required,
                    const RawArgs& args, PyObject** slots) {
    // Checked first, so extra positional arguments are reported before any keyword is looked at.
    if (args.npositional > static_cast<Py_ssize_t>(count)) {
        return too_many_positional(function, count, required, args.npositional);
    }
    // slots must hold count entries, all null on entry, because a non-null slot is read as already
    // bound; positional arguments fill the first slots in order.
    for (Py_ssize_t i = 0; i < args.npositional; ++i) slots[i] = args.positional[i];
    if (args.kwnames != nullptr) {
        // In vectorcall form the keyword values follow the positional ones in the same array, in
        // the order of kwnames.
        const Py_ssize_t nkw = PyTuple_GET_SIZE(args.kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            if (!bind_keyword(function, names, count, PyTuple_GET_ITEM(args.kwnames, k),
                              args.positional[args.npositional + k], slots)) {
                return false;
            }
        }
    }
    if (args.kwdict != nullptr) {
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(args.kwdict, &position, &key, &value)) {
            if (!bind_keyword(function, names, count, key, value, slots)) return false;
        }
    }
    // Only the first required slots are checked; later slots stay null when omitted. Example:
    // names (a, b), required 2, only b given gives "f() missing 1 required positional argument:
    // 'a'".
    std::vector<const char*> missing;
    for (std::size_t i = 0; i < required; ++i) {
        if (slots[i] == nullptr) missing.push_back(names[i]);
    }
    if (!missing.empty()) {
        PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s", function,
                     missing.size(), missing.size() == 1 ? "" : "s", quoted_names(missing).c_str());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- conversion

std::optional<double> From<double>::convert(PyObject* object) {
    // -1.0 is also a valid value, so only PyErr_Occurred tells an error apart; ints and objects
    // with __float__ are accepted too.
    const double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) return std::nullopt;
    return value;
}

namespace {

// An exact int for any object with __index__ (floats are refused with TypeError).
PyObject* as_index(PyObject* object) {
    // Ints, including subclasses such as bool (so True converts to 1), are returned with a new
    // reference, so the caller can always Py_DECREF the result.
    if (PyLong_Check(object)) {
        Py_INCREF(object);
        return object;
    }
    return PyNumber_Index(object);
}

}  // namespace

std::optional<std::uint64_t> From<std::uint64_t>::convert(PyObject* object) {
    PyObject* index = as_index(object);
    if (index == nullptr) return std::nullopt;
    // A negative int raises OverflowError; the error return is also the valid value 2**64-1, which
    // is why PyErr_Occurred is checked below.
    const unsigned long long value = PyLong_AsUnsignedLongLong(index);
    Py_DECREF(index);
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

std::optional<std::int64_t> From<std::int64_t>::convert(PyObject* object) {
    PyObject* index = as_index(object);
    if (index == nullptr) return std::nullopt;
    // Out-of-range values raise OverflowError: 2**63 fails while -2**63 converts.
    const long long value = PyLong_AsLongLong(index);
    Py_DECREF(index);
    if (value == -1 && PyErr_Occurred()) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::optional<std::uint32_t> From<std::uint32_t>::convert(PyObject* object) {
    // Narrowed from the 64-bit conversion: 2**32 passes that step and is refused here with
    // OverflowError, the same exception type as a wider overflow.
    const auto wide = From<std::uint64_t>::convert(object);
    if (!wide) return std::nullopt;
    if (*wide > std::numeric_limits<std::uint32_t>::max()) {
        PyErr_SetString(PyExc_OverflowError, "int too big to convert to a 32-bit unsigned integer");
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*wide);
}

std::optional<bool> From<bool>::convert(PyObject* object) {
    // Only True and False are accepted; 0, 1 and other truthy objects raise TypeError rather than
    // being judged by truth value.
    if (!PyBool_Check(object)) {
        PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'bool'", Py_TYPE(object)->tp_name);
        return std::nullopt;
    }
    return object == Py_True;
}

std::optional<std::vector<double>> From<std::vector<double>>::convert(PyObject* object) {
    // A str is a sequence, so it is refused explicitly before the generic sequence check, with its
    // own message.
    if (PyUnicode_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "a str cannot be converted to a list of floats");
        return std::nullopt;
    }
    if (!PySequence_Check(object)) {
        PyErr_Format(PyExc_TypeError, "'%s' object is not a sequence of floats", Py_TYPE(object)->tp_name);
        return std::nullopt;
    }
    // PySequence_Fast yields a list or tuple with one owned reference, which every exit below must
    // release.
    PyObject* items = PySequence_Fast(object, "expected a sequence of floats");
    if (items == nullptr) return std::nullopt;
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(items);
    std::vector<double> values;
    values.reserve(static_cast<std::size_t>(size));
    PyObject** item = PySequence_Fast_ITEMS(items);
    for (Py_ssize_t i = 0; i < size; ++i) {
        const double value = PyFloat_AsDouble(item[i]);
        // The first item that cannot convert stops the loop with its exception still set.
        if (value == -1.0 && PyErr_Occurred()) {
            Py_DECREF(items);
            return std::nullopt;
        }
        values.push_back(value);
    }
    Py_DECREF(items);
    return values;
}

PyObject* ToPython<std::vector<double>>::convert(const std::vector<double>& values) {
    // The new list starts with null slots and PyList_SET_ITEM takes over each float's reference,
    // so dropping the list on failure frees the floats already stored.
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(values.size()));
    if (list == nullptr) return nullptr;
    for (std::size_t i = 0; i < values.size(); ++i) {
        PyObject* item = PyFloat_FromDouble(values[i]);
        if (item == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

}  // namespace kesto::py
