#pragma once
// Python functions of the analytic sampling amplifications.

#include <span>

#include "binding/toolkit.hpp"

namespace kesto::py {

// The family's rows of the module table, in module order.
std::span<const PyMethodDef> amplification_functions();

}  // namespace kesto::py
