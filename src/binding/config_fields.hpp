#pragma once
// The fields of a DiscretizationConfig as Python sees them, listed once: the
// class's constructor, repr, pickling and properties, and every module that
// receives a config from Python, are built from this table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>

#include "base/discretization_config.hpp"
#include "binding/toolkit.hpp"

namespace kesto::py {

// One field: its Python name and the record member that holds it.
template <class T>
struct ConfigField {
    using Type = T;
    const char* name;
    T DiscretizationConfig::*member;
};

// In the record's order, which is also the repr's.
inline constexpr std::tuple kConfigFields{
    ConfigField<double>{"discretization", &DiscretizationConfig::discretization},
    ConfigField<double>{"log_mass_truncation_bound", &DiscretizationConfig::log_mass_truncation_bound},
    ConfigField<std::uint64_t>{"max_grid_size", &DiscretizationConfig::max_grid_size},
    ConfigField<double>{"tail_mass_truncation", &DiscretizationConfig::tail_mass_truncation},
    ConfigField<std::uint64_t>{"max_conv_grid", &DiscretizationConfig::max_conv_grid},
    ConfigField<std::uint64_t>{"seed", &DiscretizationConfig::seed},
    ConfigField<double>{"mc_resolution", &DiscretizationConfig::mc_resolution},
    ConfigField<double>{"mc_failure_probability", &DiscretizationConfig::mc_failure_probability},
};

inline constexpr std::size_t kConfigFieldCount = std::tuple_size_v<decltype(kConfigFields)>;
using ConfigFieldOrder = std::array<std::size_t, kConfigFieldCount>;

// The constructor (and pickling) takes `seed` before `max_conv_grid`; the
// properties list `max_conv_grid` right after `max_grid_size`.
inline constexpr ConfigFieldOrder kRecordOrder{0, 1, 2, 3, 4, 5, 6, 7};
inline constexpr ConfigFieldOrder kConstructorOrder{0, 1, 2, 3, 5, 4, 6, 7};
inline constexpr ConfigFieldOrder kPropertyOrder{0, 1, 2, 4, 3, 5, 6, 7};

// visit(field...) with the fields in the given order.
template <const ConfigFieldOrder& Order, class Visit>
decltype(auto) with_config_fields(Visit&& visit) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
        return visit(std::get<Order[I]>(kConfigFields)...);
    }(std::make_index_sequence<kConfigFieldCount>{});
}

// The validated config that a constructor call with these arguments describes;
// nullopt with the constructor's exception set.
std::optional<DiscretizationConfig> config_from_call(const RawArgs& args);

}  // namespace kesto::py
