/*
 * Turns each PldError kind into its user-facing text by visiting the variant with one overload per
 * alternative, and sorts the kinds into those the host reports as runtime errors. Both methods
 * only read the stored kind.
 */
#include "base/error.hpp"

#include "base/format.hpp"

namespace kesto {

namespace {

struct MessageOf {
    std::string operator()(const PldError::DiscretizationMismatch& e) const {
        // format_f64 prints the shortest digits that read back to each double, so two intervals
        // that differ only in late digits still print differently.
        return "Discretization intervals differ: " + format_f64(e.left) + " != " + format_f64(e.right);
    }
    std::string operator()(const PldError::InvalidParameter& e) const { return "Invalid parameter: " + e.detail; }
    std::string operator()(const PldError::NumericalError& e) const { return "Numerical error: " + e.detail; }
    std::string operator()(const PldError::ConvolutionTooLarge& e) const {
        return "Exact self-composition requires an FFT buffer of " + std::to_string(e.required) +
               " elements, exceeding the " + std::to_string(e.limit) +
               "-element limit; configure a positive tail-mass truncation budget or use a coarser grid";
    }
    std::string operator()(const PldError::InfiniteBounds& e) const { return "Infinite bounds: " + e.detail; }
    std::string operator()(const PldError::Interrupted&) const { return "Interrupted"; }
};

}  // namespace

std::string PldError::message() const { return std::visit(MessageOf{}, kind_); }

bool PldError::is_runtime_error() const { return is<NumericalError>() || is<ConvolutionTooLarge>(); }

}  // namespace kesto
