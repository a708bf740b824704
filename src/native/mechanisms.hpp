#pragma once
// The PLDs of the mechanisms the accountant's events name beyond the Gaussian:
// Laplace, discrete Laplace, randomized response and a mixture of Gaussians.

#include <span>

#include "binding/toolkit.hpp"

namespace kesto::py {

std::span<const PyMethodDef> mechanism_functions();

}  // namespace kesto::py
