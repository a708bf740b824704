#include "native/pld_state.hpp"

#include <span>
#include <string>

#include "pld/state.hpp"

namespace kesto::py {

std::optional<PldState> From<PldState>::convert(PyObject* object) {
    if (!PyBytes_Check(object)) {
        PyErr_Format(PyExc_TypeError, "a Pld state must be bytes, not '%s'", Py_TYPE(object)->tp_name);
        return std::nullopt;
    }
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(object)),
                                              static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
    auto pld = decode_state(bytes);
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

}  // namespace kesto::py
