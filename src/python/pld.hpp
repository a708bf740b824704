#pragma once
// The Python class Pld: an immutable wrapper of one PrivacyLossDistribution.

#include <variant>

#include "mechanisms/basic.hpp"
#include "pld/distribution.hpp"
#include "binding/toolkit.hpp"

namespace kesto::py {

// The class object, created on first use and kept for the process.
PyTypeObject* pld_type();

// A new Pld object owning the distribution.
template <>
struct ToPython<PrivacyLossDistribution> {
    static PyObject* convert(PrivacyLossDistribution value);
};

// A Pld object still holding a Gaussian plan, built on first read.
template <>
struct ToPython<GaussianPlan> {
    static PyObject* convert(GaussianPlan plan);
};

// A Pld argument, borrowed from its Python object for the duration of the call.
using PldRef = const PrivacyLossDistribution*;

template <>
struct From<PldRef> {
    static std::optional<PldRef> convert(PyObject* object);
};

// A Pld argument as it stands, for readers that can use a Gaussian plan
// without the PLD built from it (poisson_pld); borrowed like PldRef.
using PldOrPlan = std::variant<const GaussianPlan*, const PrivacyLossDistribution*>;

template <>
struct From<PldOrPlan> {
    static std::optional<PldOrPlan> convert(PyObject* object);
};

}  // namespace kesto::py
