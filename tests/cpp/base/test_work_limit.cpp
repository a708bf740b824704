// The limit on the work and memory of one call: what passes, and the refusals' wording.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/work_limit.hpp"

namespace kesto {
namespace {

// At exactly each limit all three checks pass, so only an estimate strictly above its limit is
// refused.
TEST(WorkLimit, PassesAtTheLimits) {
    EXPECT_TRUE(check_call_work(max_call_operations, "op", "n"));
    EXPECT_TRUE(check_grid_bytes(max_grid_bytes, 1.0, "op", "n"));
    EXPECT_TRUE(check_buffer_entries(max_buffer_entries, "op", "n"));
}

// Each message prints the estimate as a whole number and the limit it broke. The call-work message
// also converts operations to seconds: 1e12 operations read as about 1000 s, which is 1e9 weighted
// operations per second on one core. The grid message adds the point count.
TEST(WorkLimit, RefusesAboveTheLimitsWithTheEstimate) {
    // A NaN estimate is refused rather than passed, and NaN is printed for the estimate, the
    // points and the derived seconds alike.
    const double nan = std::nan("");
    const std::vector<std::pair<Status, std::string>> cases = {
        {check_call_work(1e12, "bisr_gram_matrix", "n_steps"),
         "Invalid parameter: bisr_gram_matrix would run about 1000000000000 weighted operations (about 1000 s "
         "on one core), above the limit of 120000000000 for one call; reduce n_steps"},
        {check_grid_bytes(1e10, 1e8, "poisson_pld", "the base PLD's grid"),
         "Invalid parameter: poisson_pld would hold about 10000000000 bytes of loss grids (100000000 points), "
         "above the limit of 8589934592 for one call; reduce the base PLD's grid"},
        {check_buffer_entries(1e30, "toeplitz_gram_matrix", "min_sep"),
         "Invalid parameter: toeplitz_gram_matrix would hold about 1000000000000000000000000000000 values in "
         "one buffer, above the limit of 67108864 for one call; reduce min_sep"},
        // A broken estimate never passes.
        {check_call_work(nan, "op", "n"),
         "Invalid parameter: op would run about NaN weighted operations (about NaN s on one core), above the limit "
         "of 120000000000 for one call; reduce n"},
        {check_grid_bytes(nan, nan, "op", "n"),
         "Invalid parameter: op would hold about NaN bytes of loss grids (NaN points), above the limit of "
         "8589934592 for one call; reduce n"},
        {check_buffer_entries(nan, "op", "n"),
         "Invalid parameter: op would hold about NaN values in one buffer, above the limit of 67108864 for one "
         "call; reduce n"},
    };
    // The assertion comes first so that error() is only read on a refusal, and the expected
    // message labels any failing case.
    for (const auto& [status, message] : cases) {
        ASSERT_FALSE(status.has_value()) << message;
        // The full wording is compared, so any change to the message format breaks this test.
        EXPECT_EQ(status.error().message(), message);
    }
}

}  // namespace
}  // namespace kesto
