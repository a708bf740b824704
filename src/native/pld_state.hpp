#pragma once
// PLDs cross into and out of the product's kernels as their state bytes (the
// versioned, checksummed form a Pld pickles to), so that what a kernel builds
// reaches users as an ordinary kesto_accounting.Pld.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pld/distribution.hpp"
#include "binding/toolkit.hpp"

namespace kesto::py {

// The bytes of a Pld state argument, borrowed from the bytes object; nullopt
// with TypeError set for anything else.
std::optional<std::span<const std::uint8_t>> state_bytes(PyObject* object);

struct PldState {
    PrivacyLossDistribution pld;
};

// bytes, refused as decode_state refuses it when damaged or foreign.
template <>
struct From<PldState> {
    static std::optional<PldState> convert(PyObject* object);
};

template <>
struct ToPython<PldState> {
    static PyObject* convert(const PldState& state);
};

// list[bytes], each item as From<PldState> reads it.
template <>
struct From<std::vector<PldState>> {
    static std::optional<std::vector<PldState>> convert(PyObject* object);
};

// list[bytes].
template <>
struct ToPython<std::vector<PldState>> {
    static PyObject* convert(const std::vector<PldState>& states);
};

// A kernel's PLD, or its failure, as the state that leaves the module.
inline Result<PldState> as_state(Result<PrivacyLossDistribution> pld) {
    if (!pld) return fail(std::move(pld.error()));
    return PldState{std::move(*pld)};
}

}  // namespace kesto::py
