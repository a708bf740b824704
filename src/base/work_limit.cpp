/*
 * Refuses a call before it starts when its estimated operations, grid bytes or buffer entries
 * exceed their limits. The error is InvalidParameter, with the estimate, the limit and a remedy in
 * one message. A call within the limit gets an empty Status.
 */
#include "base/work_limit.hpp"

#include <cmath>
#include <string>

#include "base/format.hpp"

namespace kesto {

namespace {

// Rounds to whole units so the message shows no fraction, e.g. 1.5e11 prints as "150000000000".
std::string whole(double value) { return format_f64(std::round(value)); }

Status refused(std::string_view operation, const std::string& estimate, double limit, std::string_view remedy) {
    std::string detail(operation);
    detail += " would " + estimate + ", above the limit of " + whole(limit) + " for one call; reduce ";
    detail += remedy;
    return fail(PldError::invalid_parameter(std::move(detail)));
}

}  // namespace

// The comparisons are written so that a NaN estimate fails them.
Status check_call_work(double operations, std::string_view operation, std::string_view remedy) {
    if (operations <= max_call_operations) return {};
    return refused(operation,
                   "run about " + whole(operations) + " weighted operations (about " + whole(operations * 1e-9) +
                       " s on one core)",
                   max_call_operations, remedy);
}

Status check_grid_bytes(double bytes, double grid_points, std::string_view operation, std::string_view remedy) {
    if (bytes <= max_grid_bytes) return {};
    return refused(operation, "hold about " + whole(bytes) + " bytes of loss grids (" + whole(grid_points) + " points)",
                   max_grid_bytes, remedy);
}

Status check_buffer_entries(double entries, std::string_view operation, std::string_view remedy) {
    if (entries <= max_buffer_entries) return {};
    return refused(operation, "hold about " + whole(entries) + " values in one buffer", max_buffer_entries, remedy);
}

}  // namespace kesto
