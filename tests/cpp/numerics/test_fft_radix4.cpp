#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "numerics/fft_radix4.hpp"
#include "numerics/fft_twiddles.hpp"

namespace kesto {
namespace {

using Wide = std::complex<long double>;

// exp(-2 pi i k / n) in long double.
Wide wide_twiddle(std::uint64_t k, std::uint64_t n) {
    const long double angle = -2.0L * std::numbers::pi_v<long double> * static_cast<long double>(k) /
                              static_cast<long double>(n);
    return {std::cos(angle), std::sin(angle)};
}

// The unnormalised DFT of length n (a power of two) in long double, sign -1
// forward and +1 inverse: 11 more bits than the transform under test, so its
// own error (under 2^-60 ||x||_1 at these lengths) does not blur the comparison.
std::vector<Wide> wide_dft(std::vector<Wide> x, bool forward) {
    const std::size_t n = x.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1U;
        for (; (j & bit) != 0; bit >>= 1U) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    std::vector<Wide> roots(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k) roots[k] = forward ? wide_twiddle(k, n) : std::conj(wide_twiddle(k, n));
    for (std::size_t len = 2; len <= n; len *= 2) {
        const std::size_t step = n / len;
        for (std::size_t start = 0; start < n; start += len) {
            for (std::size_t j = 0; j < len / 2; ++j) {
                const Wide a = x[start + j];
                const Wide b = x[start + j + len / 2] * roots[j * step];
                x[start + j] = a + b;
                x[start + j + len / 2] = a - b;
            }
        }
    }
    return x;
}

// Non-negative, as the masses the convolutions transform: the errors of the
// bins near 0 then add up alike at every level.
std::vector<double> random_signal(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> x(n);
    for (double& v : x) v = uniform(rng);
    return x;
}

// Every twiddle of a length against long double sin and cos: the folding by
// octants and quarter turns reads the right entry with the right signs.
TEST(TwiddleTable, EveryTwiddleWithinItsBound) {
    for (const std::uint64_t n : {2U, 4U, 8U, 64U, 1U << 20U}) {
        const TwiddleTable table(n);
        long double worst = 0.0L;
        for (std::uint64_t k = 0; k < n; ++k) {
            const Twiddle w = table(k);
            worst = std::max(worst, std::abs(Wide(w.re, w.im) - wide_twiddle(k, n)));
        }
        EXPECT_LE(worst, kTwiddleError * 0x1p-53) << "length " << n;
    }
}

// The forward transform of a random signal, then the inverse of a spectrum,
// against the long double DFT, at every length from 2 to 2^22: the worst
// error per unit of ||input||_1 stays within radix4_error_factor (recorded
// beside it, for the measured margin).
TEST(RealTransform, ErrorWithinTheProvenFactor) {
    for (unsigned log_n = 1; log_n <= 22; ++log_n) {
        const std::uint64_t n = std::uint64_t{1} << log_n;
        const std::uint64_t m = n / 2;
        const RealTransform transform(n);
        const std::vector<double> x = random_signal(n, log_n);
        const std::vector<Wide> exact = wide_dft({x.begin(), x.end()}, true);

        std::vector<double> data(2 * (m + 1));
        std::copy(x.begin(), x.end(), data.begin());
        transform.forward(data.data());
        long double mass = 0.0L;
        for (const double v : x) mass += std::fabs(v);
        long double worst_forward = 0.0L;
        for (std::uint64_t k = 0; k <= m; ++k) {
            const std::uint64_t at = transform.spectrum_position(k);
            worst_forward = std::max(worst_forward, std::abs(Wide(data[2 * at], data[2 * at + 1]) - exact[k]));
        }
        worst_forward /= mass;

        // The inverse of the spectrum just computed (a Hermitian one, read as given).
        std::vector<Wide> spectrum(n);
        long double spectrum_mass = 0.0L;
        for (std::uint64_t k = 0; k <= m; ++k) {
            const std::uint64_t at = transform.spectrum_position(k);
            const bool real = k == 0 || k == m;
            spectrum[k] = Wide(data[2 * at], real ? 0.0 : data[2 * at + 1]);
            if (k > 0 && k < m) spectrum[n - k] = std::conj(spectrum[k]);
        }
        for (const Wide& v : spectrum) spectrum_mass += std::abs(v);
        const std::vector<Wide> signal = wide_dft(spectrum, false);
        transform.inverse(data.data());
        long double worst_inverse = 0.0L;
        for (std::uint64_t j = 0; j < n; ++j) {
            worst_inverse = std::max(worst_inverse, std::fabs(data[j] - signal[j].real()));
        }
        worst_inverse /= spectrum_mass;

        const double factor = radix4_error_factor(n);
        EXPECT_LE(worst_forward, factor) << "forward, length 2^" << log_n;
        EXPECT_LE(worst_inverse, factor) << "inverse, length 2^" << log_n;
        RecordProperty("length_2^" + std::to_string(log_n),
                       std::to_string(static_cast<double>(worst_forward) / 0x1p-53) + " " +
                           std::to_string(static_cast<double>(worst_inverse) / 0x1p-53) + " of " +
                           std::to_string(factor / 0x1p-53) + " u");
    }
}

}  // namespace
}  // namespace kesto
