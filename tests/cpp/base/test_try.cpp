#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/error.hpp"

namespace kesto {
namespace {

Result<std::unique_ptr<int>> boxed(int value) {
    if (value < 0) return fail(PldError::invalid_parameter("negative"));
    return std::make_unique<int>(value);
}

Status check(bool ok) {
    if (!ok) return fail(PldError::numerical("check failed"));
    return {};
}

// Takes a move-only value out of one Result and returns another type, counting the
// steps it reached so that a test can see where a failure stopped it.
Result<std::string> describe(int value, bool ok, int& steps) {
    KESTO_TRY(check(ok));
    ++steps;
    auto box = KESTO_TRY(boxed(value));
    ++steps;
    return std::to_string(*box);
}

TEST(KestoTry, YieldsTheValueAndContinues) {
    int steps = 0;
    const auto text = describe(7, true, steps);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "7");
    EXPECT_EQ(steps, 2);
}

TEST(KestoTry, ReturnsTheFirstFailureUnchanged) {
    struct Case {
        int value;
        bool ok;
        int steps;
        const char* message;
        bool runtime;
    };
    const Case cases[] = {
        {-1, true, 1, "Invalid parameter: negative", false},  // the value-taking form
        {7, false, 0, "Numerical error: check failed", true},  // the Status form, before anything else runs
        {-1, false, 0, "Numerical error: check failed", true},
    };
    for (const Case& c : cases) {
        int steps = 0;
        const auto text = describe(c.value, c.ok, steps);
        ASSERT_FALSE(text.has_value());
        EXPECT_EQ(text.error().message(), c.message);
        EXPECT_EQ(text.error().is_runtime_error(), c.runtime);
        EXPECT_EQ(steps, c.steps);
    }
}

}  // namespace
}  // namespace kesto
