#pragma once
// Python function of adaptive clipping.

#include "python/toolkit.hpp"

namespace kesto::py {

KESTO_DECLARE_FUNCTION(adaclip_sensitivity);

}  // namespace kesto::py
