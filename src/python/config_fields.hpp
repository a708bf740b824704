#pragma once
// The fields of a DiscretizationConfig as its constructor takes them, shared by
// the class and by every module that receives a config from Python.

#include <optional>

#include "discretization/config.hpp"
#include "python/toolkit.hpp"

namespace kesto::py {

// The validated config that a constructor call with these arguments describes;
// nullopt with the constructor's exception set.
std::optional<DiscretizationConfig> config_from_call(const RawArgs& args);

}  // namespace kesto::py
