#include "numerics/logspace.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "base/format.hpp"
#include "numerics/constants.hpp"
#include "numerics/repeated_addition.hpp"
#include "base/interrupt.hpp"
#include "base/panic.hpp"

namespace kesto {

namespace {

std::string positive_result_message(double a, double b, double c) {
    return "a * exp(b) + c must be positive: a=" + format_f64(a) + ", b=" + format_f64(b) + ", c=" + format_f64(c);
}

// ln(e^x - e^y) where x >= y is a precondition of ln(a * e^b + c).
double ordered_log_sub(double x, double y, double a, double b, double c) {
    const LogSubResult result = log_sub(x, y);
    KESTO_ASSERT(result.ok, positive_result_message(a, b, c));
    return result.value;
}

}  // namespace

LogSubResult log_sub(double x, double y) {
    if (y > x) return {kNaN, false};
    if (y == -kInf) return {x, true};
    if (std::isnan(x) || std::isnan(y)) return {kNaN, true};
    if (x == y) return {-kInf, true};
    return {x + std::log(-std::expm1(y - x)), true};
}

double log_a_times_exp_b_plus_c(double a, double b, double c) {
    if (a == 0) {
        KESTO_ASSERT(!(c < 0), positive_result_message(a, b, c));
        return std::log(c);
    }
    if (a < 0) {
        KESTO_ASSERT(!(c <= 0), positive_result_message(a, b, c));
        return ordered_log_sub(std::log(c), std::log(-a) + b, a, b, c);
    }
    if (b == 0) {
        KESTO_ASSERT(!(a + c < 0), positive_result_message(a, b, c));
        return std::log(a + c);
    }
    const double log_term = std::log(a) + b;
    if (c == 0) return log_term;
    if (c > 0) return log_add(log_term, std::log(c));
    if (c < 0) return ordered_log_sub(log_term, std::log(-c), a, b, c);
    return kNaN;  // c is NaN
}

namespace {

// log_sumexp_then_zeros, asking `stopped(1)` before each entry's term and
// giving nothing once it answers true.
template <class Stopped>
std::optional<double> log_sumexp_until(std::span<const double> values, std::uint64_t zeros, Stopped&& stopped) {
    if (values.empty()) return zeros == 0 ? -kInf : zeros == 1 ? 0.0 : log_sumexp_then_zeros(std::array{0.0}, zeros - 1);
    if (values.size() == 1 && zeros == 0) return values[0];

    double max_finite = -kInf;  // stays -inf only when no entry is finite
    bool any_pos_inf = false;
    for (const double v : values) {
        if (std::isfinite(v)) {
            if (v >= max_finite) max_finite = v;
        } else if (v == kInf) {
            any_pos_inf = true;
        }
    }
    if (zeros > 0 && 0.0 >= max_finite) max_finite = 0.0;
    // Without a finite entry there is nothing to shift by: the sum is infinite
    // when any entry is +inf, and treated as empty otherwise (-inf and NaN only).
    if (max_finite == -kInf) return any_pos_inf ? kInf : -kInf;

    double sum = -0.0;
    for (const double v : values) {
        if (stopped(1)) return std::nullopt;
        sum += std::exp(v - max_finite);
    }
    sum = add_repeatedly(sum, std::exp(0.0 - max_finite), zeros);
    return max_finite + std::log(sum);
}

}  // namespace

double log_sumexp(std::span<const double> values) { return log_sumexp_then_zeros(values, 0); }

double log_sumexp_then_zeros(std::span<const double> values, std::uint64_t zeros) {
    return *log_sumexp_until(values, zeros, [](std::uint64_t) { return false; });
}

std::optional<double> log_sumexp_unless_stopped(std::span<const double> values) {
    StopPoller poller(std::uint64_t{1} << 16);
    return log_sumexp_until(values, 0, [&](std::uint64_t units) { return poller.stopped(units); });
}

}  // namespace kesto
