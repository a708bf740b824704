#pragma once
// Arithmetic on quantities given by their natural logarithms.

#include <span>

namespace kesto {

// ln(e^a + e^b).
double log_add(double a, double b);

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

}  // namespace kesto
