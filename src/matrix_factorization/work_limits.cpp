#include "matrix_factorization/work_limits.hpp"

#include <cmath>
#include <string>

#include "format.hpp"

namespace kesto {

namespace {

std::string whole(double value) { return format_f64(std::round(value)); }

}  // namespace

// A NaN estimate fails the comparisons and is refused as well.
Status check_loop_work(double operations, std::string_view operation, std::string_view remedy) {
    if (operations <= max_mf_operations) return {};
    std::string detail(operation);
    detail += " would run about " + whole(operations) + " weighted operations (about " + whole(operations * 1e-9) +
              " s on one core), above the limit of " + whole(max_mf_operations) + " for one call; reduce ";
    detail += remedy;
    return fail(PldError::invalid_parameter(std::move(detail)));
}

Status check_buffer_entries(double entries, std::string_view operation, std::string_view remedy) {
    if (entries <= max_buffer_entries) return {};
    std::string detail(operation);
    detail += " would hold about " + whole(entries) + " values in one buffer, above the limit of " +
              whole(max_buffer_entries) + " for one call; reduce ";
    detail += remedy;
    return fail(PldError::invalid_parameter(std::move(detail)));
}

}  // namespace kesto
