#include "pld/balanced_composition.hpp"

#include <bit>
#include <cstdint>
#include <optional>

#include "parallel/pool.hpp"

namespace kesto {

namespace {

// Bytes one direction of a pair holds while it is composed, besides its inputs:
// the composed masses, and the two spectra (n / 2 + 1 complex values each) of
// a transform of the power-of-two length n that holds them.
double direction_working_bytes(const Pmf& a, const Pmf& b) {
    const std::uint64_t length = a.probs.size() + b.probs.size();
    return 8.0 * static_cast<double>(length) + 16.0 * static_cast<double>(std::bit_ceil(length));
}

double pair_working_bytes(const PrivacyLossDistribution& a, const PrivacyLossDistribution& b) {
    const double add = a.add || b.add ? direction_working_bytes(a.add_or_remove(), b.add_or_remove()) : 0.0;
    return direction_working_bytes(a.remove, b.remove) + add;
}

// The composition of the two, which are released as soon as it is done.
Result<PrivacyLossDistribution> merged(PrivacyLossDistribution& a, PrivacyLossDistribution& b) {
    const PrivacyLossDistribution left = std::move(a);
    const PrivacyLossDistribution right = std::move(b);
    return left.compose(right);
}

}  // namespace

Result<PrivacyLossDistribution> compose_balanced(std::vector<PrivacyLossDistribution> plds, double in_flight_bytes) {
    if (plds.empty()) return fail(PldError::invalid_parameter("compose_balanced needs at least one PLD"));
    std::vector<PrivacyLossDistribution> level = std::move(plds);
    while (level.size() > 1) {
        const std::size_t pairs = level.size() / 2;
        std::vector<PrivacyLossDistribution> next;
        next.reserve(pairs + level.size() % 2);
        // The pairs in list order, as many at once as fit the working memory.
        for (std::size_t begin = 0; begin < pairs;) {
            std::size_t end = begin + 1;
            double bytes = pair_working_bytes(level[2 * begin], level[2 * begin + 1]);
            while (end < pairs) {
                bytes += pair_working_bytes(level[2 * end], level[2 * end + 1]);
                if (bytes > in_flight_bytes) break;
                ++end;
            }
            std::vector<std::optional<Result<PrivacyLossDistribution>>> batch(end - begin);
            parallel_for(end - begin, 1, [&](std::size_t first, std::size_t last) {
                for (std::size_t i = first; i < last; ++i) {
                    const std::size_t pair = begin + i;
                    batch[i].emplace(merged(level[2 * pair], level[2 * pair + 1]));
                }
            });
            for (auto& composed : batch) next.push_back(KESTO_TRY(std::move(*composed)));
            begin = end;
        }
        if (level.size() % 2) next.push_back(std::move(level.back()));
        level = std::move(next);
    }
    return std::move(level.front());
}

}  // namespace kesto
