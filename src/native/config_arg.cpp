#include "native/config_arg.hpp"

#include "binding/config_fields.hpp"

namespace kesto::py {

namespace {

// The class object of kesto_accounting, looked up on each call: a reference kept
// across calls would outlive a reloaded module.
PyObject* config_class() {
    PyObject* module = PyImport_ImportModule("kesto_accounting");
    if (module == nullptr) return nullptr;
    PyObject* type = PyObject_GetAttrString(module, "DiscretizationConfig");
    Py_DECREF(module);
    return type;
}

}  // namespace

std::optional<DiscretizationConfig> From<DiscretizationConfig>::convert(PyObject* object) {
    PyObject* type = config_class();
    if (type == nullptr) return std::nullopt;
    const int is_config = PyObject_IsInstance(object, type);
    Py_DECREF(type);
    if (is_config < 0) return std::nullopt;
    if (is_config == 0) {
        PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'DiscretizationConfig'",
                     Py_TYPE(object)->tp_name);
        return std::nullopt;
    }
    // (class, fields): the constructor's own arguments, in its order.
    PyObject* reduced = PyObject_CallMethod(object, "__reduce__", nullptr);
    if (reduced == nullptr) return std::nullopt;
    std::optional<DiscretizationConfig> config;
    if (PyTuple_Check(reduced) && PyTuple_GET_SIZE(reduced) == 2 && PyTuple_Check(PyTuple_GET_ITEM(reduced, 1))) {
        config = config_from_call(RawArgs::from_tuple(PyTuple_GET_ITEM(reduced, 1), nullptr));
    } else {
        PyErr_SetString(PyExc_TypeError, "DiscretizationConfig.__reduce__ returned an unexpected value");
    }
    Py_DECREF(reduced);
    return config;
}

}  // namespace kesto::py
