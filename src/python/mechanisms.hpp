#pragma once
// Python functions of the four basic mechanisms.

#include <span>

#include "binding/toolkit.hpp"

namespace kesto::py {

// The family's rows of the module table, in module order.
std::span<const PyMethodDef> mechanism_functions();

}  // namespace kesto::py
