#pragma once
// The Python class DiscretizationConfig: an immutable wrapper of one record.
// Its objects and their conversion are in binding/shared_classes.hpp.

#include "binding/shared_classes.hpp"

namespace kesto::py {

// The class object, created on first use and kept for the process.
PyTypeObject* config_type();

}  // namespace kesto::py
