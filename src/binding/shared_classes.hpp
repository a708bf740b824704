#pragma once
// The two classes of kesto_accounting, Pld and DiscretizationConfig, as both
// extension modules see them. kesto_accounting creates the classes and
// publishes them; kesto._native imports them, after checking that it was built
// for the same object layout, and then reads and makes Pld and
// DiscretizationConfig objects directly, with no round trip through bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "base/discretization_config.hpp"
#include "binding/toolkit.hpp"
#include "mechanisms/basic.hpp"
#include "pld/distribution.hpp"

namespace kesto::py {

// A Pld made by gaussian_pld starts as a plan and builds its PLD on first read:
// poisson_pld, its most common reader, needs only the plan (see GaussianPlan).
struct PldObject {
    PyObject_HEAD
    std::optional<GaussianPlan> pending;
    PrivacyLossDistribution pld;
};

struct ConfigObject {
    PyObject_HEAD
    DiscretizationConfig config;
};

// Raised with every change of the two layouts above (or of the types they hold):
// a kesto._native built for another layout refuses to import.
inline constexpr std::uint32_t kClassLayoutVersion = 1;

// kesto_accounting: these are the classes this module's conversions make and
// accept; they are also published, as a capsule in the Pld class, for kesto._native.
// -1 with an exception set on failure.
int publish_classes(PyTypeObject* pld, PyTypeObject* config);

// kesto._native: the classes of kesto_accounting, imported and checked against
// the layout this module was built for; -1 with ImportError set on a mismatch.
int import_classes();

// The object's PLD, built now if it is still a plan. The plan's checks ran when
// the object was made, so only a stop request can fail the build; its PldError
// is thrown, and raised by `guarded` around every entry point.
const PrivacyLossDistribution& distribution(PyObject* pld);

bool is_pld(PyObject* object);

// A new Pld object owning the distribution.
template <>
struct ToPython<PrivacyLossDistribution> {
    static PyObject* convert(PrivacyLossDistribution value);
};

// A Pld object still holding a Gaussian plan, built on first read.
template <>
struct ToPython<GaussianPlan> {
    static PyObject* convert(GaussianPlan plan);
};

// A Pld argument, borrowed from its Python object for the duration of the call.
using PldRef = const PrivacyLossDistribution*;

template <>
struct From<PldRef> {
    static std::optional<PldRef> convert(PyObject* object);
};

// A Pld argument copied out of its object: for an item of a list, which the
// call does not hold.
template <>
struct From<PrivacyLossDistribution> {
    static std::optional<PrivacyLossDistribution> convert(PyObject* object);
};
template <>
struct ItemNoun<PrivacyLossDistribution> {
    static constexpr const char* plural = "Plds";
};

// A Pld argument as it stands, for readers that can use a Gaussian plan
// without the PLD built from it (poisson_pld); borrowed like PldRef.
using PldOrPlan = std::variant<const GaussianPlan*, const PrivacyLossDistribution*>;

template <>
struct From<PldOrPlan> {
    static std::optional<PldOrPlan> convert(PyObject* object);
};

// The record of a DiscretizationConfig object.
const DiscretizationConfig& config_record(PyObject* config);

template <>
struct From<DiscretizationConfig> {
    static std::optional<DiscretizationConfig> convert(PyObject* object);
};

}  // namespace kesto::py
