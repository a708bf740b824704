#include "numerics/powers.hpp"

namespace kesto {

double pow_usize(double x, std::uint64_t n) {
    double result = 1.0;
    do {
        if (n & 1U) result *= x;
        x *= x;
        n >>= 1U;
    } while (n != 0);
    return result;
}

double powi(double x, std::int32_t e) {
    const bool reciprocal = e < 0;
    // The magnitude as unsigned, so that the most negative exponent has one too.
    std::uint32_t bits = reciprocal ? 0u - static_cast<std::uint32_t>(e) : static_cast<std::uint32_t>(e);
    double result = (bits & 1u) != 0 ? x : 1.0;
    for (bits >>= 1; bits != 0; bits >>= 1) {
        x *= x;
        if ((bits & 1u) != 0) result *= x;
    }
    return reciprocal ? 1.0 / result : result;
}

}  // namespace kesto
