/*
 * Checks that grid_vector returns zero-filled vectors for small counts. Counts whose byte size
 * cannot be allocated throw AllocationError naming both the points and the bytes.
 */
#include <gtest/gtest.h>

#include "base/saturating.hpp"
#include "base/allocation.hpp"

namespace kesto {
namespace {

TEST(GridAllocation, SmallGridsAreZeroFilledVectors) {
    const std::vector<double> grid = grid_vector<double>(5);
    EXPECT_EQ(grid, std::vector<double>(5, 0.0));
    EXPECT_TRUE(grid_vector<double>(0).empty());
}

TEST(GridAllocation, GridsBeyondAnyMemoryAreRefusedWithTheirSize) {
    const struct {
        WideCount points;
        const char* message;
    } cases[] = {
        {WideCount{1} << 62,
         "not enough memory for a loss grid of 4611686018427387904 points, 36893488147419103232 bytes"},
        {(WideCount{1} << 64) + 1,
         "not enough memory for a loss grid of 18446744073709551617 points, 147573952589676412936 bytes"},
    };
    for (const auto& c : cases) {
        try {
            grid_vector<double>(c.points);
            // Reached only if no exception was thrown.
            ADD_FAILURE() << c.message;
        } catch (const AllocationError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace kesto
