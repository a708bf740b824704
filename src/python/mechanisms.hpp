#pragma once
// Python functions of the four basic mechanisms.

#include "python/toolkit.hpp"

namespace kesto::py {

KESTO_DECLARE_FUNCTION(gaussian_pld);
KESTO_DECLARE_FUNCTION(eps_delta_pld);
KESTO_DECLARE_FUNCTION(identity_pld);
KESTO_DECLARE_FUNCTION(non_private_pld);

}  // namespace kesto::py
