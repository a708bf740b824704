#pragma once
// A DiscretizationConfig argument of a product kernel: an instance of
// kesto_accounting.DiscretizationConfig, read back through its pickled form so
// that its fields are validated exactly as the class's constructor does.

#include "base/discretization_config.hpp"
#include "binding/toolkit.hpp"

namespace kesto::py {

template <>
struct From<DiscretizationConfig> {
    static std::optional<DiscretizationConfig> convert(PyObject* object);
};

}  // namespace kesto::py
