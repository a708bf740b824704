/*
 * Shares the Pld and DiscretizationConfig classes between two extension modules through a capsule
 * stored in the Pld class's dictionary. publish_classes fills the file's record with both classes
 * and stores a capsule pointing at it. import_classes reads that capsule, checks the layout
 * version and both object sizes, and copies the record. Every type check and every new Pld object
 * uses the classes in that record, so one of the two calls must succeed before any conversion
 * runs. A Pld object holds a pending Gaussian plan or a built distribution, and distribution
 * builds the latter on first read.
 */
#include "binding/shared_classes.hpp"

#include <new>
#include <utility>

namespace kesto::py {

namespace {

// What the capsule holds: the layout the publishing module was built for, and its
// classes. The version stays the first field, so that any other layout reads it.
struct PublishedClasses {
    std::uint32_t layout_version;
    std::size_t pld_size;
    std::size_t config_size;
    PyTypeObject* pld;
    PyTypeObject* config;
};

// The capsule sits in the Pld class under this name, where PyCapsule_Import finds it.
constexpr const char* kCapsuleAttribute = "__kesto_layout__";
// PyCapsule_Import resolves this dotted path (module, class, attribute) and also requires the
// capsule to carry the same name, so both constants must agree.
constexpr const char* kCapsuleName = "kesto_accounting.Pld.__kesto_layout__";

// The classes this module's conversions use, set once at module execution and kept for the process.
PublishedClasses classes{kClassLayoutVersion, sizeof(PldObject), sizeof(ConfigObject), nullptr, nullptr};

PldObject* pld_object(PyObject* object) { return reinterpret_cast<PldObject*>(object); }

PyObject* new_pld_object(std::optional<GaussianPlan> pending, PrivacyLossDistribution pld) {
    PyTypeObject* type = classes.pld;
    // A failed allocation returns nullptr with the interpreter's exception already set.
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    // The interpreter's zeroed memory becomes the object's fields.
    auto* object = pld_object(self);
    // When a plan is given, pld holds an empty placeholder until distribution replaces it.
    new (&object->pending) std::optional<GaussianPlan>(std::move(pending));
    new (&object->pld) PrivacyLossDistribution(std::move(pld));
    return self;
}

void refuse_type(PyObject* object, const char* class_name) {
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'", Py_TYPE(object)->tp_name, class_name);
}

bool is_config(PyObject* object) { return PyObject_TypeCheck(object, classes.config) != 0; }

}  // namespace

int publish_classes(PyTypeObject* pld, PyTypeObject* config) {
    classes.pld = pld;
    classes.config = config;
    // No destructor is given, so the capsule does not own the record it points to.
    PyObject* capsule = PyCapsule_New(&classes, kCapsuleName, nullptr);
    if (capsule == nullptr) return -1;
    // The class is immutable to users; its dictionary is filled here, before anyone sees it.
    const int stored = PyDict_SetItemString(pld->tp_dict, kCapsuleAttribute, capsule);
    // The dictionary holds its own reference after a successful store, so the local one is dropped
    // either way.
    Py_DECREF(capsule);
    if (stored < 0) return -1;
    // The dictionary was written directly, so the type's attribute cache has to be invalidated.
    PyType_Modified(pld);
    return 0;
}

int import_classes() {
    const auto* published = static_cast<const PublishedClasses*>(PyCapsule_Import(kCapsuleName, 0));
    if (published == nullptr) {
        // A kesto_accounting that cannot be imported says why itself.
        if (PyErr_ExceptionMatches(PyExc_ImportError)) return -1;
        PyErr_Clear();
        PyErr_SetString(PyExc_ImportError,
                        "kesto._native needs a kesto_accounting that publishes its class layout; "
                        "install kesto_accounting and kesto from the same build");
        return -1;
    }
    // The sizes are compared as well as the version, so a layout change that resizes either object
    // is caught even if the version was not raised.
    if (published->layout_version != kClassLayoutVersion || published->pld_size != sizeof(PldObject) ||
        published->config_size != sizeof(ConfigObject)) {
        PyErr_Format(PyExc_ImportError,
                     "kesto._native was built for class layout version %u (Pld %zu bytes, DiscretizationConfig "
                     "%zu bytes), but kesto_accounting has version %u (%zu and %zu bytes); install "
                     "kesto_accounting and kesto from the same build",
                     kClassLayoutVersion, sizeof(PldObject), sizeof(ConfigObject), published->layout_version,
                     published->pld_size, published->config_size);
        return -1;
    }
    classes = *published;
    return 0;
}

const PrivacyLossDistribution& distribution(PyObject* pld) {
    PldObject* object = pld_object(pld);
    // The plan is dropped only after a successful build, so later reads return pld directly. A
    // failed build leaves the plan in place.
    if (object->pending) {
        auto built = build_gaussian_pld(*object->pending);
        if (!built) throw std::move(built.error());
        object->pld = std::move(*built);
        object->pending.reset();
    }
    return object->pld;
}

bool is_pld(PyObject* object) { return PyObject_TypeCheck(object, classes.pld) != 0; }

PyObject* ToPython<PrivacyLossDistribution>::convert(PrivacyLossDistribution value) {
    return new_pld_object(std::nullopt, std::move(value));
}

PyObject* ToPython<GaussianPlan>::convert(GaussianPlan plan) { return new_pld_object(std::move(plan), {}); }

std::optional<PldRef> From<PldRef>::convert(PyObject* object) {
    if (!is_pld(object)) {
        refuse_type(object, "Pld");
        return std::nullopt;
    }
    // The pointer lives inside the object, so it stays valid only while that object does.
    return &distribution(object);
}

std::optional<PrivacyLossDistribution> From<PrivacyLossDistribution>::convert(PyObject* object) {
    const auto pld = From<PldRef>::convert(object);
    if (!pld) return std::nullopt;
    // The distribution is copied, and it is built first if it is still a plan.
    return **pld;
}

std::optional<PldOrPlan> From<PldOrPlan>::convert(PyObject* object) {
    if (!is_pld(object)) {
        refuse_type(object, "Pld");
        return std::nullopt;
    }
    const PldObject* pld = pld_object(object);
    // A pending plan is handed out as it is, so this reader never triggers the build.
    if (pld->pending) return PldOrPlan{&*pld->pending};
    return PldOrPlan{&pld->pld};
}

const DiscretizationConfig& config_record(PyObject* config) {
    // There is no type check here, so callers must confirm is_config first.
    return reinterpret_cast<ConfigObject*>(config)->config;
}

std::optional<DiscretizationConfig> From<DiscretizationConfig>::convert(PyObject* object) {
    if (!is_config(object)) {
        refuse_type(object, "DiscretizationConfig");
        return std::nullopt;
    }
    return config_record(object);
}

}  // namespace kesto::py
