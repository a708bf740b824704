#include "pld/balanced_composition.hpp"

#include <optional>

#include "parallel/pool.hpp"

namespace kesto {

Result<PrivacyLossDistribution> compose_balanced(std::vector<PrivacyLossDistribution> plds) {
    if (plds.empty()) return fail(PldError::invalid_parameter("compose_balanced needs at least one PLD"));
    std::vector<PrivacyLossDistribution> level = std::move(plds);
    while (level.size() > 1) {
        const std::size_t pairs = level.size() / 2;
        std::vector<std::optional<Result<PrivacyLossDistribution>>> paired(pairs);
        parallel_for(pairs, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) paired[i].emplace(level[2 * i].compose(level[2 * i + 1]));
        });
        std::vector<PrivacyLossDistribution> next;
        next.reserve(pairs + level.size() % 2);
        for (auto& pair : paired) next.push_back(KESTO_TRY(std::move(*pair)));
        if (level.size() % 2) next.push_back(std::move(level.back()));
        level = std::move(next);
    }
    return std::move(level.front());
}

}  // namespace kesto
