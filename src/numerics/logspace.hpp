#pragma once
// Arithmetic on quantities given by their natural logarithms.

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "numerics/constants.hpp"

namespace kesto {

// ln(e^a + e^b). Inline: it is the step of serial sweeps over long loss grids.
inline double log_add(double a, double b) {
    if (a == -kInf) return b;
    if (b == -kInf) return a;
    if (std::isnan(a) || std::isnan(b)) return kNaN;
    const double larger = a < b ? b : a;
    const double smaller = a < b ? a : b;
    // e^inf + e^x is infinite; the shifted form below would compute inf - inf.
    if (larger == kInf) return kInf;
    return larger + std::log1p(std::exp(smaller - larger));
}

// ln(e^x - e^y); fails with the static text kLogSubDomainError when y > x.
inline constexpr const char* kLogSubDomainError =
    "log_sub requires log_x >= log_y (cannot take log of negative number)";
struct LogSubResult {
    double value;
    bool ok;
};
LogSubResult log_sub(double x, double y);

// ln(a * e^b + c); a * e^b + c must be positive (a violation panics).
double log_a_times_exp_b_plus_c(double a, double b, double c);

// ln(sum_i e^values[i]).
double log_sumexp(std::span<const double> values);

// log_sumexp of `values` followed by `zeros` entries 0.0, bit for bit, in time
// independent of `zeros`.
double log_sumexp_then_zeros(std::span<const double> values, std::uint64_t zeros);

// log_sumexp, polling for a stop request along the way: nothing once the call was asked to stop.
std::optional<double> log_sumexp_unless_stopped(std::span<const double> values);

}  // namespace kesto
