/*
 * Turns a DiscretizationConfig constructor call into a validated record. The call helper parses
 * the arguments, filling any omitted one from a default-constructed config. The lambda then
 * validates them and leaves the result in `built`, while its Python return value only signals
 * success or a raised exception.
 */
#include "python/config_fields.hpp"

namespace kesto::py {

std::optional<DiscretizationConfig> config_from_call(const RawArgs& args) {
    // A default-constructed record supplies every Param default, so defaults stay the same as the
    // C++ ones.
    const DiscretizationConfig defaults;
    std::optional<DiscretizationConfig> built;
    PyObject* done = call(
        "DiscretizationConfig", args,
        [&built](double discretization, double log_mass_truncation_bound, std::uint64_t max_grid_size,
                 double tail_mass_truncation, std::uint64_t seed, std::uint64_t max_conv_grid, double mc_resolution,
                 double mc_failure_probability) -> PyObject* {
            // This is checked here because DiscretizationConfig::create does not take
            // max_conv_grid, which is set afterwards on the validated record.
            if (max_conv_grid == 0) {
                PyErr_SetString(PyExc_ValueError, "max_conv_grid must be > 0");
                return nullptr;
            }
            auto config = DiscretizationConfig::create(discretization, log_mass_truncation_bound, max_grid_size,
                                                       tail_mass_truncation, seed, mc_resolution,
                                                       mc_failure_probability);
            if (!config) {
                raise(config.error());
                return nullptr;
            }
            // The lambda cannot return the config through Python, so the config is passed out by
            // capture and the lambda returns None.
            built = config->with_max_conv_grid(max_conv_grid);
            Py_RETURN_NONE;
        },
        Param<double>{"discretization", defaults.discretization},
        Param<double>{"log_mass_truncation_bound", defaults.log_mass_truncation_bound},
        Param<std::uint64_t>{"max_grid_size", defaults.max_grid_size},
        Param<double>{"tail_mass_truncation", defaults.tail_mass_truncation},
        Param<std::uint64_t>{"seed", defaults.seed}, Param<std::uint64_t>{"max_conv_grid", defaults.max_conv_grid},
        Param<double>{"mc_resolution", defaults.mc_resolution},
        Param<double>{"mc_failure_probability", defaults.mc_failure_probability});
    // nullptr means the argument parsing or the lambda set an exception, so nothing was built.
    if (done == nullptr) return std::nullopt;
    // The None returned by the lambda carries no data, so its reference is released.
    Py_DECREF(done);
    return built;
}

}  // namespace kesto::py
