// The majorant behind the BISR bounds and the Toeplitz closed form's windows.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "matrix_factorization/bisr.hpp"
#include "matrix_factorization/sensitivity.hpp"
#include "numerics/constants.hpp"

namespace kesto {
namespace {

// Each output entry is the largest absolute value at or after its position, which makes the result
// nonincreasing. In (1, -0.5, 3, -5) the trailing -5 dominates everything. A NaN takes the
// majorant of the entries after it, a lone NaN gives 0, and an empty input stays empty.
TEST(AbsoluteNonincreasingMajorant, DominatesAbsoluteValuesAndSkipsNaN) {
    EXPECT_EQ(absolute_nonincreasing_majorant(std::vector<double>{1.0, -0.5, 3.0, -5.0}),
              (std::vector<double>{5.0, 5.0, 5.0, 5.0}));
    EXPECT_EQ(absolute_nonincreasing_majorant(std::vector<double>{-4.0, 2.0, kNaN, 1.0, 0.0}),
              (std::vector<double>{4.0, 2.0, 1.0, 1.0, 0.0}));
    EXPECT_EQ(absolute_nonincreasing_majorant(std::vector<double>{kNaN}), (std::vector<double>{0.0}));
    EXPECT_TRUE(absolute_nonincreasing_majorant(std::vector<double>{}).empty());
}

TEST(ToeplitzMinsep, WindowsOfEveryWidth) {
    // Column (1, 1/2, 1/4, 1/8, 1/16), b = 2: the earliest pattern 0, 2, 4 truncated to k terms.
    const std::vector<double> column{1.0, 0.5, 0.25, 0.125, 0.0625};
    struct Case {
        std::optional<std::uint64_t> max_participations;
        double expected;
    };
    // Each expected value sums squared rows of shifted copies of the column. For two
    // participations, rows 2..4 become 1 + 0.25, 0.5 + 0.125 and 0.25 + 0.0625. A third
    // participation at shift 4 raises row 4 to 1.3125, and zero participations give 0.
    const double one = 1 + 0.25 + 0.0625 + 0.015625 + 0.00390625;
    const double two = 1 + 0.25 + 1.25 * 1.25 + 0.625 * 0.625 + 0.3125 * 0.3125;
    const double three = 1 + 0.25 + 1.25 * 1.25 + 0.625 * 0.625 + 1.3125 * 1.3125;
    for (const Case& c : {Case{0, 0.0}, Case{1, one}, Case{2, two}, Case{std::nullopt, three}}) {
        // The arguments are n = 5 and min_sep b = 2, with an unset limit meaning as many
        // participations as fit.
        auto value = toeplitz_minsep_sensitivity_squared(column, 5, 2, c.max_participations);
        ASSERT_TRUE(value);
        EXPECT_DOUBLE_EQ(*value, c.expected);
    }
}

}  // namespace
}  // namespace kesto
