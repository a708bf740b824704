#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "numerics/fft.hpp"
#include "numerics/powers.hpp"
#include "parallel/pool.hpp"
#include "test_support.hpp"

namespace kesto {
namespace {

constexpr std::uint64_t kTwo25 = std::uint64_t{1} << 25;

using fixtures::direct_convolution;
using fixtures::direct_self_convolution;

// A random probability vector of the given length (seeded, so runs repeat).
std::vector<double> random_probs(std::size_t len, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> p(len);
    double total = 0;
    for (double& v : p) total += v = uniform(rng);
    for (double& v : p) v /= total;
    return p;
}

void expect_close(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "index " << i;
}

TEST(PowUsize, Table) {
    struct Case { double x; std::uint64_t n; double expected; };
    const std::vector<Case> cases = {
        {2, 10, 1024}, {3, 0, 1}, {0, 0, 1}, {0.5, 3, 0.125}, {-1, 3, -1}, {-1, 4, 1}, {1e-200, 2, 0}, {7, 1, 7},
    };
    for (const Case& c : cases) EXPECT_EQ(pow_usize(c.x, c.n), c.expected) << c.x << "^" << c.n;
    // 32 squarings: the relative error grows to about 2^32 ulp.
    EXPECT_NEAR(pow_usize(1.0000001, std::uint64_t{1} << 32) / std::pow(1.0000001, 4294967296.0), 1, 1e-6);
}

TEST(Convolve, SmallCases) {
    EXPECT_EQ(convolve(std::vector<double>{1}, std::vector<double>{0.5, 0.5}), (std::vector<double>{0.5, 0.5}));
    EXPECT_TRUE(convolve(std::vector<double>{}, std::vector<double>{0.5, 0.5}).empty());
    EXPECT_TRUE(convolve(std::vector<double>{0.5}, std::vector<double>{}).empty());
    EXPECT_EQ(convolve(std::vector<double>{0.3}, std::vector<double>{0.5}), (std::vector<double>{0.15}));
    expect_close(convolve(std::vector<double>{0.5, 0.5}, std::vector<double>{0.5, 0.5}), {0.25, 0.5, 0.25}, 1e-16);
}

TEST(Convolve, AgreesWithDirectConvolution) {
    struct Case { std::size_t a, b; };
    // Lengths around powers of two and not, so the padded length varies.
    const std::vector<Case> cases = {{1, 7}, {2, 3}, {5, 5}, {3, 1000}, {100, 37}, {513, 512}, {512, 513}, {1024, 1025}};
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " x " << c.b);
        const std::vector<double> a = random_probs(c.a, seed++);
        std::vector<double> b = random_probs(c.b, seed++);
        b[0] = -1e-18;  // round-off negatives pass through untouched
        expect_close(convolve(a, b), direct_convolution(a, b), 1e-15);
    }
}

TEST(Convolve, ConcurrentCallsShareThePlanCache) {
    // Several threads plan new lengths and transform at once; each result must
    // match the same convolution done alone.
    constexpr std::size_t kTasks = 24;
    std::vector<std::vector<double>> inputs;
    for (std::size_t t = 0; t < kTasks; ++t) inputs.push_back(random_probs(300 + 97 * t, static_cast<unsigned>(t)));
    std::vector<std::vector<double>> results(kTasks);
    parallel_for(kTasks, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) results[t] = convolve(inputs[t], inputs[(t + 1) % kTasks]);
    });
    for (std::size_t t = 0; t < kTasks; ++t) {
        EXPECT_EQ(results[t], convolve(inputs[t], inputs[(t + 1) % kTasks])) << "task " << t;
    }
}

TEST(SelfConvolutionFullResultLen, ValuesAndOverflow) {
    EXPECT_EQ(*self_convolution_full_result_len(3, 4), 9);
    EXPECT_EQ(*self_convolution_full_result_len(2, 1), 2);
    EXPECT_EQ(*self_convolution_full_result_len(1, 1000), 1);
    EXPECT_EQ(*self_convolution_full_result_len(std::uint64_t{1} << 32, (std::uint64_t{1} << 32) - 1),
              ((std::uint64_t{1} << 32) - 2) * ((std::uint64_t{1} << 32) - 1) + (std::uint64_t{1} << 32));
    for (const auto& [len, count] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {std::uint64_t{1} << 40, std::uint64_t{1} << 40}, {UINT64_MAX, 2}, {2, UINT64_MAX}}) {
        const auto result = self_convolution_full_result_len(len, count);
        ASSERT_FALSE(result) << len << " " << count;
        EXPECT_EQ(result.error().message(), "Numerical error: self-composition result length overflow");
    }
}

TEST(SelectSelfConvolutionStrategy, Table) {
    struct Case { std::uint64_t full_len, window_len, input_len; bool truncating; std::uint64_t expected; };
    const std::vector<Case> cases = {
        {9, 9, 3, false, 16},
        {kTwo25, kTwo25, 2, false, kTwo25},              // exactly the limit is allowed
        {1000, 200, 100, true, 256},                     // window a quarter of the full length
        {1000, 600, 100, true, 1024},                    // window not small enough: full length
        {1000, 10, 300, true, 1024},                     // the input length sets W = 512 > 1024 / 4
        {kTwo25 + 1, 1000, 50, true, 1024},              // too long in full, fine windowed
        {kTwo25 + 1, kTwo25, 50, true, kTwo25},
        {1000, 200, 100, false, 1024},                   // no budget: always the full length
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.full_len << " " << c.window_len << " " << c.input_len << " " << c.truncating);
        const auto length = select_self_convolution_strategy(c.full_len, c.window_len, c.input_len, c.truncating);
        ASSERT_TRUE(length) << length.error().message();
        EXPECT_EQ(*length, c.expected);
    }
}

TEST(SelectSelfConvolutionStrategy, Errors) {
    const std::string too_large =
        "Exact self-composition requires an FFT buffer of 67108864 elements, exceeding the 33554432-element limit; "
        "configure a positive tail-mass truncation budget or use a coarser grid";
    const std::string overflow = "Numerical error: self-composition FFT length overflow";
    struct Case { std::uint64_t full_len, window_len, input_len; bool truncating; std::string message; };
    const std::vector<Case> cases = {
        {kTwo25 + 1, kTwo25 + 1, 2, false, too_large},
        {kTwo25 + 1, kTwo25 + 1, 2, true, too_large},  // the window is no shorter
        {kTwo25 + 1, 100, kTwo25 + 1, true, too_large},  // the input alone is too long
        {(std::uint64_t{1} << 63) + 1, 10, 2, false, overflow},
        {100, (std::uint64_t{1} << 63) + 1, 2, true, overflow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.full_len << " " << c.window_len << " " << c.truncating);
        const auto length = select_self_convolution_strategy(c.full_len, c.window_len, c.input_len, c.truncating);
        ASSERT_FALSE(length);
        EXPECT_EQ(length.error().message(), c.message);
    }
    const auto error = select_self_convolution_strategy(kTwo25 + 1, kTwo25 + 1, 2, false).error();
    ASSERT_TRUE(error.is<PldError::ConvolutionTooLarge>());
    EXPECT_EQ(std::get<PldError::ConvolutionTooLarge>(error.kind()).required, 67108864U);
    EXPECT_EQ(std::get<PldError::ConvolutionTooLarge>(error.kind()).limit, 33554432U);
}

TEST(SelfConvolveWithBounds, FullLengthEqualsRepeatedConvolution) {
    struct Case { std::size_t len; std::uint64_t count; };
    const std::vector<Case> cases = {{2, 1}, {2, 2}, {3, 2}, {5, 7}, {17, 30}, {64, 3}, {100, 16}};
    unsigned seed = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "len " << c.len << " count " << c.count);
        const std::vector<double> p = random_probs(c.len, seed++);
        const std::vector<double> expected = direct_self_convolution(p, c.count);
        const std::uint64_t top = (c.len - 1) * c.count;
        const auto full = self_convolve_with_bounds(p, c.count, 0, top, false);
        ASSERT_TRUE(full);
        expect_close(*full, expected, 1e-15);
        // An inner window of the full-length transform is the same slice.
        const std::uint64_t lo = top / 3;
        const std::uint64_t hi = top - top / 4;
        const auto window = self_convolve_with_bounds(p, c.count, lo, hi, false);
        ASSERT_TRUE(window);
        expect_close(*window, std::vector<double>(expected.begin() + lo, expected.begin() + hi + 1), 1e-15);
    }
}

TEST(SelfConvolveWithBounds, BinomialOfAFairCoin) {
    // [0.5, 0.5] composed n times is Binomial(n, 1/2), known in closed form.
    const std::uint64_t n = 1000;
    const auto result = self_convolve_with_bounds(std::vector<double>{0.5, 0.5}, n, 0, n, false);
    ASSERT_TRUE(result);
    for (const std::uint64_t k : {0UL, 1UL, 100UL, 480UL, 500UL, 501UL, 1000UL}) {
        const double exact = std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) - n * std::log(2.0));
        EXPECT_NEAR((*result)[k], exact, 1e-15 + 1e-11 * exact) << k;
    }
}

TEST(SelfConvolveWithBounds, WindowedLengthFoldsOnlyTheTails) {
    // Length 50, 400 copies: the full transform is 32768 long; a window of the
    // central 4000 indices uses 4096 and folds the outer mass into it.
    const std::vector<double> p = random_probs(50, 7);
    const std::uint64_t count = 400;
    const std::uint64_t top = 49 * count;
    const auto exact = self_convolve_with_bounds(p, count, 0, top, false);
    ASSERT_TRUE(exact);
    double mean = 0;
    for (std::size_t i = 0; i < p.size(); ++i) mean += static_cast<double>(i) * p[i];
    const std::uint64_t lo = static_cast<std::uint64_t>(mean * count) - 2000;
    const std::uint64_t hi = lo + 3999;
    double outside = 0;
    for (std::uint64_t i = 0; i <= top; ++i) outside += (i < lo || i > hi) ? (*exact)[i] : 0.0;
    ASSERT_EQ(*select_self_convolution_strategy(top + 1, hi - lo + 1, p.size(), true), 4096U);

    const auto windowed = self_convolve_with_bounds(p, count, lo, hi, true);
    ASSERT_TRUE(windowed);
    ASSERT_EQ(windowed->size(), hi - lo + 1);
    double difference = 0;
    for (std::uint64_t j = 0; j <= hi - lo; ++j) difference += std::fabs((*windowed)[j] - (*exact)[lo + j]);
    EXPECT_LE(difference, outside + 1e-12);
    EXPECT_LT(outside, 1e-10);  // the window holds all but a thin tail
}

TEST(SelfConvolveWithBounds, Errors) {
    const std::vector<double> coin{0.5, 0.5};
    const auto too_many = self_convolve_with_bounds(coin, 4294967296ULL, 0, 0, true);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().message(), "Invalid parameter: self-composition count must not exceed 4294967295");

    // Full length 2^25 + 1 without a budget: refused before any buffer is made.
    const auto too_large = self_convolve_with_bounds(coin, kTwo25, 0, kTwo25, false);
    ASSERT_FALSE(too_large);
    ASSERT_TRUE(too_large.error().is<PldError::ConvolutionTooLarge>());
    EXPECT_EQ(std::get<PldError::ConvolutionTooLarge>(too_large.error().kind()).required, 67108864U);
}

TEST(SelfConvolveWithBounds, LargestCountUsesAWindow) {
    // count 4294967295 on two points is Binomial(n, 1/2) with standard deviation
    // 32768; +-300000 around the centre holds all but e^-42 of it, and the
    // windowed transform (2^20) stays far inside the limit.
    const std::uint64_t count = 4294967295ULL;
    const std::uint64_t lo = count / 2 - 300000;
    const std::uint64_t hi = count / 2 + 300000;
    const auto result = self_convolve_with_bounds(std::vector<double>{0.5, 0.5}, count, lo, hi, true);
    ASSERT_TRUE(result);
    const double peak = std::sqrt(2 / (std::numbers::pi * static_cast<double>(count)));
    EXPECT_NEAR((*result)[300000] / peak, 1, 1e-5);
}

}  // namespace
}  // namespace kesto
