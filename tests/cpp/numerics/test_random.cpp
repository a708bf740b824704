/*
 * Tests the ChaCha block function against fixed keystream vectors and checks that the ChaCha12
 * generator reads that keystream in order across refills. It also checks that neighbouring seeds
 * give uncorrelated streams, and tests the uniform, bounded and standard normal draws with the
 * ziggurat tables. Known-answer tests build a state with chacha_input, overwrite words 12 to 15
 * where needed, and compare with bytes converted by words_of. Statistical tests use fixed seeds,
 * so they are deterministic, and their limits sit several standard errors from the expected value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "numerics/random.hpp"
#include "numerics/special.hpp"

namespace kesto {
namespace {

// A keystream block written as bytes (hex) read back as 16 little-endian words.
ChaChaState words_of(const std::string& hex) {
    // Zero-initialised because each byte is ORed into its word.
    ChaChaState words{};
    for (std::size_t i = 0; i < 64; ++i) {
        // Bytes b0 b1 b2 b3 become b0 | b1 << 8 | b2 << 16 | b3 << 24 in word i / 4, so the string
        // needs at least 128 hex digits.
        const auto byte = static_cast<std::uint32_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
        words[i / 4] |= byte << (8 * (i % 4));
    }
    return words;
}

ChaChaState state_with(const std::array<std::uint32_t, 8>& key, std::uint32_t word12, std::uint32_t word13,
                       std::uint32_t word14, std::uint32_t word15) {
    // Words 0 to 11 stay as chacha_input builds them from the key, and words 12 to 15 are replaced
    // wholesale, so a test can place any counter and nonce layout.
    ChaChaState state = chacha_input(key, 0);
    state[12] = word12;
    state[13] = word13;
    state[14] = word14;
    state[15] = word15;
    return state;
}

TEST(ChaChaBlock, PublishedTwentyRoundVectors) {
    // The block function example of RFC 8439 (section 2.3.2): key 00 01 .. 1f,
    // block counter 1, nonce 00 00 00 09 00 00 00 4a 00 00 00 00.
    std::array<std::uint32_t, 8> counting_key{};
    for (std::size_t i = 0; i < 8; ++i) {
        // Word i holds bytes 4i to 4i+3 little-endian, so the key bytes run 0, 1, ..., 31 in
        // order; for example, word 0 is 0x03020100.
        for (std::size_t b = 0; b < 4; ++b) counting_key[i] |= static_cast<std::uint32_t>(4 * i + b) << (8 * b);
    }
    EXPECT_EQ(chacha_block<20>(state_with(counting_key, 1, 0x09000000, 0x4a000000, 0)),
              words_of("10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
                       "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e"));
    // RFC 8439 appendix A.1, test vectors 1 and 2: zero key and nonce, counters 0 and 1.
    const std::array<std::uint32_t, 8> zero_key{};
    EXPECT_EQ(chacha_block<20>(state_with(zero_key, 0, 0, 0, 0)),
              words_of("76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
                       "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"));
    EXPECT_EQ(chacha_block<20>(state_with(zero_key, 1, 0, 0, 0)),
              words_of("9f07e7be5551387a98ba977c732d080dcb0f29a048e3656912c6533e32ee7aed"
                       "29b721769ce64e43d57133b074d839d531ed1f28510afb45ace10a1f4b794d6f"));
}

TEST(ChaChaBlock, PublishedTwelveRoundVector) {
    // Test case 1 of the ChaCha test-vector collection (Strombergson): zero key and IV, 12 rounds.
    const std::array<std::uint32_t, 8> zero_key{};
    EXPECT_EQ(chacha_block<12>(chacha_input(zero_key, 0)),
              words_of("9bf49a6a0755f953811fce125f2683d50429c3bb49e074147e0089a52eae155f"
                       "0564f879d27ae3c02ce82834acfa8c793a629f2ca0de6919610be82f411326be"));
}

TEST(ChaChaGenerator, ReadsTheKeystreamOfItsSeedAcrossRefills) {
    for (const std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{42}, ~std::uint64_t{0}}) {
        ChaCha12 rng(seed);
        const auto key = expand_seed(seed);
        for (std::uint64_t block = 0; block < 10; ++block) {
            const ChaChaState words = chacha_block<12>(chacha_input(key, block));
            for (std::size_t i = 0; i < 8; ++i) {
                // Each 16-word block gives eight 64-bit outputs, with word 2i low and word 2i+1
                // high. Ten blocks make 80 draws, so the generator must refill and advance its
                // block number correctly.
                const std::uint64_t expected = std::uint64_t{words[2 * i]} | (std::uint64_t{words[2 * i + 1]} << 32);
                ASSERT_EQ(rng.next_u64(), expected) << "seed " << seed << " block " << block << " word " << i;
            }
        }
    }
}

TEST(ChaChaGenerator, NeighbouringSeedsGiveUnrelatedStreams) {
    ChaCha12 a(7);
    ChaCha12 b(8);
    ChaCha12 a_again(7);
    int equal_bits = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t x = a.next_u64();
        // A second generator with the same seed must reproduce the stream exactly.
        ASSERT_EQ(x, a_again.next_u64());
        equal_bits += 64 - std::popcount(x ^ b.next_u64());
    }
    // Unrelated streams agree on each bit with probability 1/2. Over 64000 bits the standard
    // deviation of the fraction is sqrt(0.25/64000) ≈ 0.002, so 0.01 is about five deviations.
    EXPECT_NEAR(equal_bits / 64000.0, 0.5, 0.01);
}

TEST(ChaChaGenerator, UniformAndBoundedDrawsAreUnbiased) {
    ChaCha12 rng(2024);
    constexpr int kDraws = 600000;
    double sum = 0.0;
    double min = 1.0;
    for (int i = 0; i < kDraws; ++i) {
        const double u = rng.uniform();
        ASSERT_TRUE(u >= 0.0 && u < 1.0);
        sum += u;
        min = std::min(min, u);
    }
    // Uniform on [0, 1) has variance 1/12, so the mean of 600000 draws has standard error of about
    // 0.00037, and the limit is four of these.
    EXPECT_NEAR(sum / kDraws, 0.5, 4 * std::sqrt(1.0 / 12 / kDraws));

    // Pearson chi-square over the outcomes; 3 * 2^62 is the bound where reducing a
    // word modulo the bound would make the lowest third twice as likely.
    struct Case { std::uint64_t bound; std::uint64_t cells; };
    for (const Case c : {Case{1, 1}, Case{6, 6}, Case{1000, 1000}, Case{3ULL << 62, 3}}) {
        std::vector<double> counts(c.cells, 0.0);
        for (int i = 0; i < kDraws; ++i) {
            const std::uint64_t k = rng.below(c.bound);
            ASSERT_LT(k, c.bound);
            // Outcomes fall into cells of width bound / cells. That width is 1 except for the last
            // case, where each of the three cells spans 2^62 values.
            counts[static_cast<std::size_t>(k / (c.bound / c.cells))] += 1;
        }
        const double expected = static_cast<double>(kDraws) / static_cast<double>(c.cells);
        double chi2 = 0.0;
        for (const double n : counts) chi2 += (n - expected) * (n - expected) / expected;
        const double dof = static_cast<double>(c.cells - 1);
        // Chi-square with dof degrees of freedom has mean dof and variance 2 dof, so the limit is
        // five standard deviations above the mean. For example, bound 6 allows 5 + 5 sqrt(10) ≈
        // 20.8, and bound 1 has dof 0, so chi2 must be 0 up to the 1e-9.
        EXPECT_LE(chi2, dof + 5 * std::sqrt(2 * dof) + 1e-9) << "bound " << c.bound;
    }
}

TEST(Ziggurat, LayersHaveEqualAreaAndTheTailStartsAtTheKnownPoint) {
    const ZigguratTables& t = normal_ziggurat();
    EXPECT_NEAR(t.x[1], 3.6541528853610088, 1e-13);
    EXPECT_EQ(t.x[256], 0.0);
    // x[256] = 0 with f[256] = 1 shows f is the unnormalised density e^(-x^2/2).
    EXPECT_EQ(t.f[256], 1.0);
    const double area = t.x[0] * t.f[1];  // the base strip: R f(R) plus the tail
    // The integral of e^(-x^2/2) beyond R is sqrt(pi/2) erfc(R/sqrt 2), so x[0] is the width that
    // gives the base strip the same area as the rectangle R f(R) plus the tail.
    EXPECT_NEAR(area, t.x[1] * t.f[1] + std::sqrt(M_PI / 2) * std::erfc(t.x[1] / std::sqrt(2.0)), 1e-16);
    for (std::size_t i = 1; i < 256; ++i) {
        ASSERT_GT(t.x[i], t.x[i + 1]);
        // Layer i is a rectangle of width x[i] and height f[i+1] - f[i], and each one must match
        // the base strip's area.
        EXPECT_NEAR(t.x[i] * (t.f[i + 1] - t.f[i]) / area, 1.0, 1e-12) << "layer " << i;
    }
}

TEST(StandardNormal, MomentsTailsAndKolmogorovSmirnov) {
    constexpr std::size_t kDraws = 4000000;
    ChaCha12 rng(12345);
    std::vector<double> draws(kDraws);
    for (double& z : draws) z = standard_normal(rng);

    double m1 = 0, m2 = 0, m3 = 0, m4 = 0;
    std::size_t beyond_r = 0;
    std::size_t beyond_2 = 0;
    const double r = normal_ziggurat().x[1];
    for (const double z : draws) {
        m1 += z;
        m2 += z * z;
        m3 += z * z * z;
        m4 += z * z * z * z;
        beyond_r += std::fabs(z) > r;
        beyond_2 += z > 2.0;
    }
    const double n = kDraws;
    // Four standard errors of each sample moment of a standard normal.
    EXPECT_NEAR(m1 / n, 0.0, 4 * std::sqrt(1 / n));
    EXPECT_NEAR(m2 / n, 1.0, 4 * std::sqrt(2 / n));
    EXPECT_NEAR(m3 / n, 0.0, 4 * std::sqrt(15 / n));
    // A standard normal has Var z = 1, Var z^2 = 2, Var z^3 = 15 and Var z^4 = 105 - 9 = 96, and
    // these set the standard errors used here.
    EXPECT_NEAR(m4 / n, 3.0, 4 * std::sqrt(96 / n));
    // The tail beyond R comes only from the tail sampler; the count is binomial.
    const double p_tail = 2 * normal_cdf(-r);
    // A binomial count has standard deviation sqrt(n p (1 - p)), which is at most sqrt(n p). The
    // +1 keeps the tolerance usable when n p is small.
    EXPECT_NEAR(beyond_r, n * p_tail, 4 * std::sqrt(n * p_tail) + 1);
    const double p_2 = normal_cdf(-2.0);
    EXPECT_NEAR(beyond_2, n * p_2, 4 * std::sqrt(n * p_2));

    std::sort(draws.begin(), draws.end());
    double ks = 0.0;
    for (std::size_t i = 0; i < kDraws; ++i) {
        const double cdf = normal_cdf(draws[i]);
        // At sorted draw i the empirical CDF steps from i/n to (i+1)/n, so both sides of each step
        // are measured against the true CDF.
        ks = std::max({ks, cdf - static_cast<double>(i) / n, static_cast<double>(i + 1) / n - cdf});
    }
    // 1.95 / sqrt(n) is the 0.1% critical value of the Kolmogorov distribution.
    EXPECT_LT(ks, 1.95 / std::sqrt(n));
}

}  // namespace
}  // namespace kesto
