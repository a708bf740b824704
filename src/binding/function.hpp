#pragma once
// A module function written once. In its family file,
//
//   KESTO_FUNCTION(adaclip_sensitivity,
//                  "Compute the combined sensitivity for adaptive clipping.\n" ...,
//                  [](double noise_multiplier, double quantile_noise_std, std::uint32_t num_groups) {
//                      return adaclip_sensitivity(noise_multiplier, quantile_noise_std, num_groups);
//                  },
//                  Param<double>{"noise_multiplier"}, Param<double>{"quantile_noise_std"},
//                  Param<std::uint32_t>{"num_groups", 1});
//
// gives the binding py_adaclip_sensitivity, the text signature
// "adaclip_sensitivity(noise_multiplier, quantile_noise_std, num_groups=1)"
// derived from the parameters, the docstring (signature, then the text given)
// and the function's row in the family's table, in the order of definition.
// KESTO_METHOD does the same for the methods of a class.

#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "binding/toolkit.hpp"

namespace kesto::py {

// What a function's or method's docstring is made of: the text signature,
// built from the parameters (after the receiver, for a method), then the body.
template <class... Ts>
class Signature {
public:
    // "name(a, b=1)\n--\n\n" followed by the docstring body.
    std::string docstring() const {
        std::string text = std::string(name_) + "(";
        const char* separator = "";
        if (receiver_ != nullptr) {
            text += receiver_;
            separator = ", ";
        }
        std::apply([&](const Param<Ts>&... params) {
            ((text += separator, text += params.signature_text(), separator = ", "), ...);
        }, params_);
        return text + ")\n--\n\n" + doc_;
    }

protected:
    Signature(const char* name, const char* receiver, const char* doc, Param<Ts>... params)
        : name_(name), receiver_(receiver), doc_(doc), params_(std::move(params)...) {}

    const char* name_;
    const char* receiver_;  // nullptr for a module function
    const char* doc_;
    std::tuple<Param<Ts>...> params_;
};

// A module function: its body takes the converted arguments (see `call`).
template <class Body, class... Ts>
class Function : public Signature<Ts...> {
public:
    Function(const char* name, const char* doc, Body body, Param<Ts>... params)
        : Signature<Ts...>(name, nullptr, doc, std::move(params)...), body_(std::move(body)) {}

    PyObject* operator()(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) const {
        return std::apply(
            [&](const Param<Ts>&... params) { return call(this->name_, {args, nargs, kwnames}, body_, params...); },
            this->params_);
    }

private:
    Body body_;
};

// A method: its body takes the object, then the converted arguments. The
// receiver is written as the class documents it, "self" or "$self".
template <class Body, class... Ts>
class Method : public Signature<Ts...> {
public:
    Method(const char* name, const char* receiver, const char* doc, Body body, Param<Ts>... params)
        : Signature<Ts...>(name, receiver, doc, std::move(params)...), body_(std::move(body)) {}

    PyObject* operator()(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) const {
        const auto bound = [&](Ts... values) { return body_(self, std::move(values)...); };
        return std::apply(
            [&](const Param<Ts>&... params) { return call(this->name_, {args, nargs, kwnames}, bound, params...); },
            this->params_);
    }

private:
    Body body_;
};

using FastCall = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// The functions of one family (or the methods of a class), in the order they were defined. Definitions add
// themselves while the extension loads; the rows, with their docstrings, are
// built once on first use (a default prints through the interpreter) and kept
// for the process, as the interpreter keeps pointers into them.
class FunctionTable {
public:
    bool add(const char* name, FastCall binding, std::string (*docstring)());

    // The rows, in definition order, without the sentinel row.
    std::span<const PyMethodDef> rows();
    // The same rows ended by the sentinel row, as a class's method table.
    const PyMethodDef* method_table();

private:
    struct Entry {
        const char* name;
        FastCall binding;
        std::string (*docstring)();
    };
    std::vector<Entry> entries_;
    std::vector<std::string> docstrings_;
    std::vector<PyMethodDef> rows_;
};

// A family's rows of a module table, in module order.
using FamilyRows = std::span<const PyMethodDef> (*)();

// The families' rows joined in the order given and ended by the sentinel row:
// a module's function table, which the module keeps for the process.
std::vector<PyMethodDef> joined_rows(std::span<const FamilyRows> families);

// Adds the function table that `table` builds on first use and keeps for the
// process (the interpreter keeps pointers into it) to the module; -1 with
// MemoryError set when it cannot be built.
int add_functions(PyObject* module, const PyMethodDef* (*table)());

}  // namespace kesto::py

// Defines the module function `name` in a family file, which holds its table as
// `FunctionTable family` (declared before the first definition). The arguments
// after the docstring body are the body and the parameters, as for `call`.
#define KESTO_FUNCTION(name, doc, ...)                                                                      \
    const ::kesto::py::Function name##_function{#name, doc, __VA_ARGS__};                                   \
    PyObject* py_##name(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {            \
        return name##_function(args, nargs, kwnames);                                                       \
    }                                                                                                       \
    [[maybe_unused]] const bool name##_registered =                                                         \
        family.add(#name, py_##name, [] { return name##_function.docstring(); })

// Defines the method `name` of a class in its file, which holds the class's
// table as `FunctionTable methods`. `receiver` is "self" or "$self".
#define KESTO_METHOD(name, receiver, doc, ...)                                                              \
    const ::kesto::py::Method name##_method{#name, receiver, doc, __VA_ARGS__};                             \
    PyObject* method_##name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {   \
        return name##_method(self, args, nargs, kwnames);                                                   \
    }                                                                                                       \
    [[maybe_unused]] const bool name##_registered =                                                         \
        methods.add(#name, method_##name, [] { return name##_method.docstring(); })
