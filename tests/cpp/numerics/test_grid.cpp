#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "base/discretization_config.hpp"
#include "numerics/constants.hpp"
#include "numerics/grid.hpp"

namespace kesto {
namespace {

TEST(GridStep, CoarsensByPowersOfTwo) {
    EXPECT_EQ(grid_step(0.5, 100, 0.0, 50.0), 0.5);   // exactly M points
    EXPECT_EQ(grid_step(0.5, 100, 0.0, 75.0), 1.0);   // 1.5 M: factor 2
    EXPECT_EQ(grid_step(0.5, 100, 0.0, 125.0), 2.0);  // 2.5 M: ceil(log2 3) = 2
    EXPECT_EQ(grid_step(0.5, 100, 0.0, 400.0), 4.0);  // 8 M: ceil(log2 8) = 3
}

TEST(GridStep, Saturates) {
    DiscretizationConfig config;
    EXPECT_EQ(grid_step(config.discretization, config.max_grid_size, 5.0, -5.0), config.discretization);
    EXPECT_EQ(grid_step(config.discretization, config.max_grid_size, kNaN, 1.0), config.discretization);
    EXPECT_TRUE(std::isfinite(grid_step(config.discretization, config.max_grid_size, -1e300, 1e300)));
}

TEST(GridStep, EffectiveDiscretizationBeyondTwoToTheSixtyFourPoints) {
    // The point count saturates at 2^64; the step still grows until the grid fits.
    for (const double step : {5e-324, 1e-320, 1e-300}) {
        for (const std::uint64_t limit : {std::uint64_t{1}, std::uint64_t{10000000}, std::uint64_t{1} << 62}) {
            DiscretizationConfig config;
            config.discretization = step;
            config.max_grid_size = limit;
            const double coarse = grid_step(config.discretization, config.max_grid_size, -40.0, 60.0);
            ASSERT_TRUE(std::isfinite(coarse) && coarse > 0.0) << step << " " << limit;
            EXPECT_LE(std::ceil(100.0 / coarse), static_cast<double>(limit)) << step << " " << limit;
            // Only by a power of two, and at most three doublings beyond what the limit needs.
            const double factor = std::log2(coarse / step);
            EXPECT_EQ(factor, std::round(factor));
            EXPECT_GT(8.0 * 100.0 / coarse, static_cast<double>(limit)) << step << " " << limit;
        }
    }
}

}  // namespace
}  // namespace kesto
