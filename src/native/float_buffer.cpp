#include "native/float_buffer.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace kesto::py {

namespace {

// Bytes-like ("B", "b", "c" or no format) or typed as native doubles ("d", "@d", "<d" on this little-endian host).
bool float64_format(const Py_buffer& view) {
    const char* format = view.format == nullptr ? "B" : view.format;
    if (view.itemsize == 1) return std::strcmp(format, "B") == 0 || std::strcmp(format, "b") == 0 ||
                                   std::strcmp(format, "c") == 0;
    static_assert(std::endian::native == std::endian::little);
    return view.itemsize == 8 &&
           (std::strcmp(format, "d") == 0 || std::strcmp(format, "@d") == 0 || std::strcmp(format, "<d") == 0 ||
            std::strcmp(format, "=d") == 0);
}

}  // namespace

template <bool Writable>
std::optional<FloatBuffer<Writable>> FloatBuffer<Writable>::of(PyObject* object) {
    const int flags = PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | (Writable ? PyBUF_WRITABLE : 0);
    auto* acquired = new Py_buffer{};
    if (PyObject_GetBuffer(object, acquired, flags) != 0) {
        delete acquired;
        // A read-only object offered where the kernel writes: the caller's type is wrong, not its buffer.
        if (Writable && PyErr_ExceptionMatches(PyExc_BufferError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "a float64 buffer written in place must be writable (a bytearray), not %s",
                         Py_TYPE(object)->tp_name);
        }
        return std::nullopt;
    }
    // From here on the buffer is released with the last copy of `view`.
    const std::shared_ptr<Py_buffer> view(acquired, [](Py_buffer* held) {
        PyBuffer_Release(held);
        delete held;
    });
    if (!float64_format(*view)) {
        PyErr_Format(PyExc_ValueError, "a float64 buffer must hold float64 values or raw bytes, not format '%s'",
                     view->format == nullptr ? "B" : view->format);
    } else if (view->len % static_cast<Py_ssize_t>(sizeof(double)) != 0) {
        PyErr_Format(PyExc_ValueError, "a float64 buffer must be a multiple of 8 bytes long, got %zd bytes",
                     view->len);
    } else if (reinterpret_cast<std::uintptr_t>(view->buf) % alignof(double) != 0) {
        PyErr_SetString(PyExc_ValueError, "a float64 buffer must be aligned to 8 bytes");
    } else {
        FloatBuffer buffer;
        buffer.view_ = view;
        return buffer;
    }
    return std::nullopt;
}

template class FloatBuffer<false>;
template class FloatBuffer<true>;

PyObject* ToPython<FloatBytes>::convert(const FloatBytes& bytes) {
    static_assert(std::endian::native == std::endian::little);
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.values.data()),
                                     static_cast<Py_ssize_t>(bytes.values.size() * sizeof(double)));
}

}  // namespace kesto::py
