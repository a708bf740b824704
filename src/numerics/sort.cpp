#include "numerics/sort.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

namespace kesto {

namespace {

// Unsigned keys in the IEEE total order: positive values get the sign bit set,
// negative ones have every bit flipped so that larger magnitudes sort first.
std::uint64_t key_of(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
}

double value_of(std::uint64_t key) {
    return std::bit_cast<double>(key >> 63 ? key & ~(std::uint64_t{1} << 63) : ~key);
}

}  // namespace

void sort_by_total_order(std::span<double> values) {
    // Least-significant-digit radix sort over bytes: linear in the count, and a
    // byte that all keys share (most high bytes of a loss sample) costs one scan.
    const std::size_t n = values.size();
    std::vector<std::uint64_t> keys(n);
    std::vector<std::uint64_t> scratch(n);
    // The counts of every byte position come from one pass over the keys.
    std::array<std::array<std::size_t, 256>, 8> counts{};
    for (std::size_t i = 0; i < n; ++i) {
        keys[i] = key_of(values[i]);
        for (std::size_t digit = 0; digit < 8; ++digit) ++counts[digit][(keys[i] >> (8 * digit)) & 0xff];
    }
    for (std::size_t digit = 0; digit < 8; ++digit) {
        const int shift = static_cast<int>(8 * digit);
        if (n == 0 || counts[digit][(keys[0] >> shift) & 0xff] == n) continue;
        std::size_t position = 0;
        for (std::size_t& count : counts[digit]) position += std::exchange(count, position);
        for (const std::uint64_t key : keys) scratch[counts[digit][(key >> shift) & 0xff]++] = key;
        keys.swap(scratch);
    }
    for (std::size_t i = 0; i < n; ++i) values[i] = value_of(keys[i]);
}

}  // namespace kesto
