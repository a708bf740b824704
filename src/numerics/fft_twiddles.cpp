#include "numerics/fft_twiddles.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace kesto {

namespace {

// cos and sin of 2 pi r / n in long double (64-bit significands) for r in [0, count),
// taken from sincosl at every r.
std::vector<long double> wide_cos_sin(std::uint64_t n, std::uint64_t stride, std::uint64_t count) {
    std::vector<long double> table(2 * count);
    for (std::uint64_t r = 0; r < count; ++r) {
        const long double angle = 2.0L * std::numbers::pi_v<long double> * static_cast<long double>(r * stride) /
                                  static_cast<long double>(n);
        table[2 * r] = std::cos(angle);
        table[2 * r + 1] = std::sin(angle);
    }
    return table;
}

}  // namespace

// The octant's angles are split as 2 pi (hi 2^10 + lo) / n, and cos and sin of
// the sum formed in long double from the two parts' long double values. Each
// part's argument is within 2^-63.5 of the exact one and cosl and sinl are
// within an ulp (2^-63) of their exact value, so each part's value is within
// 2^-62.4; the sum's products (|cos| + |sin| <= sqrt 2 of each) and addition
// add 2^-60.4 and three roundings of 2^-64: every stored part is within 2^-59
// of the exact value before the final rounding to double, which adds at most
// u times the part. A twiddle of modulus 1 is then off by at most
// u + 2^-58.5 <= (1 + 2^-5) u. The symmetries read in operator() are exact.
TwiddleTable::TwiddleTable(std::uint64_t n)
    : scale_(n < 8 ? 8 / n : 1),
      eighth_(std::max<std::uint64_t>(n, 8) / 8),
      octant_shift_(static_cast<unsigned>(std::countr_zero(eighth_))),
      cos_sin_(2 * (eighth_ + 1)) {
    constexpr unsigned kLowBits = 10;
    constexpr std::uint64_t kLow = std::uint64_t{1} << kLowBits;
    const std::uint64_t full = std::max<std::uint64_t>(n, 8);
    const std::vector<long double> low = wide_cos_sin(full, 1, std::min(kLow, eighth_ + 1));
    const std::vector<long double> high = wide_cos_sin(full, kLow, (eighth_ >> kLowBits) + 1);
    for (std::uint64_t r = 0; r <= eighth_; ++r) {
        const std::uint64_t h = r >> kLowBits;
        const std::uint64_t l = r & (kLow - 1);
        const long double ch = high[2 * h];
        const long double sh = high[2 * h + 1];
        const long double cl = low[2 * l];
        const long double sl = low[2 * l + 1];
        cos_sin_[2 * r] = static_cast<double>(ch * cl - sh * sl);
        cos_sin_[2 * r + 1] = static_cast<double>(sh * cl + ch * sl);
    }
}

void TwiddleTable::fill(std::uint64_t first, std::uint64_t stride, std::size_t count, double* re, double* im) const {
    if (count == 0) return;
    const std::uint64_t octant = first * scale_ >> octant_shift_;
    if (((first + (count - 1) * stride) * scale_ >> octant_shift_) != octant) {
        for (std::size_t i = 0; i < count; ++i) {
            const Twiddle w = (*this)(first + i * stride);
            re[i] = w.re;
            im[i] = w.im;
        }
        return;
    }
    // As operator() with the octant fixed: the entries are read forwards or
    // backwards, the real part from the stored cos or sin, and the signs of the
    // quarter turn and the conjugation are the same for the whole run.
    const bool odd = (octant & 1U) != 0;
    const std::uint64_t quarter = (octant >> 1U) & 3U;
    const double re_sign = quarter == 1 || quarter == 2 ? -1.0 : 1.0;
    const double im_sign = quarter <= 1 ? -1.0 : 1.0;
    const std::size_t re_at = ((quarter & 1U) != 0) != odd ? 1 : 0;
    const std::uint64_t r = first * scale_ & (eighth_ - 1);
    const double* entry = cos_sin_.data() + 2 * (odd ? eighth_ - r : r);
    const std::ptrdiff_t step = 2 * static_cast<std::ptrdiff_t>(stride * scale_) * (odd ? -1 : 1);
    for (std::size_t i = 0; i < count; ++i, entry += step) {
        re[i] = re_sign * entry[re_at];
        im[i] = im_sign * entry[1 - re_at];
    }
}

}  // namespace kesto
