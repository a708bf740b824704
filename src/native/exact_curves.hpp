#pragma once
// PLDs discretized once from the closed-form hockey-stick curves the core evaluates.

#include <span>

#include "binding/toolkit.hpp"

namespace kesto::py {

std::span<const PyMethodDef> exact_curve_functions();

}  // namespace kesto::py
