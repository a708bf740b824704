#pragma once
// Float64 arrays crossing the boundary as raw bytes: exact, and about a third
// of the size of a pickled list of floats. An argument borrows the buffer of a
// bytes-like object (bytes, bytearray, array('d'), a float64 numpy array) for
// the call; a result leaves as bytes, eight little-endian bytes per value.

#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "binding/toolkit.hpp"

namespace kesto::py {

// A C-contiguous buffer of float64 values, writable when `Writable`, held
// while any copy lives (copies share it; the binding's calls hold the
// interpreter when they drop their arguments).
template <bool Writable>
class FloatBuffer {
public:
    using Value = std::conditional_t<Writable, double, const double>;

    // The buffer of `object`, or nullopt with a TypeError or ValueError set.
    static std::optional<FloatBuffer> of(PyObject* object);

    std::span<Value> values() const {
        if (!view_) return {};
        return {static_cast<Value*>(view_->buf), static_cast<std::size_t>(view_->len) / sizeof(double)};
    }

private:
    std::shared_ptr<Py_buffer> view_;
};

template <bool Writable>
struct From<FloatBuffer<Writable>> {
    static std::optional<FloatBuffer<Writable>> convert(PyObject* object) { return FloatBuffer<Writable>::of(object); }
};

// Values returned as bytes.
struct FloatBytes {
    std::vector<double> values;
};

template <>
struct ToPython<FloatBytes> {
    static PyObject* convert(const FloatBytes& bytes);
};

// The interpreter released for the scope: for kernels that touch no Python
// object, so that other threads (a worker's or a client's event loop) keep running.
class WithoutInterpreter {
public:
    WithoutInterpreter() : saved_(PyEval_SaveThread()) {}
    ~WithoutInterpreter() { PyEval_RestoreThread(saved_); }
    WithoutInterpreter(const WithoutInterpreter&) = delete;
    WithoutInterpreter& operator=(const WithoutInterpreter&) = delete;

private:
    PyThreadState* saved_;
};

}  // namespace kesto::py
