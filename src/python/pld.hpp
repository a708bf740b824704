#pragma once
// The Python class Pld: an immutable wrapper of one PrivacyLossDistribution.
// Its objects and their conversions are in binding/shared_classes.hpp.

#include "binding/shared_classes.hpp"

namespace kesto::py {

// The class object, created on first use and kept for the process.
PyTypeObject* pld_type();

}  // namespace kesto::py
