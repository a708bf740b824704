#pragma once
// The twiddle factors w_n^k = exp(-2 pi i k / n) of a power-of-two length n,
// each part within 2^-59 + u |part| of the exact value's (u = 2^-53): stored once
// per length for the first octant and unfolded by exact symmetries.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kesto {

struct Twiddle {
    double re;
    double im;
};

// Bound on |computed - exact| of every twiddle, in units of u (see fft_twiddles.cpp).
inline constexpr double kTwiddleError = 1.0 + 0x1p-5;

class TwiddleTable {
public:
    // Throws std::bad_alloc when the table does not fit in memory.
    explicit TwiddleTable(std::uint64_t n);

    // w_n^k for k in [0, n).
    Twiddle operator()(std::uint64_t k) const {
        // k / n of a turn is octant / 8 plus r / table_n (scale_ turns a length below 8 into 8).
        const std::uint64_t scaled = k * scale_;
        const std::uint64_t octant = scaled >> octant_shift_;
        const std::uint64_t r = scaled & (eighth_ - 1);
        // cos and sin of the angle past the octant's start: read forward in even
        // octants, and as sin and cos of the rest of the octant in odd ones.
        const bool odd = (octant & 1U) != 0;
        const std::uint64_t at = odd ? eighth_ - r : r;
        const double c = odd ? cos_sin_[2 * at + 1] : cos_sin_[2 * at];
        const double s = odd ? cos_sin_[2 * at] : cos_sin_[2 * at + 1];
        // Turned by the whole quarter turns, then conjugated (the exponent is negative).
        switch ((octant >> 1U) & 3U) {
            case 0: return {c, -s};
            case 1: return {-s, -c};
            case 2: return {-c, s};
            default: return {s, c};
        }
    }

    // w_n^(first + i stride) for i < count, real parts into re and imaginary
    // parts into im: the same values as operator(), faster along a run within
    // one octant.
    void fill(std::uint64_t first, std::uint64_t stride, std::size_t count, double* re, double* im) const;

private:
    std::uint64_t scale_;         // 8 / n for n < 8, else 1
    std::uint64_t eighth_;        // max(n, 8) / 8
    unsigned octant_shift_;       // log2(eighth_)
    std::vector<double> cos_sin_; // cos and sin of 2 pi r / max(n, 8), r in [0, eighth_], interleaved
};

}  // namespace kesto
