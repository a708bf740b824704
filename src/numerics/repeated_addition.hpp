#pragma once
// Adding one term to a sum many times over, in a handful of steps.

#include <cstdint>

namespace kesto {

// The result of `for (count times) sum += term;` in double arithmetic, bit for
// bit. For non-negative operands it costs a few steps per binade the sum
// crosses instead of one per addition: within a binade every addition adds the
// same rounded amount. Other operands take the additions one by one.
double add_repeatedly(double sum, double term, std::uint64_t count);

}  // namespace kesto
