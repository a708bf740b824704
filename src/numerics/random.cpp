#include "numerics/random.hpp"

#include <bit>
#include <numbers>

#include "base/saturating.hpp"
#include "numerics/search.hpp"
#include "base/panic.hpp"

namespace kesto {

namespace {

// "expand 32-byte k"
constexpr std::array<std::uint32_t, 4> kSigma = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

// Four 32-bit lanes: four blocks go through the rounds at once.
using Lanes = std::uint32_t __attribute__((vector_size(16)));

template <class Word>
Word rotate_left(Word v, int n) {
    return (v << n) | (v >> (32 - n));
}

// One quarter-round; Word is a single word or four lanes, so the scalar block
// function and the generator's four-block refill share this code.
template <class Word>
void quarter_round(Word& a, Word& b, Word& c, Word& d) {
    a += b; d ^= a; d = rotate_left(d, 16);
    c += d; b ^= c; b = rotate_left(b, 12);
    a += b; d ^= a; d = rotate_left(d, 8);
    c += d; b ^= c; b = rotate_left(b, 7);
}

template <int Rounds, class Word>
void rounds(std::array<Word, 16>& x) {
    static_assert(Rounds % 2 == 0, "ChaCha runs whole double rounds");
    for (int round = 0; round < Rounds; round += 2) {
        quarter_round(x[0], x[4], x[8], x[12]);
        quarter_round(x[1], x[5], x[9], x[13]);
        quarter_round(x[2], x[6], x[10], x[14]);
        quarter_round(x[3], x[7], x[11], x[15]);
        quarter_round(x[0], x[5], x[10], x[15]);
        quarter_round(x[1], x[6], x[11], x[12]);
        quarter_round(x[2], x[7], x[8], x[13]);
        quarter_round(x[3], x[4], x[9], x[14]);
    }
}

std::uint32_t pcg32_next(std::uint64_t& state) {
    state = state * 6364136223846793005ULL + 11634580027462260723ULL;
    const auto xorshifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
    const auto rotation = static_cast<int>(state >> 59);
    return std::rotr(xorshifted, rotation);
}

}  // namespace

template <int Rounds>
ChaChaState chacha_block(const ChaChaState& input) {
    ChaChaState x = input;
    rounds<Rounds>(x);
    for (std::size_t i = 0; i < 16; ++i) x[i] += input[i];
    return x;
}

template ChaChaState chacha_block<12>(const ChaChaState&);
template ChaChaState chacha_block<20>(const ChaChaState&);

std::array<std::uint32_t, 8> expand_seed(std::uint64_t seed) {
    std::array<std::uint32_t, 8> key{};
    for (std::uint32_t& word : key) word = pcg32_next(seed);
    return key;
}

ChaChaState chacha_input(const std::array<std::uint32_t, 8>& key, std::uint64_t counter) {
    ChaChaState state{};
    for (std::size_t i = 0; i < 4; ++i) state[i] = kSigma[i];
    for (std::size_t i = 0; i < 8; ++i) state[4 + i] = key[i];
    state[12] = static_cast<std::uint32_t>(counter);
    state[13] = static_cast<std::uint32_t>(counter >> 32);
    return state;
}

template <int Rounds>
ChaChaGenerator<Rounds>::ChaChaGenerator(std::uint64_t seed) : key_(expand_seed(seed)) {}

template <int Rounds>
void ChaChaGenerator<Rounds>::refill() {
    static_assert(kBlocks == 4, "one block per lane");
    const ChaChaState first = chacha_input(key_, counter_);
    std::array<Lanes, 16> input;
    for (std::size_t word = 0; word < 16; ++word) input[word] = Lanes{} + first[word];
    for (std::size_t lane = 1; lane < kBlocks; ++lane) {
        const std::uint64_t counter = counter_ + lane;
        input[12][lane] = static_cast<std::uint32_t>(counter);
        input[13][lane] = static_cast<std::uint32_t>(counter >> 32);
    }
    std::array<Lanes, 16> x = input;
    rounds<Rounds>(x);
    for (std::size_t word = 0; word < 16; ++word) x[word] += input[word];
    for (std::size_t lane = 0; lane < kBlocks; ++lane) {
        for (std::size_t i = 0; i < 8; ++i) {
            buffer_[8 * lane + i] = std::uint64_t{x[2 * i][lane]} | (std::uint64_t{x[2 * i + 1][lane]} << 32);
        }
    }
    counter_ += kBlocks;
    next_ = 0;
}

template <int Rounds>
std::uint64_t ChaChaGenerator<Rounds>::below(std::uint64_t bound) {
    KESTO_ASSERT(bound >= 1, "a bounded draw needs a bound of at least 1");
    auto product = static_cast<WideCount>(next_u64()) * bound;
    if (static_cast<std::uint64_t>(product) < bound) {
        // 2^64 mod bound: low halves below it would make some results more likely.
        const std::uint64_t threshold = (0 - bound) % bound;
        while (static_cast<std::uint64_t>(product) < threshold) {
            product = static_cast<WideCount>(next_u64()) * bound;
        }
    }
    return static_cast<std::uint64_t>(product >> 64);
}

template class ChaChaGenerator<12>;
template class ChaChaGenerator<20>;

namespace {

double density(double x) { return std::exp(-0.5 * x * x); }

// Area of each layer when the tail starts at r: the base strip is the
// rectangle r * f(r) plus the tail integral sqrt(pi/2) * erfc(r / sqrt 2).
double layer_area(double r) {
    return r * density(r) + std::sqrt(std::numbers::pi / 2) * std::erfc(r / std::numbers::sqrt2);
}

// Stacks layers of area layer_area(r) from x[1] = r upwards. Returns how far
// the top layer overshoots the peak height 1 (positive: r is too small and
// the layers run out before the last one; negative: r is too large).
double top_layer_excess(double r, ZigguratTables* tables) {
    const double area = layer_area(r);
    double x = r;
    if (tables) {
        tables->x[0] = area / density(r);
        tables->x[1] = r;
    }
    for (std::size_t i = 1; i < 255; ++i) {
        const double height = area / x + density(x);
        if (height >= 1.0) return 1.0;
        x = std::sqrt(-2.0 * std::log(height));
        if (tables) tables->x[i + 1] = x;
    }
    return area / x + density(x) - 1.0;
}

ZigguratTables build_ziggurat() {
    // The tail start R for which 256 equal layers exactly fill the curve
    // (about 3.6541528853610088), found by bisection so that the top layer's
    // area matches the others to rounding.
    const double hi =
        bisect_to_adjacent(3.0, 4.0, 200, [](double r) { return top_layer_excess(r, nullptr) > 0.0; }).second;
    ZigguratTables tables{};
    top_layer_excess(hi, &tables);
    tables.x[256] = 0.0;
    for (std::size_t i = 0; i < 257; ++i) tables.f[i] = density(tables.x[i]);
    return tables;
}

}  // namespace

const ZigguratTables& normal_ziggurat() {
    static const ZigguratTables tables = build_ziggurat();
    return tables;
}

bool normal_ziggurat_slow(ChaCha12& rng, std::size_t layer, double u, double& out) {
    const ZigguratTables& tables = normal_ziggurat();
    if (layer == 0) {
        // Marsaglia's tail method: R + x with x exponential of rate R, accepted
        // with probability exp(-x^2/2). 1 - uniform() lies in (0, 1], so the logarithms are finite.
        const double r = tables.x[1];
        double x;
        double y;
        do {
            x = -std::log(1.0 - rng.uniform()) / r;
            y = -std::log(1.0 - rng.uniform());
        } while (2.0 * y < x * x);
        out = u < 0.0 ? -(r + x) : r + x;
        return true;
    }
    const double x = u * tables.x[layer];
    const double height = tables.f[layer + 1] + (tables.f[layer] - tables.f[layer + 1]) * rng.uniform();
    if (height < density(x)) {
        out = x;
        return true;
    }
    return false;
}

}  // namespace kesto
