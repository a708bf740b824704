#pragma once
// Facts about a PLD's loss grid that its Python class does not show: the grid
// step it was really built on, after any coarsening to the grid-size limit.

#include <span>

#include "binding/toolkit.hpp"

namespace kesto::py {

std::span<const PyMethodDef> pld_grid_functions();

}  // namespace kesto::py
