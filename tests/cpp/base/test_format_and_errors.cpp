/*
 * Checks format_f64, which prints the shortest decimal that reads back to the same double, never
 * with an exponent, and names infinities and NaN. It also checks the message text and runtime flag
 * of each PldError kind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/error.hpp"
#include "base/format.hpp"

namespace kesto {
namespace {

TEST(FormatF64, ShortestRoundTripWithoutExponent) {
    // 9007199254740993 is not a double and rounds to 2^53 = 9007199254740992. 5e-324, the smallest
    // subnormal, prints as 323 zeros after the point followed by 5, and -0.0 keeps its sign.
    const struct {
        double value;
        std::string text;
    } cases[] = {
        {0.0001, "0.0001"},
        {1e-7, "0.0000001"},
        {1e21, "1000000000000000000000"},
        {1.0, "1"},
        {2.5, "2.5"},
        {-0.5, "-0.5"},
        {-50.0, "-50"},
        {1e-15, "0.000000000000001"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.0, "0"},
        {-0.0, "-0"},
        {123.456, "123.456"},
        {1e300, "1" + std::string(300, '0')},
        {9007199254740993.0, "9007199254740992"},
        {5e-324, "0." + std::string(323, '0') + "5"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.text;
}

TEST(FormatF64, ExtremesReadBack) {
    for (double value : {std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                         -std::numeric_limits<double>::min()}) {
        const std::string text = format_f64(value);
        // Even the largest and smallest magnitudes come out in plain positional form, and strtod
        // gives back the exact value.
        EXPECT_EQ(text.find('e'), std::string::npos);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value);
    }
}

TEST(PldError, MessagesAndExceptionClasses) {
    // Only the numerical and convolution-too-large kinds are runtime errors. The infinite-bounds
    // prefix is added even when the text already starts with similar words.
    const struct {
        PldError error;
        const char* message;
        bool runtime;
    } cases[] = {
        {PldError::discretization_mismatch(0.0001, 0.001), "Discretization intervals differ: 0.0001 != 0.001", false},
        {PldError::invalid_parameter("x must be > 0, got " + format_f64(std::numeric_limits<double>::infinity())),
         "Invalid parameter: x must be > 0, got inf", false},
        {PldError::numerical("bad state"), "Numerical error: bad state", true},
        {PldError::convolution_too_large(67108864, 33554432),
         "Exact self-composition requires an FFT buffer of 67108864 elements, exceeding the 33554432-element "
         "limit; configure a positive tail-mass truncation budget or use a coarser grid",
         true},
        {PldError::infinite_bounds("Infinite epsilon bounds: [-inf, 3.5]"),
         "Infinite bounds: Infinite epsilon bounds: [-inf, 3.5]", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.is_runtime_error(), c.runtime) << c.message;
    }
}

}  // namespace
}  // namespace kesto
