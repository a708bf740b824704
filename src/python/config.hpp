#pragma once
// The Python class DiscretizationConfig: an immutable wrapper of one record.

#include "base/discretization_config.hpp"
#include "binding/toolkit.hpp"

namespace kesto::py {

// The class object, created on first use and kept for the process.
PyTypeObject* config_type();

template <>
struct From<DiscretizationConfig> {
    static std::optional<DiscretizationConfig> convert(PyObject* object);
};

}  // namespace kesto::py
