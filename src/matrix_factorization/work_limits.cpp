#include "matrix_factorization/work_limits.hpp"

#include <cmath>
#include <string>

#include "format.hpp"

namespace kesto {

namespace {

// "<operation> would <verb> about N <what>, above the limit of M for one call; reduce <remedy>".
// A NaN estimate fails the comparison and is refused as well.
Status refuse_above(double amount, double limit, std::string_view operation, std::string_view verb,
                    std::string_view what, std::string_view remedy) {
    if (amount <= limit) return {};
    std::string detail(operation);
    detail += " would ";
    detail += verb;
    detail += " about " + format_f64(std::round(amount)) + " ";
    detail += what;
    detail += ", above the limit of " + format_f64(limit) + " for one call; reduce ";
    detail += remedy;
    return fail(PldError::invalid_parameter(std::move(detail)));
}

}  // namespace

Status check_loop_work(double iterations, std::string_view operation, std::string_view remedy) {
    return refuse_above(iterations, max_loop_iterations, operation, "run", "loop iterations", remedy);
}

Status check_buffer_entries(double entries, std::string_view operation, std::string_view remedy) {
    return refuse_above(entries, max_buffer_entries, operation, "hold", "values in one buffer", remedy);
}

}  // namespace kesto
