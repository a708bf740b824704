#pragma once
// Our power-of-two real transform (forward real-to-complex and inverse
// complex-to-real, in place, unnormalised), and its round-off bound.
//
// The algorithm. The n real points are read as m = n / 2 complex ones
// z_j = x_2j + i x_2j+1 and transformed by a complex FFT of length m: radix-4
// decimation in frequency forward (levels of length L = m, m / 4, ...; when
// log2 m is odd, a last radix-2 level of length 2), decimation in time on the
// inverse (the same levels, conjugated and in reverse order). Neither reorders
// its output: the spectrum stays in digit-reversed order, which the products
// and powers of spectra do not see (spectrum_position says where each bin
// is). One more pass turns the complex spectrum Z into the real one,
// X_k = (Z_k + conj Z_m-k) / 2 - i w_n^k (Z_k - conj Z_m-k) / 2, pairing each
// bin with its mirror. Levels longer than a cache block run over the whole
// array, two per pass; below, each block runs all its levels while in cache.
// Every clone (AVX-512, AVX2, generic) does the same operations in the same
// order, so the bits do not depend on the processor.
//
// The round-off model. For x the input (the real signal, or all n bins of the
// Hermitian spectrum), every output is within radix4_error_factor(n) ||x||_1
// of the exact transform's, with (u = 2^-53, t = kTwiddleError, each twiddle's
// error in units of u):
// - a radix-4 level with twiddles: each output of a butterfly is two complex
//   additions (2u of the sum S of its inputs' moduli), one product with a
//   twiddle (t u S) rounded once more (sqrt 5 u S, the bound of a complex
//   product without fused multiply-add); c = 2 + t + sqrt 5 per level. The
//   last radix-4 level of an even log2 m has only unit twiddles (c = 2), the
//   radix-2 one one addition (c = 1). Every input reaches every output by
//   exactly one path, so one output sees at most one output of each butterfly
//   of a level, and those butterflies' sums S add up to at most ||z||_1 <=
//   ||x||_1: each level adds c u ||x||_1, and F = the sum of the c's bounds the
//   complex transform. Forward or inverse, the same.
// - the real pass: each output is a sum and a difference of the bin and its
//   mirror (u each), the difference times a twiddle (t u, sqrt 5 u), and one
//   addition of both (2u), halved exactly: (4 + t' + sqrt 5) u ||x||_1, with
//   t' = t where the twiddle is read from one table (m within one cache block),
//   else t' = 2t + sqrt 5 (the product of two table entries).
// - the complex spectrum's errors reach X_k with coefficients (1 -+ i w) / 2,
//   whose moduli add up to at most sqrt 2; on the inverse, the complex
//   transform's input has 1-norm at most sqrt 2 ||X||_1 (bin k and its mirror
//   enter it with weights |cos| and |sin| of one angle, twice each).
// So the factor is u (sqrt 2 F + 4 + t' + sqrt 5), times 1 + 2^-40 for the
// second-order terms. tests/cpp/numerics/test_fft_radix4.cpp measures it.

#include <cstdint>
#include <vector>

#include "numerics/fft_twiddles.hpp"

namespace kesto {

// Bound on |computed - exact| of each output of a length-n RealTransform, per unit of ||input||_1.
double radix4_error_factor(std::uint64_t n);

class RealTransform {
public:
    // The tables of length n (a power of two, at least 2); throws AllocationError
    // when they do not fit in memory.
    explicit RealTransform(std::uint64_t n);

    // `data` holds n / 2 + 1 complex numbers as 2 (n / 2 + 1) doubles.
    // forward: from the real signal x in the first n doubles to its spectrum
    // X_k = sum_j x_j w_n^(jk), k = 0 .. n / 2, bin k at spectrum_position(k).
    void forward(double* data) const;
    // inverse: from such a spectrum (the imaginary parts of X_0 and X_n/2 are
    // ignored) to n times its signal, sum_k X_k w_n^(-jk) over all n bins, in
    // the first n doubles.
    // Both poll stop_requested() between passes and return early, leaving the
    // data unfinished, once it holds.
    void inverse(double* data) const;

    // The complex index of bin k (0 <= k <= n / 2) in the spectrum.
    std::uint64_t spectrum_position(std::uint64_t k) const;

private:
    // The pair pass: forward from Z to X, or back.
    void real_pass(double* data, bool forward) const;
    void forward_complex(double* z, std::uint64_t length) const;
    void inverse_complex(double* z, std::uint64_t length) const;
    void forward_block(double* z) const;
    void inverse_block(double* z) const;
    // The twiddles w_L^(j s), s = 1, 2, 3, of a level of length L for count j
    // from j0: the real, then imaginary parts of each s, in six arrays of
    // `stride` doubles from tw.
    void level_twiddles(std::uint64_t length, std::uint64_t j0, std::size_t count, double* tw,
                        std::size_t stride) const;

    std::uint64_t n_;
    std::uint64_t m_;       // complex points
    std::uint64_t block_;   // the longest level run within a cache block
    TwiddleTable twiddles_;
    // The in-block levels of length 8 and more (longest first): for each, its
    // twiddles as level_twiddles lays them out (stride L / 4), from offset.
    std::vector<std::uint64_t> level_lengths_;
    std::vector<std::size_t> level_offsets_;
    std::vector<double> level_table_;
    // w_n^(m / block * beta(b)) at each position b of a block, beta(b) the
    // bin that position b holds in a transform of the block's length.
    std::vector<double> block_twiddles_;
};

}  // namespace kesto
