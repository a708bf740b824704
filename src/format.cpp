#include "format.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace kesto {

std::string format_f64(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Fixed notation of the largest double has 309 integer digits; the smallest
    // subnormal needs 324 fraction digits plus "-0.".
    std::array<char, 400> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    (void)ec;  // the buffer always suffices
    return std::string(buffer.data(), end);
}

}  // namespace kesto
