#pragma once
// The Python class Pld: an immutable wrapper of one PrivacyLossDistribution.

#include "pld/mod.hpp"
#include "python/toolkit.hpp"

namespace kesto::py {

// The class object, created on first use and kept for the process.
PyTypeObject* pld_type();

// A new Pld object owning the distribution.
template <>
struct ToPython<PrivacyLossDistribution> {
    static PyObject* convert(PrivacyLossDistribution value);
};

// A Pld argument, borrowed from its Python object for the duration of the call.
using PldRef = const PrivacyLossDistribution*;

template <>
struct From<PldRef> {
    static std::optional<PldRef> convert(PyObject* object);
};

}  // namespace kesto::py
