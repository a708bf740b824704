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

#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "python/toolkit.hpp"

namespace kesto::py {

// One function's name, docstring body, parameters and body (see `call`).
template <class Body, class... Ts>
class Function {
public:
    Function(const char* name, const char* doc, Body body, Param<Ts>... params)
        : name_(name), doc_(doc), body_(std::move(body)), params_(std::move(params)...) {}

    PyObject* operator()(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) const {
        return std::apply(
            [&](const Param<Ts>&... params) { return call(name_, {args, nargs, kwnames}, body_, params...); },
            params_);
    }

    // "name(a, b=1)\n--\n\n" followed by the docstring body.
    std::string docstring() const {
        std::string text = std::string(name_) + "(";
        std::apply(
            [&](const Param<Ts>&... params) {
                const char* separator = "";
                ((text += separator, text += params.signature_text(), separator = ", "), ...);
            },
            params_);
        return text + ")\n--\n\n" + doc_;
    }

private:
    const char* name_;
    const char* doc_;
    Body body_;
    std::tuple<Param<Ts>...> params_;
};

using FastCall = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// The functions of one family, in the order they were defined. Definitions add
// themselves while the extension loads; the rows, with their docstrings, are
// built once on first use (a default prints through the interpreter) and kept
// for the process, as the interpreter keeps pointers into them.
class FunctionTable {
public:
    bool add(const char* name, FastCall binding, std::string (*docstring)());

    // The method rows, in definition order (without a sentinel row).
    std::span<const PyMethodDef> rows();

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
