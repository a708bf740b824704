#include "binding/toolkit.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <variant>

namespace kesto::py {

// ---------------------------------------------------------------- errors

namespace {

// Sets attribute `name` of `exception` to a new reference; false with the exception set.
bool set_number(PyObject* exception, const char* name, PyObject* value) {
    if (value == nullptr) return false;
    const int set = PyObject_SetAttrString(exception, name, value);
    Py_DECREF(value);
    return set == 0;
}

// The numbers a kind of failure carries, for callers that act on them rather than on the text.
bool set_numbers(PyObject* exception, const PldError& error) {
    if (const auto* too_large = std::get_if<PldError::ConvolutionTooLarge>(&error.kind())) {
        return set_number(exception, "required", PyLong_FromUnsignedLongLong(too_large->required)) &&
               set_number(exception, "limit", PyLong_FromUnsignedLongLong(too_large->limit));
    }
    if (const auto* mismatch = std::get_if<PldError::DiscretizationMismatch>(&error.kind())) {
        return set_number(exception, "left", PyFloat_FromDouble(mismatch->left)) &&
               set_number(exception, "right", PyFloat_FromDouble(mismatch->right));
    }
    return true;
}

}  // namespace

void raise(const PldError& error) {
    // A signal handler's exception (KeyboardInterrupt) raised during the call wins
    // over any failure the stopped computation reports.
    if (PyErr_Occurred()) return;
    if (error.is<PldError::Interrupted>()) {
        // Stopped without an exception set (by anything but a signal handler).
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        return;
    }
    const std::string message = error.message();
    PyObject* type = error.is_runtime_error() ? PyExc_RuntimeError : PyExc_ValueError;
    PyObject* exception = PyObject_CallFunction(type, "s", message.c_str());
    if (exception == nullptr) return;
    if (set_numbers(exception, error)) PyErr_SetObject(type, exception);
    Py_DECREF(exception);
}

PyObject* panic_type() {
    // Created once per process and kept for its lifetime.
    static PyObject* type = nullptr;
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
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != nullptr) PyException_SetTraceback(value, traceback);
    const std::string note = std::string("while processing '") + parameter + "'";
    PyObject* added = PyObject_CallMethod(value, "add_note", "s", note.c_str());
    if (added == nullptr) {
        // The note could not be attached; the original failure is still the one to report.
        PyErr_Clear();
    } else {
        Py_DECREF(added);
    }
    PyErr_Restore(type, value, traceback);
}

// ---------------------------------------------------------------- long calls

namespace {

// Runs the interpreter's signal handlers; a handler that raised (SIGINT's
// KeyboardInterrupt) stops the call, its exception stays set.
bool poll_signals() { return PyGILState_Check() && PyErr_CheckSignals() != 0; }

void write_to_terminal(const char* text, std::size_t length) {
    // Best effort: a progress line that cannot be written is simply not shown.
    while (length > 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, length);
        if (written <= 0) return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

// "kesto_accounting [#########-----------]  45%  12 s" on one line, redrawn in place.
void show_progress(std::uint64_t done, std::uint64_t total, double seconds) {
    if (::isatty(STDERR_FILENO) != 1 || total == 0) return;
    constexpr int width = 30;
    const double fraction = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
    const int filled = static_cast<int>(fraction * width);
    char bar[width + 1];
    std::memset(bar, '#', static_cast<std::size_t>(filled));
    std::memset(bar + filled, '-', static_cast<std::size_t>(width - filled));
    bar[width] = '\0';
    char line[128];
    const int length = std::snprintf(line, sizeof line, "\rkesto_accounting [%s] %3d%%  %.0f s\x1b[K", bar,
                                     static_cast<int>(fraction * 100.0), seconds);
    if (length > 0) write_to_terminal(line, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof line - 1));
}

void clear_progress() {
    if (::isatty(STDERR_FILENO) != 1) return;
    static constexpr char erase[] = "\r\x1b[K";
    write_to_terminal(erase, sizeof erase - 1);
}

}  // namespace

const InterruptHooks& interrupt_hooks() {
    static const InterruptHooks hooks{poll_signals, show_progress, clear_progress};
    return hooks;
}

// ---------------------------------------------------------------- text signatures

std::string default_text(double value) {
    // Python's own repr, so that a default reads as the interpreter would print it.
    char* text = PyOS_double_to_string(value, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    if (text == nullptr) throw std::bad_alloc();
    std::string result(text);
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
    raw.positional = args == nullptr ? nullptr : &PyTuple_GET_ITEM(args, 0);
    raw.npositional = args == nullptr ? 0 : PyTuple_GET_SIZE(args);
    raw.kwdict = kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0 ? kwargs : nullptr;
    return raw;
}

namespace {

std::string quoted_names(const std::vector<const char*>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        text += std::string("'") + names[i] + "'";
    }
    return text;
}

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
    for (std::size_t i = 0; i < count; ++i) {
        if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, names[i]) == 0) {
            if (slots[i] != nullptr) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function, names[i]);
                return false;
            }
            slots[i] = value;
            return true;
        }
    }
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", function, key);
    return false;
}

}  // namespace

bool bind_arguments(const char* function, const char* const* names, std::size_t count, std::size_t required,
                    const RawArgs& args, PyObject** slots) {
    if (args.npositional > static_cast<Py_ssize_t>(count)) {
        return too_many_positional(function, count, required, args.npositional);
    }
    for (Py_ssize_t i = 0; i < args.npositional; ++i) slots[i] = args.positional[i];
    if (args.kwnames != nullptr) {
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
    const double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) return std::nullopt;
    return value;
}

namespace {

// An exact int for any object with __index__ (floats are refused with TypeError).
PyObject* as_index(PyObject* object) {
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
    const unsigned long long value = PyLong_AsUnsignedLongLong(index);
    Py_DECREF(index);
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

std::optional<std::int64_t> From<std::int64_t>::convert(PyObject* object) {
    PyObject* index = as_index(object);
    if (index == nullptr) return std::nullopt;
    const long long value = PyLong_AsLongLong(index);
    Py_DECREF(index);
    if (value == -1 && PyErr_Occurred()) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::optional<std::uint32_t> From<std::uint32_t>::convert(PyObject* object) {
    const auto wide = From<std::uint64_t>::convert(object);
    if (!wide) return std::nullopt;
    if (*wide > std::numeric_limits<std::uint32_t>::max()) {
        PyErr_SetString(PyExc_OverflowError, "int too big to convert to a 32-bit unsigned integer");
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*wide);
}

std::optional<bool> From<bool>::convert(PyObject* object) {
    if (!PyBool_Check(object)) {
        PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'bool'", Py_TYPE(object)->tp_name);
        return std::nullopt;
    }
    return object == Py_True;
}

bool for_each_item(PyObject* sequence, const char* plural, const std::function<bool(PyObject*)>& take) {
    // Text and bytes are sequences too, of characters and small ints; neither is meant as a list.
    if (PyUnicode_Check(sequence)) {
        PyErr_Format(PyExc_TypeError, "a str cannot be converted to a list of %s", plural);
        return false;
    }
    if (PyBytes_Check(sequence) || PyByteArray_Check(sequence)) {
        PyErr_Format(PyExc_TypeError, "a '%s' object cannot be converted to a list of %s", Py_TYPE(sequence)->tp_name,
                     plural);
        return false;
    }
    if (!PySequence_Check(sequence)) {
        PyErr_Format(PyExc_TypeError, "'%s' object is not a sequence of %s", Py_TYPE(sequence)->tp_name, plural);
        return false;
    }
    // Converting an item runs its __float__, which may change the sequence it came
    // from: items are read from a snapshot, or one at a time, always as owned references.
    if (PyList_Check(sequence) || PyTuple_Check(sequence)) {
        // A tuple snapshot of the list as it is now (PySequence_Fast would hand back
        // the list itself, whose item array a resize frees).
        PyObject* items = PySequence_Tuple(sequence);
        if (items == nullptr) return false;
        bool taken = true;
        for (Py_ssize_t i = 0; taken && i < PyTuple_GET_SIZE(items); ++i) taken = take(PyTuple_GET_ITEM(items, i));
        Py_DECREF(items);
        return taken;
    }
    // Other sequences are iterated without trusting their length, which may be
    // anything (a tuple sized by it could ask for any amount of memory).
    PyObject* iterator = PyObject_GetIter(sequence);
    if (iterator == nullptr) return false;
    bool taken = true;
    while (PyObject* item = PyIter_Next(iterator)) {
        taken = take(item);
        Py_DECREF(item);
        if (!taken) break;
    }
    Py_DECREF(iterator);
    return taken && PyErr_Occurred() == nullptr;
}

PyObject* new_list(std::size_t size, const std::function<PyObject*(std::size_t)>& item) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(size));
    if (list == nullptr) return nullptr;
    for (std::size_t i = 0; i < size; ++i) {
        PyObject* value = item(i);
        if (value == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), value);
    }
    return list;
}

namespace detail {

void restate_integer_range(PyObject* object, const char* parameter, std::int64_t lowest, std::uint64_t highest) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return;
    PyErr_Clear();
    std::string message = std::string("Invalid parameter: ") + parameter + " must be an integer in [" +
                          std::to_string(lowest) + ", " + std::to_string(highest) + "]";
    // An int too long for its decimal text keeps the message without it.
    if (PyObject* text = PyObject_Str(object)) {
        if (const char* digits = PyUnicode_AsUTF8(text)) message += std::string(", got ") + digits;
        Py_DECREF(text);
    }
    PyErr_Clear();
    PyErr_SetString(PyExc_OverflowError, message.c_str());
}

}  // namespace detail

}  // namespace kesto::py
