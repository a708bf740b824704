#pragma once
// Composition of many PLDs at once, on the pool.

#include <span>

#include "binding/toolkit.hpp"

namespace kesto::py {

std::span<const PyMethodDef> composition_functions();

}  // namespace kesto::py
