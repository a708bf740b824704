#include "parallel/sort.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "parallel/pool.hpp"

namespace kesto {

namespace {

// Below this many values one thread sorts faster than the merges would pay back.
constexpr std::size_t kRunLength = std::size_t{1} << 16;

// The IEEE total order as a signed integer order: negative values have their
// magnitude bits flipped so that larger magnitudes sort first.
std::int64_t total_order_key(double value) {
    const auto bits = std::bit_cast<std::int64_t>(value);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

bool total_order_less(double a, double b) {
    // Ordinary comparison first: it decides every pair except equal values
    // (-0.0 and +0.0) and NaNs.
    if (a < b) return true;
    if (a > b) return false;
    return total_order_key(a) < total_order_key(b);
}

}  // namespace

void parallel_sort(std::span<double> values) {
    const std::size_t n = values.size();
    if (n <= kRunLength) {
        std::sort(values.begin(), values.end(), total_order_less);
        return;
    }
    const std::size_t runs = n / kRunLength + (n % kRunLength != 0);
    parallel_for(runs, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t run = first; run < last; ++run) {
            const auto begin = values.begin() + static_cast<std::ptrdiff_t>(run * kRunLength);
            const auto end = values.begin() + static_cast<std::ptrdiff_t>(std::min(n, (run + 1) * kRunLength));
            std::sort(begin, end, total_order_less);
        }
    });
    std::vector<double> buffer(n);
    std::span<double> from = values;
    std::span<double> to = buffer;
    for (std::size_t width = kRunLength; width < n; width *= 2) {
        const std::size_t pairs = n / (2 * width) + (n % (2 * width) != 0);
        parallel_for(pairs, 1, [&](std::size_t first, std::size_t last) {
            for (std::size_t pair = first; pair < last; ++pair) {
                const std::size_t begin = pair * 2 * width;
                const std::size_t middle = std::min(n, begin + width);
                const std::size_t end = std::min(n, begin + 2 * width);
                std::merge(from.begin() + begin, from.begin() + middle, from.begin() + middle, from.begin() + end,
                           to.begin() + begin, total_order_less);
            }
        });
        std::swap(from, to);
    }
    if (from.data() != values.data()) std::copy(from.begin(), from.end(), values.begin());
}

}  // namespace kesto
