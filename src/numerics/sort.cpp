#include "numerics/sort.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <utility>

#include "base/interrupt.hpp"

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

// Runs body(begin, end) over [0, n) in chunks short enough to poll between
// (a fraction of a millisecond each); false when the call was asked to stop.
template <class Body>
bool in_polled_chunks(std::size_t n, Body&& body) {
    constexpr std::size_t chunk = std::size_t{1} << 16;
    for (std::size_t begin = 0; begin < n; begin += chunk) {
        body(begin, std::min(n, begin + chunk));
        if (stop_requested()) return false;
    }
    return true;
}

}  // namespace

Status sort_by_total_order(std::span<double> values) {
    // Least-significant-digit radix sort over bytes: linear in the count, and a
    // byte that all keys share (most high bytes of a loss sample) costs one scan.
    const std::size_t n = values.size();
    // Left uninitialized: clearing billions of keys would take seconds without a poll,
    // and every key is written (in polled chunks) before it is read.
    auto keys = std::make_unique_for_overwrite<std::uint64_t[]>(n);
    auto scratch = std::make_unique_for_overwrite<std::uint64_t[]>(n);
    // The counts of every byte position come from one pass over the keys.
    std::array<std::array<std::size_t, 256>, 8> counts{};
    const bool counted = in_polled_chunks(n, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            keys[i] = key_of(values[i]);
            for (std::size_t digit = 0; digit < 8; ++digit) ++counts[digit][(keys[i] >> (8 * digit)) & 0xff];
        }
    });
    if (!counted) return fail(PldError::interrupted());
    for (std::size_t digit = 0; digit < 8; ++digit) {
        const int shift = static_cast<int>(8 * digit);
        if (n == 0 || counts[digit][(keys[0] >> shift) & 0xff] == n) continue;
        std::size_t position = 0;
        for (std::size_t& count : counts[digit]) position += std::exchange(count, position);
        const bool scattered = in_polled_chunks(n, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) scratch[counts[digit][(keys[i] >> shift) & 0xff]++] = keys[i];
        });
        if (!scattered) return fail(PldError::interrupted());
        keys.swap(scratch);
    }
    const bool written = in_polled_chunks(n, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) values[i] = value_of(keys[i]);
    });
    if (!written) return fail(PldError::interrupted());
    return {};
}

}  // namespace kesto
