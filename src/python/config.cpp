/*
 * Builds the immutable DiscretizationConfig Python type from a PyType_Spec. Construction parses
 * and validates the arguments through config_from_call before any object is allocated, and it
 * stores the resulting record in a ConfigObject. The repr, equality, hash, read-only properties
 * and pickling all read that one record through the shared field lists. Those lists are
 * kRecordOrder, kConstructorOrder and kPropertyOrder, so one field list drives the Python type's
 * behaviour.
 */
#include "python/config.hpp"

#include <array>
#include <string>
#include <utility>

#include "amplification/monte_carlo/sample_count.hpp"
#include "base/format.hpp"
#include "binding/config_fields.hpp"

namespace kesto::py {

namespace {

const DiscretizationConfig& record(PyObject* self) { return config_record(self); }

constexpr const char* class_doc =
    "DiscretizationConfig(discretization=1e-4, log_mass_truncation_bound=..., max_grid_size=10000000, "
    "tail_mass_truncation=1e-15, seed=42, max_conv_grid=32768, mc_resolution=1e-5, "
    "mc_failure_probability=1e-6)\n--\n\n"
    "Discretization configuration for PLD computation.\n"
    "\n"
    "Args:\n"
    "    discretization (float): Grid spacing (default 1e-4). Smaller = tighter.\n"
    "    log_mass_truncation_bound (float): Log tail mass (default -50).\n"
    "    mc_resolution (float): Maximum unresolved MC mass (default 1e-5).\n"
    "    mc_failure_probability (float): Failure probability of the simultaneous\n"
    "        MC confidence band (default 1e-6).\n"
    "\n"
    "Example::\n"
    "\n"
    "    config = dp.DiscretizationConfig(discretization=0.001)\n"
    "    pld = dp.gaussian_pld(1.1, config=config)";

// Validation comes first, so bad arguments raise the constructor's exception before any
// allocation; a failed tp_alloc returns nullptr with its own exception set.
PyObject* config_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    const auto config = config_from_call(RawArgs::from_tuple(args, kwargs));
    if (!config) return nullptr;
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    reinterpret_cast<ConfigObject*>(self)->config = *config;
    return self;
}

// Instances of a heap type hold a reference to their type, so the type is read before freeing and
// released afterwards.
void config_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// The overload follows the member's type: doubles go through format_f64 and integers through
// to_string.
std::string field_text(double value) { return format_f64(value); }
std::string field_text(std::uint64_t value) { return std::to_string(value); }

// This writes name=value pairs in kRecordOrder. The separator is empty for the first field and ",
// " for the rest, so the text reads "DiscretizationConfig(a=…, b=…)" with no trailing comma.
PyObject* config_repr(PyObject* self) {
    const DiscretizationConfig& c = record(self);
    std::string text = "DiscretizationConfig(";
    const char* separator = "";
    const auto append = [&](const auto& field) {
        text += separator;
        text += field.name;
        text += "=";
        text += field_text(c.*field.member);
        separator = ", ";
    };
    with_config_fields<kRecordOrder>([&](const auto&... field) { (append(field), ...); });
    text += ")";
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Only == and != between two configs are answered. Any other operator or operand type returns
// NotImplemented, so Python can try the reflected operation.
PyObject* config_richcompare(PyObject* self, PyObject* other, int op) {
    if (!PyObject_TypeCheck(other, config_type()) || (op != Py_EQ && op != Py_NE)) Py_RETURN_NOTIMPLEMENTED;
    const bool equal = record(self) == record(other);
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

Py_hash_t config_hash(PyObject* self) {
    // CPython treats a hash of -1 as an error signal, so a digest that casts to -1 is reported as
    // -2.
    const auto hash = static_cast<Py_hash_t>(record(self).digest());
    return hash == -1 ? -2 : hash;
}

// One getter is instantiated per member pointer, and each returns that field converted for Python.
template <auto Field>
PyObject* get_field(PyObject* self, void*) {
    return detail::result_to_python(record(self).*Field);
}

// The sample count is computed from the record on every read, not stored, and guarded wraps the
// computation.
PyObject* get_resolved_num_mc_samples(PyObject* self, void*) {
    return guarded([self] { return detail::result_to_python(resolved_num_mc_samples(record(self))); });
}

// A config never changes, so a copy, deep or not, is the object itself.
PyObject* config_copy(PyObject* self, PyObject*) { return Py_NewRef(self); }

// Stores a new reference to `value` at `index` of a fresh tuple; false with the exception set.
template <class T>
bool set_item(PyObject* tuple, Py_ssize_t index, T value) {
    // PyTuple_SET_ITEM steals the new reference. On failure the slot stays empty, and freeing the
    // tuple handles the empty slot.
    PyObject* item = ToPython<T>::convert(value);
    if (item == nullptr) return false;
    PyTuple_SET_ITEM(tuple, index, item);
    return true;
}

// Pickled as a constructor call, which validates the fields again when unpickled.
PyObject* config_reduce(PyObject* self, PyObject*) {
    const DiscretizationConfig& c = record(self);
    PyObject* arguments = PyTuple_New(kConfigFieldCount);
    if (arguments == nullptr) return nullptr;
    Py_ssize_t index = 0;
    const bool filled = with_config_fields<kConstructorOrder>([&](const auto&... field) {
        // The && fold stops at the first failed conversion, so index only advances past the items
        // that were stored.
        return (set_item(arguments, index++, c.*field.member) && ...);
    });
    if (!filled) {
        Py_DECREF(arguments);
        return nullptr;
    }
    // With "O" the type gains a reference, and with "N" the arguments tuple is handed over, so
    // neither needs a separate release here.
    return Py_BuildValue("(ON)", reinterpret_cast<PyObject*>(Py_TYPE(self)), arguments);
}

// __deepcopy__ is METH_O because Python passes it a memo dictionary, which config_copy ignores.
PyMethodDef config_methods[] = {
    {"__reduce__", config_reduce, METH_NOARGS, nullptr},
    {"__copy__", config_copy, METH_NOARGS, nullptr},
    {"__deepcopy__", config_copy, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The fields in the property order, then the computed sample count and the sentinel.
template <std::size_t... I>
std::array<PyGetSetDef, kConfigFieldCount + 2> make_getset(std::index_sequence<I...>) {
    // The pack expands once per index of kPropertyOrder. The null setters make every attribute
    // read-only, and the last row is the sentinel.
    return {{
        {std::get<kPropertyOrder[I]>(kConfigFields).name, get_field<std::get<kPropertyOrder[I]>(kConfigFields).member>,
         nullptr, nullptr, nullptr}...,
        {"resolved_num_mc_samples", get_resolved_num_mc_samples, nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    }};
}

std::array<PyGetSetDef, kConfigFieldCount + 2> config_getset =
    make_getset(std::make_index_sequence<kConfigFieldCount>{});

PyType_Slot config_slots[] = {
    {Py_tp_doc, const_cast<char*>(class_doc)},
    {Py_tp_new, reinterpret_cast<void*>(config_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(config_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(config_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(config_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(config_hash)},
    {Py_tp_getset, config_getset.data()},
    {Py_tp_methods, config_methods},
    {0, nullptr},
};

// IMMUTABLETYPE blocks assignment to class attributes; without Py_TPFLAGS_BASETYPE the class
// cannot be subclassed.
PyType_Spec config_type_description = {
    "kesto_accounting.DiscretizationConfig",
    sizeof(ConfigObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    config_slots,
};

}  // namespace

PyTypeObject* config_type() {
    static PyTypeObject* type = nullptr;
    // The type is built on the first call; if PyType_FromSpec fails, nullptr is returned and the
    // next call tries again.
    if (type == nullptr) type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&config_type_description));
    return type;
}

}  // namespace kesto::py
