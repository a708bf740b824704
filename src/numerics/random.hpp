#pragma once
// The library's pseudo-random generator: the ChaCha stream cipher's keystream
// (12 rounds) read as 64-bit words, with uniform doubles, unbiased bounded
// integers and ziggurat standard normals on top. Monte Carlo results depend
// only on the seeds given here, so everything below is deterministic.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kesto {

// The 16-word ChaCha state: 4 constant words, 8 key words, a 64-bit block
// counter (words 12 low, 13 high) and a 64-bit stream number (words 14, 15).
using ChaChaState = std::array<std::uint32_t, 16>;

// The ChaCha block function: `Rounds` rounds (alternating column and diagonal
// rounds) over `input`, then `input` added word by word.
template <int Rounds>
ChaChaState chacha_block(const ChaChaState& input);

// The 256-bit key a 64-bit seed expands to: eight successive outputs of the
// PCG32 generator (XSH RR output) started in state `seed`, each output preceded
// by the step state = state * 6364136223846793005 + 11634580027462260723 (mod 2^64),
// so that seeds with few set bits still give well-mixed keys.
std::array<std::uint32_t, 8> expand_seed(std::uint64_t seed);

// The state of block `counter` of stream 0 under `key`.
ChaChaState chacha_input(const std::array<std::uint32_t, 8>& key, std::uint64_t counter);

// ChaCha keystream generator: key from expand_seed(seed), block counter and
// stream start at 0; the keystream is read as little-endian 64-bit words
// (word 2i of a block is the low half of output i).
template <int Rounds>
class ChaChaGenerator {
public:
    explicit ChaChaGenerator(std::uint64_t seed);

    std::uint64_t next_u64() {
        if (next_ == kWords) refill();
        return buffer_[next_++];
    }

    // The top 53 bits times 2^-53: uniform on [0, 1).
    double uniform() { return static_cast<double>(next_u64() >> 11) * 0x1p-53; }

    // Uniform on [0, bound), without bias: the high half of a 128-bit product,
    // redrawing the rare words whose low half falls in the biased zone. bound >= 1.
    std::uint64_t below(std::uint64_t bound);

private:
    // Four blocks per refill: they are computed side by side in vector registers.
    static constexpr std::size_t kBlocks = 4;
    static constexpr std::size_t kWords = kBlocks * 8;

    void refill();

    std::array<std::uint32_t, 8> key_;
    std::uint64_t counter_ = 0;
    std::array<std::uint64_t, kWords> buffer_{};
    std::size_t next_ = kWords;
};

extern template class ChaChaGenerator<12>;
extern template class ChaChaGenerator<20>;

using ChaCha12 = ChaChaGenerator<12>;

// Ziggurat tables for the standard normal: 256 layers of equal area under
// exp(-x^2/2). Layer i (1..255) spans heights f[i]..f[i+1] and abscissae
// 0..x[i]; layer 0 is the base strip of width x[0] that also stands for the
// tail beyond x[1] = R. x is decreasing with x[256] = 0; f[i] = exp(-x[i]^2/2).
struct ZigguratTables {
    std::array<double, 257> x;
    std::array<double, 257> f;
};
const ZigguratTables& normal_ziggurat();

// The rejection steps of standard_normal: the tail (layer 0) or a wedge.
// Returns false when the draw is rejected and a new one is needed.
bool normal_ziggurat_slow(ChaCha12& rng, std::size_t layer, double u, double& out);

// A standard normal variate by the ziggurat method. Each attempt reads one
// 64-bit word: the low 8 bits pick the layer, the top 53 bits a signed abscissa.
inline double standard_normal(ChaCha12& rng) {
    const ZigguratTables& tables = normal_ziggurat();
    for (;;) {
        const std::uint64_t bits = rng.next_u64();
        const std::size_t layer = bits & 0xff;
        const double u = static_cast<double>(bits >> 11) * 0x1p-52 - 1.0;  // [-1, 1)
        const double x = u * tables.x[layer];
        if (std::fabs(x) < tables.x[layer + 1]) return x;  // inside the layer's inner rectangle
        double out;
        if (normal_ziggurat_slow(rng, layer, u, out)) return out;
    }
}

}  // namespace kesto
