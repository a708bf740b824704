/*
 * Formats numbers for the library's messages, each function on its own with no shared state.
 * format_f64 lays the shortest round-trip digits out positionally. six_decimals and
 * format_scientific fix six fractional digits, and decimal spells out 128-bit counts. NaN is
 * caught first in the first two functions.
 */
#include "base/format.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kesto {

std::string format_f64(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // The shortest round-trip digits come from the scientific form ("d.ddde±x");
    // they are then laid out positionally. (Fixed notation would print large
    // values with all their binary-exact digits instead of the shortest ones.)
    std::array<char, 32> buffer{};
    // With no precision given, to_chars writes the shortest digits that read back to the same
    // double, e.g. 1234.5 gives "1.2345e+03".
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::scientific);
    const std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
    const std::size_t e = text.find('e');
    const bool negative = text.front() == '-';
    std::string digits;
    // Keeps only the significant digits, without the sign and point: "1.2345e+03" gives "12345".
    for (char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
        if (c != '.') digits += c;
    }
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    // The decimal point sits after `point` digits of `digits`.
    const long point = static_cast<long>(exponent) + 1;
    const long count = static_cast<long>(digits.size());
    std::string out = negative ? "-" : "";
    if (point <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= count) {
        // When every digit lies before the point, zeros pad it out and no point is printed, so 1.0
        // becomes "1".
        out += digits + std::string(static_cast<std::size_t>(point - count), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

std::string six_decimals(double value) {
    if (std::isnan(value)) return "NaN";
    // 400 bytes hold "%.6f" of the largest finite double, whose integer part has 309 digits.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.6f", value);
    return buffer;
}

std::string format_scientific(double value) {
    std::array<char, 64> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                   std::chars_format::scientific, 6);
    (void)ec;  // 64 characters always suffice
    std::string text(buffer.data(), end);
    const std::size_t e = text.find('e');
    if (e == std::string::npos) return text;  // inf, -inf, nan
    std::string exponent = text.substr(e + 1);
    const bool negative = exponent.front() == '-';
    // Drops the sign and leading zeros, then puts a minus back: "-02" gives "-2", and "+00" has no
    // digit left, so it becomes "0".
    const std::size_t digits = exponent.find_first_not_of("+-0");
    exponent = digits == std::string::npos ? "0" : exponent.substr(digits);
    return text.substr(0, e + 1) + (negative ? "-" : "") + exponent;
}

std::string decimal(WideCount value) {
    std::string digits;
    // A do-while, so zero still yields "0"; each pass prepends the lowest remaining digit.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

}  // namespace kesto
