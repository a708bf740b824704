#pragma once
// The Monte Carlo accountants cut into what can run anywhere (the losses of a
// range of shards) and what runs where the call is made (the merge of each
// direction's losses into the PLD), for kesto.distributed.

#include <span>

#include "binding/toolkit.hpp"

namespace kesto::py {

std::span<const PyMethodDef> monte_carlo_functions();

}  // namespace kesto::py
