#pragma once
// Python functions of the matrix-factorization family: sensitivities, Gram
// matrices and the MF Gaussian PLD.

#include <span>

#include "binding/toolkit.hpp"

namespace kesto::py {

// The family's rows of the module table, in module order.
std::span<const PyMethodDef> matrix_factorization_functions();

}  // namespace kesto::py
