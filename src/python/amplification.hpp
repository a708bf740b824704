#pragma once
// Python functions of the analytic sampling amplifications.

#include "python/toolkit.hpp"

namespace kesto::py {

KESTO_DECLARE_FUNCTION(poisson_pld);
KESTO_DECLARE_FUNCTION(truncated_poisson_gaussian_pld);
KESTO_DECLARE_FUNCTION(parallel_poisson_gaussian_pld);
KESTO_DECLARE_FUNCTION(random_allocation_gaussian_pld);

}  // namespace kesto::py
