/*
 * Converts Pld states between Python bytes and PrivacyLossDistribution: single values go through
 * decode_state and encode_state, and lists go item by item through those single converters. Every
 * failure leaves a Python exception set and returns nullopt or nullptr, so callers need only check
 * the result and pass it on.
 */
#include "native/pld_state.hpp"

#include <span>
#include <string>

#include "pld/state.hpp"

namespace kesto::py {

// The span points into the bytes object's own buffer without copying, so it stays valid only while
// the caller holds that object.
std::optional<std::span<const std::uint8_t>> state_bytes(PyObject* object) {
    if (!PyBytes_Check(object)) {
        PyErr_Format(PyExc_TypeError, "a Pld state must be bytes, not '%s'", Py_TYPE(object)->tp_name);
        return std::nullopt;
    }
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(object)),
                                         static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
}

std::optional<PldState> From<PldState>::convert(PyObject* object) {
    const auto bytes = state_bytes(object);
    if (!bytes) return std::nullopt;
    auto pld = decode_state(*bytes);
    // A damaged or foreign state becomes a Python exception through raise, not a C++ failure.
    if (!pld) {
        raise(pld.error());
        return std::nullopt;
    }
    return PldState{std::move(*pld)};
}

PyObject* ToPython<PldState>::convert(const PldState& state) {
    const std::string bytes = encode_state(state.pld);
    return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
}

std::optional<std::vector<PldState>> From<std::vector<PldState>>::convert(PyObject* object) {
    if (!PyList_Check(object) && !PyTuple_Check(object)) {
        PyErr_Format(PyExc_TypeError, "'%s' object is not a list of Pld states", Py_TYPE(object)->tp_name);
        return std::nullopt;
    }
    // A snapshot: bytes items run no Python code, but the list may be shared.
    PyObject* items = PySequence_Tuple(object);
    if (items == nullptr) return std::nullopt;
    std::vector<PldState> states;
    const Py_ssize_t size = PyTuple_GET_SIZE(items);
    states.reserve(static_cast<std::size_t>(size));
    // The first item that fails stops the loop; the states decoded so far are dropped, and the
    // snapshot is released on that path too.
    for (Py_ssize_t i = 0; i < size; ++i) {
        auto state = From<PldState>::convert(PyTuple_GET_ITEM(items, i));
        if (!state) {
            Py_DECREF(items);
            return std::nullopt;
        }
        states.push_back(std::move(*state));
    }
    Py_DECREF(items);
    return states;
}

PyObject* ToPython<std::vector<PldState>>::convert(const std::vector<PldState>& states) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(states.size()));
    if (list == nullptr) return nullptr;
    for (std::size_t i = 0; i < states.size(); ++i) {
        PyObject* item = ToPython<PldState>::convert(states[i]);
        if (item == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        // PyList_SET_ITEM takes over the item's reference; on a later failure, the decref of the
        // list releases the items already placed and skips the empty slots.
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

}  // namespace kesto::py
