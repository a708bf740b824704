#pragma once
// Python functions of the sampling amplifications.

#include "python/toolkit.hpp"

namespace kesto::py {

KESTO_DECLARE_FUNCTION(poisson_pld);
KESTO_DECLARE_FUNCTION(truncated_poisson_gaussian_pld);
KESTO_DECLARE_FUNCTION(parallel_poisson_gaussian_pld);
KESTO_DECLARE_FUNCTION(bnb_mc_pld);

}  // namespace kesto::py
