#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "numerics/fft.hpp"
#include "numerics/powers.hpp"
#include "numerics/truncation.hpp"
#include "parallel/pool.hpp"

namespace kesto {
namespace {

constexpr std::uint64_t kTwo25 = std::uint64_t{1} << 25;

// The exact linear convolution in long double (11 more bits), negative inputs taken as 0 as the
// transforms take them: the reference the transforms' upper bounds must cover.
std::vector<long double> wide_convolution(const std::vector<long double>& a, const std::vector<double>& b) {
    if (a.empty() || b.empty()) return {};
    std::vector<long double> out(a.size() + b.size() - 1, 0.0L);
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t j = 0; j < b.size(); ++j) out[i + j] += std::max(a[i], 0.0L) * std::max<long double>(b[j], 0.0L);
    }
    return out;
}

std::vector<long double> wide(const std::vector<double>& v) { return {v.begin(), v.end()}; }

std::vector<long double> wide_self_convolution(const std::vector<double>& p, std::uint64_t count) {
    std::vector<long double> out = wide(p);
    for (std::uint64_t i = 1; i < count; ++i) out = wide_convolution(out, p);
    return out;
}

// Every entry at or above the reference (less its own rounding, a relative
// 1e-16 at most), and above it by no more than `slack` plus a relative `relative`.
void expect_upper_bound(const std::vector<double>& actual, const std::vector<long double>& expected, double slack,
                        double relative = 0.0) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const long double e = expected[i];
        EXPECT_GE(actual[i], e * (1 - 1e-16L)) << "index " << i;
        EXPECT_LE(actual[i], e * (1 + relative) + slack) << "index " << i;
    }
}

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
    expect_upper_bound(convolve(std::vector<double>{1}, std::vector<double>{0.5, 0.5}), {0.5L, 0.5L}, 1e-13);
    EXPECT_TRUE(convolve(std::vector<double>{}, std::vector<double>{0.5, 0.5}).empty());
    EXPECT_TRUE(convolve(std::vector<double>{0.5}, std::vector<double>{}).empty());
    EXPECT_EQ(convolve(std::vector<double>{0.3}, std::vector<double>{0.5}), (std::vector<double>{0.15}));
    expect_upper_bound(convolve(std::vector<double>{0.5, 0.5}, std::vector<double>{0.5, 0.5}), {0.25L, 0.5L, 0.25L},
                       1e-13);
}

TEST(Convolve, UpperBoundOfTheExactConvolution) {
    struct Case { std::size_t a, b; };
    // Lengths around powers of two and not, so the padded length varies.
    const std::vector<Case> cases = {{1, 7}, {2, 3}, {5, 5}, {3, 1000}, {100, 37}, {513, 512}, {512, 513}, {1024, 1025}};
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " x " << c.b);
        std::vector<double> a = random_probs(c.a, seed++);
        std::vector<double> b = random_probs(c.b, seed++);
        b[0] = -1e-18;  // a round-off negative counts as 0
        // A tail spanning many orders of magnitude, where the round-off of the
        // transform would exceed the masses.
        for (std::size_t i = 0; i < a.size(); ++i) a[i] *= std::exp(-0.5 * static_cast<double>(i));
        const std::vector<double> result = convolve(a, b);
        expect_upper_bound(result, wide_convolution(wide(a), b), 1e-13);
        for (const double v : result) EXPECT_GE(v, 0.0);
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

TEST(Convolve, FirstCallsOfALongLengthAtOnce) {
    // The plans of a new length are made by whichever call claims them first
    // while the other waits for them: two calls that need them at once must
    // both get them, and match the same convolutions with the plans cached.
    constexpr std::size_t kHalf = std::size_t{1} << 20;
    const std::vector<double> a = random_probs(kHalf + 1, 11);
    const std::vector<std::vector<double>> others = {random_probs(kHalf, 12), random_probs(kHalf - 5, 13)};
    std::vector<std::vector<double>> results(others.size());
    parallel_for(others.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) results[t] = convolve(a, others[t]);
    });
    for (std::size_t t = 0; t < others.size(); ++t) {
        EXPECT_EQ(results[t].size(), a.size() + others[t].size() - 1);
        EXPECT_TRUE(results[t] == convolve(a, others[t])) << "call " << t;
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

TEST(SelfConvolveWithBounds, FullLengthBoundsRepeatedConvolution) {
    struct Case { std::size_t len; std::uint64_t count; };
    const std::vector<Case> cases = {{2, 1}, {2, 2}, {3, 2}, {5, 7}, {17, 30}, {64, 3}, {100, 16}};
    unsigned seed = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "len " << c.len << " count " << c.count);
        const std::vector<double> p = random_probs(c.len, seed++);
        const std::vector<long double> expected = wide_self_convolution(p, c.count);
        const std::uint64_t top = (c.len - 1) * c.count;
        const auto full = self_convolve_with_bounds(p, c.count, 0, top, false);
        ASSERT_TRUE(full);
        expect_upper_bound(*full, expected, 1e-12);
        // An inner window of the full-length transform is the same slice.
        const std::uint64_t lo = top / 3;
        const std::uint64_t hi = top - top / 4;
        const auto window = self_convolve_with_bounds(p, c.count, lo, hi, false);
        ASSERT_TRUE(window);
        EXPECT_EQ(*window, std::vector<double>(full->begin() + lo, full->begin() + hi + 1));
    }
}

// Binomial(n, 1/2) in long double.
long double binomial_half(std::uint64_t n, std::uint64_t k) {
    const long double ln = std::lgammal(n + 1.0L) - std::lgammal(k + 1.0L) - std::lgammal(n - k + 1.0L);
    return std::exp(ln - n * std::log(2.0L));
}

TEST(SelfConvolveWithBounds, BinomialOfAFairCoin) {
    // [0.5, 0.5] composed n times is Binomial(n, 1/2), known in closed form.
    const std::uint64_t n = 1000;
    const auto result = self_convolve_with_bounds(std::vector<double>{0.5, 0.5}, n, 0, n, false);
    ASSERT_TRUE(result);
    for (const std::uint64_t k : {0UL, 1UL, 100UL, 480UL, 500UL, 501UL, 1000UL}) {
        const long double exact = binomial_half(n, k);
        EXPECT_GE((*result)[k], exact * (1 - 1e-13L)) << k;
        EXPECT_LE((*result)[k], exact * (1 + 1e-11L) + 2e-12L) << k;
    }
}

TEST(SelfConvolveWithBounds, TiltedTransformsKeepTheUpperTailTight) {
    // Untilted, the round-off bound (about 1e-12 here) swamps every mass above
    // about k = 600; with the tilts the upper tail stays within a relative 1e-3
    // (where the plain value is kept, its own round-off; elsewhere far less)
    // down to masses of 1e-20, and every value stays an upper bound.
    const std::uint64_t n = 1000;
    const std::vector<double> coin{0.5, 0.5};
    const std::vector<double> levels{1e-5, 1e-18};
    const std::vector<double> tilts = upper_tail_tilts(coin, n, n, levels);
    ASSERT_EQ(tilts.size(), 2U);
    const auto result = self_convolve_with_bounds(coin, n, 0, n, false, tilts);
    ASSERT_TRUE(result);
    for (std::uint64_t k = 0; k <= n; ++k) {
        const long double exact = binomial_half(n, k);
        ASSERT_GE((*result)[k], exact * (1 - 1e-13L)) << k;
        if (k >= 500 && exact > 1e-20L) {
            ASSERT_LE((*result)[k], exact * (1 + 1e-3L)) << k;
        }
    }
}

// A law like a rarely sampled mechanism's: nearly all its mass in a few
// indices and a tail that falls like e^(-(ln i)^2 / 2), too slowly for a tilt
// of the whole law to centre anywhere in it.
std::vector<double> heavy_tailed_probs(std::size_t len) {
    std::vector<double> p(len);
    double tail = 0;
    for (std::size_t i = 3; i < len; ++i) {
        const double l = std::log(static_cast<double>(i));
        tail += p[i] = 1e-8 * std::exp(-0.5 * l * l);
    }
    p[0] = 0.3 * (1 - tail);
    p[1] = 0.4 * (1 - tail);
    p[2] = 0.3 * (1 - tail);
    return p;
}

// The largest ratio of the bounds' upper tail sums to the exact ones, over the
// tails holding at least `level`.
long double worst_tail_ratio(const std::vector<double>& bounds, const std::vector<long double>& exact,
                             long double level) {
    long double ours = 0;
    long double truth = 0;
    long double worst = 0;
    for (std::size_t j = exact.size(); j-- > 0;) {
        ours += bounds[j];
        truth += exact[j];
        if (truth >= level) worst = std::max(worst, ours / truth);
    }
    return worst;
}

TEST(SelfConvolveWithBounds, TruncatedTiltsKeepAHeavyTailTight) {
    // Three copies, against the exact convolution. The level tilts alone leave
    // the tail from about 1e-9 down a quarter or more round-off; the truncated tilts run
    // for tail_level keep every tail holding 1e-18 or more within a relative
    // 1e-6, and every value an upper bound.
    const std::vector<double> p = heavy_tailed_probs(4000);
    const std::uint64_t count = 3;
    const std::uint64_t top = (p.size() - 1) * count;
    const std::vector<long double> exact = wide_self_convolution(p, count);
    const std::vector<double> tilts = upper_tail_tilts(p, count, top, std::array{std::sqrt(1e-5 * 1e-18)});
    const auto plain = self_convolve_with_bounds(p, count, 0, top, false, tilts);
    const auto refined = self_convolve_with_bounds(p, count, 0, top, false, tilts, 1e-18);
    ASSERT_TRUE(plain && refined);
    expect_upper_bound(*refined, exact, 1e-12);
    EXPECT_GT(worst_tail_ratio(*plain, exact, 1e-18L), 1.25L);
    EXPECT_LT(worst_tail_ratio(*refined, exact, 1e-18L), 1 + 1e-6L);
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
    // Both carry round-off bounds of about 3e-14 per entry.
    EXPECT_LE(difference, outside + 1e-9);
    EXPECT_LT(outside, 1e-9);  // the window holds all but a thin tail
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
    // windowed transform (2^20) stays far inside the limit. At this count the
    // rigorous round-off bound is a relative 4e-4 of the peak.
    const std::uint64_t count = 4294967295ULL;
    const std::uint64_t lo = count / 2 - 300000;
    const std::uint64_t hi = count / 2 + 300000;
    const auto result = self_convolve_with_bounds(std::vector<double>{0.5, 0.5}, count, lo, hi, true);
    ASSERT_TRUE(result);
    const double peak = std::sqrt(2 / (std::numbers::pi * static_cast<double>(count)));
    EXPECT_GE((*result)[300000] / peak, 1 - 1e-9);
    EXPECT_LE((*result)[300000] / peak, 1 + 1e-3);
}

}  // namespace
}  // namespace kesto
