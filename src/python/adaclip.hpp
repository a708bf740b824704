#pragma once
// Python function of adaptive clipping.

#include <span>

#include "binding/toolkit.hpp"

namespace kesto::py {

// The family's rows of the module table, in module order.
std::span<const PyMethodDef> adaclip_functions();

}  // namespace kesto::py
