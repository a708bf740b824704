#pragma once
// The binding toolkit: every Python-visible function binds its arguments,
// converts them, runs the core operation and converts the result (or the
// PldError) through these pieces, so that all of them share one convention.
//
// Module functions are defined with KESTO_FUNCTION (python/function.hpp);
// class methods and constructors call `call` directly.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/panic.hpp"
#include "base/interrupt.hpp"
#include "base/allocation.hpp"

namespace kesto::py {

// ---------------------------------------------------------------- errors

// Sets the Python exception for a PldError: ValueError or RuntimeError by kind,
// carrying the kind's numbers as attributes (ConvolutionTooLarge: `required` and
// `limit`; DiscretizationMismatch: `left` and `right`).
void raise(const PldError& error);

// The exception class of broken internal invariants. It derives directly from
// BaseException and is deliberately not an attribute of the module.
PyObject* panic_type();

// Attaches "while processing '<parameter>'" to the exception being raised.
void add_note(const char* parameter);

// The hooks of every call: Ctrl-C (any signal handler that raises) stops a
// long computation, and one running for a while shows a progress bar on a
// terminal's standard error.
const InterruptHooks& interrupt_hooks();

// The outcome of a call: a result computed while a signal handler raised is
// dropped, so the caller sees the handler's exception (KeyboardInterrupt).
inline PyObject* settled(PyObject* result) {
    if (result != nullptr && PyErr_Occurred()) Py_CLEAR(result);
    return result;
}

// Runs `body` as one call (it may be interrupted), turning C++ failures into
// Python exceptions: a Panic (or an index out of range) into the panic class,
// exhausted memory into MemoryError.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
    try {
        const CallScope scope(interrupt_hooks());
        return settled(body());
    } catch (const PldError& error) {
        // Thrown where a failure cannot be returned (building a Pld on first read).
        raise(error);
        return nullptr;
    } catch (const AllocationError& failure) {
        PyErr_SetString(PyExc_MemoryError, failure.what());
        return nullptr;
    } catch (const std::bad_alloc&) {
        PyErr_SetString(PyExc_MemoryError, "out of memory");
        return nullptr;
    } catch (const std::length_error&) {
        PyErr_SetString(PyExc_MemoryError, "requested size exceeds the largest possible allocation");
        return nullptr;
    } catch (const std::exception& fault) {
        PyErr_SetString(panic_type(), fault.what());
        return nullptr;
    } catch (...) {
        PyErr_SetString(panic_type(), "unknown internal fault");
        return nullptr;
    }
}

// ---------------------------------------------------------------- binding

// The arguments of one call, as the interpreter hands them over: either the
// vectorcall form (keyword values follow the positional ones) or a tuple and a dict.
struct RawArgs {
    PyObject* const* positional = nullptr;
    Py_ssize_t npositional = 0;
    PyObject* kwnames = nullptr;  // tuple of str, vectorcall form
    PyObject* kwdict = nullptr;   // dict, tuple form

    RawArgs(PyObject* const* args, Py_ssize_t nargs, PyObject* names)
        : positional(args), npositional(PyVectorcall_NARGS(nargs)), kwnames(names) {}
    static RawArgs from_tuple(PyObject* args, PyObject* kwargs);

private:
    RawArgs() = default;
};

// Binds the call's arguments to the parameter names, with the interpreter's
// own TypeError wording. Parameters from `required` on have defaults. On
// success slots[i] holds the borrowed argument of parameter i, or nullptr.
bool bind_arguments(const char* function, const char* const* names, std::size_t count, std::size_t required,
                    const RawArgs& args, PyObject** slots);

// ---------------------------------------------------------------- conversion

// From<T>::convert(object) -> std::optional<T>; nullopt with a Python exception set.
template <class T>
struct From;

template <>
struct From<double> {
    static std::optional<double> convert(PyObject* object);
};
template <>
struct From<std::uint64_t> {
    static std::optional<std::uint64_t> convert(PyObject* object);
};
template <>
struct From<std::int64_t> {
    static std::optional<std::int64_t> convert(PyObject* object);
};
template <>
struct From<std::uint32_t> {
    static std::optional<std::uint32_t> convert(PyObject* object);
};
template <>
struct From<bool> {
    static std::optional<bool> convert(PyObject* object);
};
// What a list of T is called in a TypeError ("floats"); a T with a noun can be a list item.
template <class T>
struct ItemNoun;
template <>
struct ItemNoun<double> {
    static constexpr const char* plural = "floats";
};

// Calls take(item) on each item of any sequence except a str or bytes-like
// object, in order, and stops at the first false; false with the exception set.
bool for_each_item(PyObject* sequence, const char* plural, const std::function<bool(PyObject*)>& take);

// list[T]: each item as From<T> converts it.
template <class T>
    requires requires { ItemNoun<T>::plural; }
struct From<std::vector<T>> {
    static std::optional<std::vector<T>> convert(PyObject* object) {
        std::vector<T> values;
        const bool taken = for_each_item(object, ItemNoun<T>::plural, [&values](PyObject* item) {
            auto value = From<T>::convert(item);
            if (!value) return false;
            values.push_back(std::move(*value));
            return true;
        });
        if (!taken) return std::nullopt;
        return values;
    }
};
// "T | None".
template <class T>
struct From<std::optional<T>> {
    static std::optional<std::optional<T>> convert(PyObject* object) {
        if (object == Py_None) return std::optional<T>{};
        auto value = From<T>::convert(object);
        if (!value) return std::nullopt;
        return std::optional<T>{std::move(*value)};
    }
};

// ToPython<T>::convert(value) -> new reference, or nullptr with an exception set.
template <class T>
struct ToPython;

template <>
struct ToPython<double> {
    static PyObject* convert(double value) { return PyFloat_FromDouble(value); }
};
template <>
struct ToPython<std::uint64_t> {
    static PyObject* convert(std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); }
};
// A new list of `size` items, item(i) giving a new reference to item i (nullptr with an exception set).
PyObject* new_list(std::size_t size, const std::function<PyObject*(std::size_t)>& item);

// list[T].
template <class T>
struct ToPython<std::vector<T>> {
    static PyObject* convert(std::vector<T> values) {
        return new_list(values.size(), [&values](std::size_t i) { return ToPython<T>::convert(std::move(values[i])); });
    }
};

// ---------------------------------------------------------------- calls

// A default value as Python's repr prints it, for text signatures: "None", "1", "0.0", "True".
std::string default_text(double value);
std::string default_text(std::uint64_t value);
std::string default_text(std::int64_t value);
std::string default_text(std::uint32_t value);
std::string default_text(bool value);
template <class T>
    requires requires(const T& value) { default_text(value); }
std::string default_text(const std::optional<T>& value) {
    return value ? default_text(*value) : std::string("None");
}

template <class T>
concept PrintableDefault = requires(const T& value) { default_text(value); };

// A parameter: its name and, for an optional one, the value used when omitted.
template <class T>
struct Param {
    const char* name;
    T fallback{};  // used only when `optional`
    bool optional = false;

    Param(const char* parameter_name) : name(parameter_name) {}
    // Only defaults that a text signature can show are allowed.
    Param(const char* parameter_name, T default_value)
        requires PrintableDefault<T>
        : name(parameter_name), fallback(std::move(default_value)), optional(true) {}

    // "name" or "name=default", as the parameter appears in a text signature.
    std::string signature_text() const {
        if constexpr (PrintableDefault<T>) {
            if (optional) return std::string(name) + "=" + default_text(fallback);
        }
        return name;
    }
};

namespace detail {

// An int outside the parameter's type (OverflowError) is refused with the
// parameter's name and range; any other failure is left as it is.
void restate_integer_range(PyObject* object, const char* parameter, std::int64_t lowest, std::uint64_t highest);

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<std::expected<T, PldError>> : std::true_type {};

template <class R>
PyObject* result_to_python(R&& result) {
    using Value = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<Value, PyObject*>) {
        return result;  // already converted by the body
    } else if constexpr (IsResult<Value>::value) {
        if (!result) {
            raise(result.error());
            return nullptr;
        }
        if constexpr (std::is_void_v<typename Value::value_type>) {
            Py_RETURN_NONE;
        } else {
            return result_to_python(std::move(*result));
        }
    } else {
        return ToPython<Value>::convert(std::forward<R>(result));
    }
}

// Strong references to the bound arguments for the duration of a call.
template <std::size_t N>
class HeldReferences {
public:
    explicit HeldReferences(const std::array<PyObject*, N>& objects) : objects_(objects) {
        for (PyObject* object : objects_) Py_XINCREF(object);
    }
    ~HeldReferences() {
        for (PyObject* object : objects_) Py_XDECREF(object);
    }
    HeldReferences(const HeldReferences&) = delete;
    HeldReferences& operator=(const HeldReferences&) = delete;

private:
    std::array<PyObject*, N> objects_;
};

template <class T>
bool convert_into(T& out, PyObject* object, const Param<T>& param) {
    if (object == nullptr) {
        out = param.fallback;
        return true;
    }
    auto converted = From<T>::convert(object);
    if (!converted) {
        if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
            restate_integer_range(object, param.name, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
        }
        add_note(param.name);
        return false;
    }
    out = std::move(*converted);
    return true;
}

}  // namespace detail

// Binds, converts in signature order, runs `body` on the converted values and
// converts its result: a value, a Result<T> (a PldError becomes an exception),
// a Status (None on success) or a PyObject* the body built itself.
template <class Body, class... Ts>
PyObject* call(const char* function, const RawArgs& args, Body&& body, const Param<Ts>&... params) {
    return guarded([&]() -> PyObject* {
        constexpr std::size_t count = sizeof...(Ts);
        const std::array<const char*, count> names{params.name...};
        const std::array<bool, count> optional{params.optional...};
        std::size_t required = 0;
        while (required < count && !optional[required]) ++required;
        std::array<PyObject*, count> slots{};
        if (!bind_arguments(function, names.data(), count, required, args, slots.data())) return nullptr;
        // Converting one argument runs Python code (__float__, __index__) that could drop
        // the last other reference to another one (a keyword dict it mutates): hold them all.
        const detail::HeldReferences<count> held(slots);
        // Every parameter type is default-constructible; each slot is overwritten before use.
        std::tuple<Ts...> values{};
        const bool converted = [&]<std::size_t... I>(std::index_sequence<I...>) {
            return (detail::convert_into(std::get<I>(values), slots[I], params) && ...);
        }(std::index_sequence_for<Ts...>{});
        if (!converted) return nullptr;
        return std::apply([&](auto&... value) { return detail::result_to_python(body(std::move(value)...)); },
                          values);
    });
}

}  // namespace kesto::py
