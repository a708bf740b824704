/*
 * Builds a validated DiscretizationConfig from Python constructor arguments. It hands each table
 * field, with its default, to call as a parameter, and captures the config built inside the body.
 */
#include "binding/config_fields.hpp"

#include <type_traits>

namespace kesto::py {

std::optional<DiscretizationConfig> config_from_call(const RawArgs& args) {
    const DiscretizationConfig defaults;
    std::optional<DiscretizationConfig> built;
    const auto body = [&built](auto... values) -> PyObject* {
        DiscretizationConfig given;
        with_config_fields<kConstructorOrder>([&](const auto&... field) { ((given.*field.member = values), ...); });
        // This is checked by hand because create does not take max_conv_grid; the value is applied
        // afterwards through with_max_conv_grid.
        if (given.max_conv_grid == 0) {
            PyErr_SetString(PyExc_ValueError, "max_conv_grid must be > 0");
            return nullptr;
        }
        auto config = DiscretizationConfig::create(given.discretization, given.log_mass_truncation_bound,
                                                   given.max_grid_size, given.tail_mass_truncation, given.seed,
                                                   given.mc_resolution, given.mc_failure_probability);
        if (!config) {
            raise(config.error());
            return nullptr;
        }
        built = config->with_max_conv_grid(given.max_conv_grid);
        Py_RETURN_NONE;
    };
    PyObject* done = with_config_fields<kConstructorOrder>([&](const auto&... field) {
        return call("DiscretizationConfig", args, body,
                    Param<typename std::remove_cvref_t<decltype(field)>::Type>{field.name, defaults.*field.member}...);
    });
    // A null result means that argument parsing or the body set the exception. Otherwise the None
    // from Py_RETURN_NONE is released and the captured config returned.
    if (done == nullptr) return std::nullopt;
    Py_DECREF(done);
    return built;
}

}  // namespace kesto::py
