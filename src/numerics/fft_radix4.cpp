#include "numerics/fft_radix4.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <numbers>
#include <string>

#include "base/format.hpp"
#include "base/panic.hpp"
#include "base/interrupt.hpp"
#include "base/allocation.hpp"

// Every loop below is built in each clone's instruction set; the file is built
// without fused multiply-add contraction, and no loop reassociates, so every
// clone rounds every value as the others do (KESTO_FFT_GENERIC builds only the
// generic one).
#ifdef KESTO_FFT_GENERIC
#define KESTO_FFT_CLONES
#else
#define KESTO_FFT_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#endif

namespace kesto {

namespace {

// Complex points of the longest level a block runs in cache (with its
// twiddles, under the per-core cache of 2 MB).
constexpr std::uint64_t kBlockLimit = std::uint64_t{1} << 15;
// Twiddles of a long level computed at a time.
constexpr std::size_t kTwiddleChunk = 64;
// Butterflies of a long pass between polls of stop_requested() (a few milliseconds).
constexpr std::uint64_t kPollEvery = kTwiddleChunk * 256;

// The twiddles of a level's butterflies j < count, as six arrays of `stride`
// doubles from tw: the real, then imaginary parts of w^j, w^2j and w^3j. Kept
// apart from the interleaved data, the products are not vectorised as complex
// products, which GCC would fuse into multiply-adds whatever -ffp-contract says.
struct LevelTwiddles {
    const double* tw;
    std::size_t stride;
};

// One radix-4 butterfly per j < count in decimation in frequency: the four
// quarters start at a, a + 2q, a + 4q and a + 6q (doubles).
[[gnu::always_inline]] inline void dif4_run(double* __restrict a, std::size_t q, LevelTwiddles twiddles,
                                            std::size_t count) {
    const double* __restrict w1r = twiddles.tw;
    const double* __restrict w1i = w1r + twiddles.stride;
    const double* __restrict w2r = w1i + twiddles.stride;
    const double* __restrict w2i = w2r + twiddles.stride;
    const double* __restrict w3r = w2i + twiddles.stride;
    const double* __restrict w3i = w3r + twiddles.stride;
    // The quarters and the twiddles never overlap.
    double* __restrict b = a + 2 * q;
    double* __restrict c = a + 4 * q;
    double* __restrict d = a + 6 * q;
    for (std::size_t j = 0; j < count; ++j) {
        const double s02r = a[2 * j] + c[2 * j], s02i = a[2 * j + 1] + c[2 * j + 1];
        const double d02r = a[2 * j] - c[2 * j], d02i = a[2 * j + 1] - c[2 * j + 1];
        const double s13r = b[2 * j] + d[2 * j], s13i = b[2 * j + 1] + d[2 * j + 1];
        const double d13r = b[2 * j] - d[2 * j], d13i = b[2 * j + 1] - d[2 * j + 1];
        a[2 * j] = s02r + s13r;
        a[2 * j + 1] = s02i + s13i;
        const double y1r = d02r + d13i, y1i = d02i - d13r;  // d02 - i d13
        const double y2r = s02r - s13r, y2i = s02i - s13i;
        const double y3r = d02r - d13i, y3i = d02i + d13r;  // d02 + i d13
        b[2 * j] = y1r * w1r[j] - y1i * w1i[j];
        b[2 * j + 1] = y1r * w1i[j] + y1i * w1r[j];
        c[2 * j] = y2r * w2r[j] - y2i * w2i[j];
        c[2 * j + 1] = y2r * w2i[j] + y2i * w2r[j];
        d[2 * j] = y3r * w3r[j] - y3i * w3i[j];
        d[2 * j + 1] = y3r * w3i[j] + y3i * w3r[j];
    }
}

// Its transpose conjugate, for decimation in time: the quarters times the
// conjugate twiddles, then the inverse 4-point transform.
[[gnu::always_inline]] inline void dit4_run(double* __restrict a, std::size_t q, LevelTwiddles twiddles,
                                            std::size_t count) {
    const double* __restrict w1r = twiddles.tw;
    const double* __restrict w1i = w1r + twiddles.stride;
    const double* __restrict w2r = w1i + twiddles.stride;
    const double* __restrict w2i = w2r + twiddles.stride;
    const double* __restrict w3r = w2i + twiddles.stride;
    const double* __restrict w3i = w3r + twiddles.stride;
    // The quarters and the twiddles never overlap.
    double* __restrict b = a + 2 * q;
    double* __restrict c = a + 4 * q;
    double* __restrict d = a + 6 * q;
    for (std::size_t j = 0; j < count; ++j) {
        const double v0r = a[2 * j], v0i = a[2 * j + 1];
        const double v1r = b[2 * j] * w1r[j] + b[2 * j + 1] * w1i[j];
        const double v1i = b[2 * j + 1] * w1r[j] - b[2 * j] * w1i[j];
        const double v2r = c[2 * j] * w2r[j] + c[2 * j + 1] * w2i[j];
        const double v2i = c[2 * j + 1] * w2r[j] - c[2 * j] * w2i[j];
        const double v3r = d[2 * j] * w3r[j] + d[2 * j + 1] * w3i[j];
        const double v3i = d[2 * j + 1] * w3r[j] - d[2 * j] * w3i[j];
        const double p02r = v0r + v2r, p02i = v0i + v2i;
        const double m02r = v0r - v2r, m02i = v0i - v2i;
        const double p13r = v1r + v3r, p13i = v1i + v3i;
        const double m13r = v1r - v3r, m13i = v1i - v3i;
        a[2 * j] = p02r + p13r;
        a[2 * j + 1] = p02i + p13i;
        b[2 * j] = m02r - m13i;  // m02 + i m13
        b[2 * j + 1] = m02i + m13r;
        c[2 * j] = p02r - p13r;
        c[2 * j + 1] = p02i - p13i;
        d[2 * j] = m02r + m13i;  // m02 - i m13
        d[2 * j + 1] = m02i - m13r;
    }
}

// A part of one level longer than a block: count butterflies from a.
KESTO_FFT_CLONES
void dif4_columns(double* a, std::size_t q, LevelTwiddles twiddles, std::size_t count) {
    dif4_run(a, q, twiddles, count);
}

KESTO_FFT_CLONES
void dit4_columns(double* a, std::size_t q, LevelTwiddles twiddles, std::size_t count) {
    dit4_run(a, q, twiddles, count);
}

// A level of length L over the `points` complex points from z (a multiple of L).
KESTO_FFT_CLONES
void dif4_level(double* z, std::size_t points, std::size_t length, const double* tw) {
    const std::size_t q = length / 4;
    for (std::size_t start = 0; start < points; start += length) dif4_run(z + 2 * start, q, {tw, q}, q);
}

KESTO_FFT_CLONES
void dit4_level(double* z, std::size_t points, std::size_t length, const double* tw) {
    const std::size_t q = length / 4;
    for (std::size_t start = 0; start < points; start += length) dit4_run(z + 2 * start, q, {tw, q}, q);
}

// The level of length 4, whose twiddles are all 1, over `points` points:
// the 4-point transform of each group, forward (sign -1) or inverse (+1).
KESTO_FFT_CLONES
void radix4_groups(double* z, std::size_t points, bool forward) {
    const double sign = forward ? 1.0 : -1.0;
    for (std::size_t g = 0; g < points; g += 4) {
        double* x = z + 2 * g;
        const double s02r = x[0] + x[4], s02i = x[1] + x[5];
        const double d02r = x[0] - x[4], d02i = x[1] - x[5];
        const double s13r = x[2] + x[6], s13i = x[3] + x[7];
        // Forward, d13 = x1 - x3; inverse, x3 - x1: then "d02 - i d13" is d02 + i (x1 - x3).
        const double d13r = sign * (x[2] - x[6]), d13i = sign * (x[3] - x[7]);
        x[0] = s02r + s13r;
        x[1] = s02i + s13i;
        x[2] = d02r + d13i;
        x[3] = d02i - d13r;
        x[4] = s02r - s13r;
        x[5] = s02i - s13i;
        x[6] = d02r - d13i;
        x[7] = d02i + d13r;
    }
}

// The level of length 2 (either direction): sum and difference of each pair.
KESTO_FFT_CLONES
void radix2_groups(double* z, std::size_t points) {
    for (std::size_t g = 0; g < points; g += 2) {
        double* x = z + 2 * g;
        const double s0 = x[0] + x[2], s1 = x[1] + x[3];
        const double d0 = x[0] - x[2], d1 = x[1] - x[3];
        x[0] = s0;
        x[1] = s1;
        x[2] = d0;
        x[3] = d1;
    }
}

// The real pass over count bins from `low` (ascending) and their mirrors from
// `high` (descending), twiddle w = outer * inner[i] for the bin at low + i.
// Forward: from Z to X_k = (s - i w d) / 2 and X_m-k = (conj s - i conj(w d)) / 2,
// s = Z_k + conj Z_m-k, d = Z_k - conj Z_m-k. Inverse: from X to
// Y_k = s + i conj(w) d and Y_m-k = conj s + i conj(conj(w) d), s and d of X alike.
KESTO_FFT_CLONES
void real_pairs(double* __restrict low, double* __restrict high, std::size_t count, const double* inner,
                Twiddle outer, bool forward) {
    for (std::size_t i = 0; i < count; ++i) {
        const double wr = outer.re * inner[2 * i] - outer.im * inner[2 * i + 1];
        const double wi = outer.re * inner[2 * i + 1] + outer.im * inner[2 * i];
        double* x = low + 2 * i;
        double* y = high - 2 * i;
        const double sr = x[0] + y[0], si = x[1] - y[1];
        const double dr = x[0] - y[0], di = x[1] + y[1];
        if (forward) {
            const double er = dr * wr - di * wi, ei = dr * wi + di * wr;
            x[0] = 0.5 * (sr + ei);
            x[1] = 0.5 * (si - er);
            y[0] = 0.5 * (sr - ei);
            y[1] = 0.5 * (-si - er);
        } else {
            const double fr = dr * wr + di * wi, fi = di * wr - dr * wi;
            x[0] = sr - fi;
            x[1] = si + fr;
            y[0] = sr + fi;
            y[1] = fr - si;
        }
    }
}

// The bin held at `position` by a transform of `length` points: the digits of
// the position, read from the top in the levels' radices, are those of the bin
// from the bottom.
std::uint64_t bin_at(std::uint64_t position, std::uint64_t length) {
    std::uint64_t bin = 0;
    std::uint64_t weight = 1;
    for (std::uint64_t span = length; span > 1;) {
        const std::uint64_t radix = span == 2 ? 2 : 4;
        span /= radix;
        bin += position / span * weight;
        position %= span;
        weight *= radix;
    }
    return bin;
}

// n, a power of two of at least 2 (the caller's guarantee).
std::uint64_t checked_length(std::uint64_t n) {
    KESTO_ASSERT(n >= 2 && std::has_single_bit(n), "a real transform of length " + decimal(n));
    return n;
}

// The longest level length at most kBlockLimit: m divided by a power of 4.
std::uint64_t block_length(std::uint64_t m) {
    std::uint64_t length = m;
    while (length > kBlockLimit) length /= 4;
    return length;
}

}  // namespace

// sqrt 5 (the double above it), the relative error of a complex product in units of u.
constexpr double kProductError = 2.2360679774997898;

double radix4_error_factor(std::uint64_t n) {
    const std::uint64_t m = n / 2;
    const int levels = std::countr_zero(m);  // log2 m
    const double t = kTwiddleError;
    const double level = 2.0 + t + kProductError;
    double complex_levels = 0.0;
    if (levels % 2 == 1) complex_levels = (levels / 2) * level + 1.0;
    if (levels % 2 == 0 && levels > 0) complex_levels = (levels / 2 - 1) * level + 2.0;
    const double pair_twiddle = m > kBlockLimit ? 2.0 * t + kProductError : t;
    const double real_pass = 4.0 + pair_twiddle + kProductError;
    return 0x1p-53 * (std::numbers::sqrt2 * complex_levels + real_pass) * (1.0 + 0x1p-40);
}

RealTransform::RealTransform(std::uint64_t n)
    : n_(checked_length(n)), m_(n / 2), block_(block_length(n / 2)), twiddles_([&] {
          try {
              return TwiddleTable(n);
          } catch (const std::bad_alloc&) {
              throw AllocationError("not enough memory for the twiddle table of a transform of length " +
                                    decimal(n));
          }
      }()) {
    try {
        for (std::uint64_t length = block_; length >= 8; length /= 4) {
            level_lengths_.push_back(length);
            level_offsets_.push_back(level_table_.size());
            level_table_.resize(level_table_.size() + 6 * (length / 4));
            level_twiddles(length, 0, length / 4, level_table_.data() + level_offsets_.back(), length / 4);
        }
        block_twiddles_.resize(2 * block_);
        for (std::uint64_t b = 0; b < block_; ++b) {
            const Twiddle w = twiddles_(m_ / block_ * bin_at(b, block_));
            block_twiddles_[2 * b] = w.re;
            block_twiddles_[2 * b + 1] = w.im;
        }
    } catch (const std::bad_alloc&) {
        throw AllocationError("not enough memory for the twiddle tables of a transform of length " + decimal(n));
    }
}

void RealTransform::level_twiddles(std::uint64_t length, std::uint64_t j0, std::size_t count, double* tw,
                                   std::size_t stride) const {
    const std::uint64_t step = n_ / length;  // w_L = w_n^step
    for (std::uint64_t s = 1; s <= 3; ++s) {
        twiddles_.fill(s * j0 * step, s * step, count, tw + (2 * s - 2) * stride, tw + (2 * s - 1) * stride);
    }
}

std::uint64_t RealTransform::spectrum_position(std::uint64_t k) const {
    if (k == m_) return m_;
    std::uint64_t position = 0;
    for (std::uint64_t span = m_; span > 1;) {
        const std::uint64_t radix = span == 2 ? 2 : 4;
        span /= radix;
        position += k % radix * span;
        k /= radix;
    }
    return position;
}

void RealTransform::forward(double* data) const {
    forward_complex(data, m_);
    if (stop_requested()) return;
    real_pass(data, true);
}

void RealTransform::inverse(double* data) const {
    real_pass(data, false);
    if (stop_requested()) return;
    inverse_complex(data, m_);
}

// Levels longer than a block, in passes over the whole array: two levels per
// pass while both are, taken in chunks of kTwiddleChunk butterflies whose 16
// points per butterfly stay in cache from one level to the next. Each value is
// computed by the same operations as level by level; only the order of the
// butterflies changes.
void RealTransform::forward_complex(double* z, std::uint64_t length) const {
    if (stop_requested()) return;
    if (length <= block_) {
        forward_block(z);
        return;
    }
    const bool two = length / 4 > block_;
    const std::uint64_t part = two ? length / 16 : length / 4;
    alignas(64) double outer[6 * kTwiddleChunk];
    alignas(64) double inner[6 * kTwiddleChunk];
    for (std::uint64_t j0 = 0; j0 < part; j0 += kTwiddleChunk) {
        if (j0 % kPollEvery == 0 && stop_requested()) return;
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kTwiddleChunk, part - j0));
        for (std::uint64_t u = 0; u < (two ? 4 : 1); ++u) {
            level_twiddles(length, j0 + u * part, count, outer, kTwiddleChunk);
            dif4_columns(z + 2 * (j0 + u * part), length / 4, {outer, kTwiddleChunk}, count);
        }
        if (!two) continue;
        level_twiddles(length / 4, j0, count, inner, kTwiddleChunk);
        for (std::uint64_t b = 0; b < 4; ++b) {
            dif4_columns(z + 2 * (j0 + 4 * b * part), part, {inner, kTwiddleChunk}, count);
        }
    }
    for (std::uint64_t p = 0; p < length / part; ++p) forward_complex(z + 2 * p * part, part);
}

void RealTransform::inverse_complex(double* z, std::uint64_t length) const {
    if (stop_requested()) return;
    if (length <= block_) {
        inverse_block(z);
        return;
    }
    const bool two = length / 4 > block_;
    const std::uint64_t part = two ? length / 16 : length / 4;
    for (std::uint64_t p = 0; p < length / part; ++p) inverse_complex(z + 2 * p * part, part);
    if (stop_requested()) return;
    alignas(64) double outer[6 * kTwiddleChunk];
    alignas(64) double inner[6 * kTwiddleChunk];
    for (std::uint64_t j0 = 0; j0 < part; j0 += kTwiddleChunk) {
        if (j0 % kPollEvery == 0 && stop_requested()) return;
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kTwiddleChunk, part - j0));
        if (two) {
            level_twiddles(length / 4, j0, count, inner, kTwiddleChunk);
            for (std::uint64_t b = 0; b < 4; ++b) {
                dit4_columns(z + 2 * (j0 + 4 * b * part), part, {inner, kTwiddleChunk}, count);
            }
        }
        for (std::uint64_t u = 0; u < (two ? 4 : 1); ++u) {
            level_twiddles(length, j0 + u * part, count, outer, kTwiddleChunk);
            dit4_columns(z + 2 * (j0 + u * part), length / 4, {outer, kTwiddleChunk}, count);
        }
    }
}

void RealTransform::forward_block(double* z) const {
    for (std::size_t i = 0; i < level_lengths_.size(); ++i) {
        const std::uint64_t length = level_lengths_[i];
        dif4_level(z, block_, length, level_table_.data() + level_offsets_[i]);
    }
    if (std::countr_zero(block_) % 2 == 1) {
        radix2_groups(z, block_);
    } else if (block_ >= 4) {
        radix4_groups(z, block_, true);
    }
}

void RealTransform::inverse_block(double* z) const {
    if (std::countr_zero(block_) % 2 == 1) {
        radix2_groups(z, block_);
    } else if (block_ >= 4) {
        radix4_groups(z, block_, false);
    }
    for (std::size_t i = level_lengths_.size(); i-- > 0;) {
        const std::uint64_t length = level_lengths_[i];
        dit4_level(z, block_, length, level_table_.data() + level_offsets_[i]);
    }
}

// Bin k's mirror m - k sits at the position whose leading digit d (of weight
// S, radix R) becomes R - d and whose lower digits are complemented, so the
// positions [dS, dS + S) pair with [(R - d) S, (R - d) S + S) read backwards.
// Positions below a block are in block 0, where every twiddle is read from
// the block table; the others run block by block, the twiddle of bin
// K + (m / block) beta being w_n^K times the block table's.
void RealTransform::real_pass(double* data, bool forward) const {
    const Twiddle one{1.0, 0.0};
    for (std::uint64_t span = m_; span > 1;) {
        const std::uint64_t radix = span == 2 ? 2 : 4;
        const std::uint64_t weight = span / radix;
        for (std::uint64_t d = 1; 2 * d <= radix; ++d) {
            const std::uint64_t low = d * weight;
            const std::uint64_t high = (radix - d) * weight + weight - 1;
            const std::uint64_t count = 2 * d == radix ? weight / 2 : weight;
            for (std::uint64_t done = 0; done < count; done += block_) {
                if (stop_requested()) return;
                const std::uint64_t at = low + done;
                const std::uint64_t run = std::min(block_, count - done);
                const Twiddle outer = at < block_ ? one : twiddles_(bin_at(at, m_));
                real_pairs(data + 2 * at, data + 2 * (high - done), static_cast<std::size_t>(run),
                           block_twiddles_.data() + 2 * (at % block_), outer, forward);
            }
        }
        span = weight;
    }
    // Bin 0 and bin m (both real), and bin m / 2, its own mirror: X = conj Z.
    double* last = data + 2 * m_;
    if (forward) {
        const double re = data[0];
        const double im = data[1];
        data[0] = re + im;
        data[1] = 0.0;
        last[0] = re - im;
        last[1] = 0.0;
    } else {
        const double first = data[0];
        data[0] = first + last[0];
        data[1] = first - last[0];
    }
    if (m_ >= 2) {
        double* middle = data + 2 * spectrum_position(m_ / 2);
        middle[1] = -middle[1];
        if (!forward) {
            middle[0] *= 2.0;
            middle[1] *= 2.0;
        }
    }
}

}  // namespace kesto
