#include "numerics/fft.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "numerics/fft_plans.hpp"
#include "numerics/fft_roundoff.hpp"
#include "base/interrupt.hpp"
#include "base/panic.hpp"
#include "base/saturating.hpp"
#include "numerics/loose_tail.hpp"
#include "numerics/search.hpp"
#include "numerics/truncation.hpp"
#include "parallel/pool.hpp"

namespace kesto {

namespace {

// Zero-padded copy of values (length n) transformed in place into its spectrum.
// The values are upper bounds on true masses, so a negative one (round-off
// left by an earlier step) is taken as 0, which is still an upper bound and
// keeps every product in the convolution non-negative. The buffer is written
// before the plan is asked for, so that its pages are faulted in while the
// plan may still be being made.
void forward_transform(std::span<const double> values, std::uint64_t n, const TransformBuffer& buffer) {
    double* signal = buffer.signal();
    std::transform(values.begin(), values.end(), signal, [](double v) { return v > 0.0 ? v : 0.0; });
    std::fill(signal + values.size(), signal + n, 0.0);
    run_transform({n, TransformDirection::Forward}, buffer);
}

// Sum of the non-negative parts of values: the ||x||_1 of what forward_transform transforms.
double positive_mass(std::span<const double> values) {
    double total = 0.0;
    for (const double v : values) total += v > 0.0 ? v : 0.0;
    return total;
}

// An upper bound on a true value from its computed estimate and a bound on
// the estimate's error: the sum, lifted past its own rounding (s (1 + 2^-51)
// rounds to at least the next double above s, for the normal s that a bound
// of at least kErrorFloor guarantees), and never negative.
double upper_bound_of(double estimate, double error_bound) {
    const double upper = (estimate + error_bound) * (1.0 + 0x1p-51);
    return upper > 0.0 ? upper : 0.0;
}

// Added to every error bound: covers gradual underflow anywhere in the
// pipeline (each rounding of a subnormal is off by at most 2^-1075) and keeps
// the bounds normal numbers.
constexpr double kErrorFloor = 1e-300;

// The spectrum transformed back in place; returns the (unnormalised) signal.
const double* inverse_transform(std::uint64_t n, const TransformBuffer& buffer) {
    run_transform({n, TransformDirection::Inverse}, buffer);
    return buffer.signal();
}

// Sums over the half spectrum of |A_k|, |B_k| and |A_k B_k| of the two
// factors of a product, for the round-off bound of a convolution.
struct ProductSums {
    double first = 0.0;
    double second = 0.0;
    double product = 0.0;
};

// product[k] *= factor[k] over `bins` complex bins; returns the magnitudes' sums.
ProductSums multiply_spectra(const TransformBuffer& product, const TransformBuffer& factor, std::size_t bins) {
    TransformComplex* p = product.bins();
    const TransformComplex* f = factor.bins();
    ProductSums sums;
    for (std::size_t k = 0; k < bins; ++k) {
        const double first = std::sqrt(p[k][0] * p[k][0] + p[k][1] * p[k][1]);
        const double second = std::sqrt(f[k][0] * f[k][0] + f[k][1] * f[k][1]);
        sums.first += first;
        sums.second += second;
        sums.product += first * second;
        const double re = p[k][0] * f[k][0] - p[k][1] * f[k][1];
        const double im = p[k][0] * f[k][1] + p[k][1] * f[k][0];
        p[k][0] = re;
        p[k][1] = im;
    }
    return sums;
}

// What the round-off bound of a self-convolution needs from the powered
// spectrum, summed over a range of half-spectrum bins: sum |z_k^n| and
// sum W_k, with W_k >= (|z_k| + e)^(n-1) for every true bin within e of the
// computed z_k (Algorithms of the bound: self_convolution_error_bound).
struct PowerSums {
    double magnitude = 0.0;
    double weight = 0.0;
};

// How W_k is bounded from |z_k| and the computed |z_k^n|, for a forward error e:
// where |z| >= threshold = 64 n e, (|z| + e)^(n-1) <= |z|^(n-1) e^((n-1) e / |z|)
// <= |z^n| / ((1 - phi) |z|) * (1 + slope / |z|) with slope = 1.01 (n-1) e,
// phi the powering error; below it, (|z| + e)^(n-1) <= (65 n e)^(n-1).
struct WeightRule {
    double threshold;
    double slope;
    double small_weight;
    double power_scale;  // 1 / (1 - phi)
};

// Whether raise_bins_to_power's chain, applied to any complex number of
// magnitude at most r, ends at exactly zero. It follows the chain on bounds:
// a computed product of numbers of magnitudes at most a and b has magnitude at
// most a b (1 + sqrt(5) u) plus what underflow adds (each of its six roundings
// at most 2^-1075), which (1 + 2^-50) and 2^-1070 cover; and where a b is below
// 2^-1076, every partial product rounds to zero, and so does the product. A
// zero stays zero, and the chain multiplies it into the result.
bool power_vanishes(double r, std::uint32_t n) {
    // a b < 2^-1076 (not a double) is tested as (a 2^50)(b 2^50) < 2^-976, exact scalings.
    const auto product_bound = [](double a, double b) {
        const double scaled = (a * 0x1p50) * (b * 0x1p50);
        if (scaled < 0x1p-976) return 0.0;
        return a * b * (1.0 + 0x1p-50) + 0x1p-1070;
    };
    double base = r;
    std::uint32_t e = n;
    for (; (e & 1U) == 0; e >>= 1U) base = product_bound(base, base);
    double acc = base;
    for (e >>= 1U; e != 0; e >>= 1U) {
        base = product_bound(base, base);
        if (e & 1U) acc = product_bound(acc, base);
    }
    return acc == 0.0;
}

// The largest r for which power_vanishes(r, n) holds (it holds at 0 and, the
// bounds being monotone, at every r below one where it holds), found by
// bisection over the ordered bit patterns of the non-negative doubles up to 2.
double vanishing_magnitude(std::uint32_t n) {
    if (power_vanishes(2.0, n)) return 2.0;
    const std::uint64_t first_failing = first_satisfying(1, std::bit_cast<std::uint64_t>(2.0), [n](std::uint64_t bits) {
        return !power_vanishes(std::bit_cast<double>(bits), n);
    });
    return std::bit_cast<double>(first_failing - 1);
}

// A bound on the magnitude of a complex number whose computed magnitude is m
// (the square root of the sum of the squares): at least 2^-500, the squares'
// roundings change it by under a relative 2^-51; below, the number is below
// 2^-499 (its larger part's square would be normal, and m at least 2^-500).
// NaN stays NaN.
double magnitude_bound(double m) {
    const double lifted = m * (1.0 + 0x1p-50);
    return lifted >= 0x1p-499 || std::isnan(lifted) ? lifted : 0x1p-499;
}

// Every bin raised to the power n >= 1 by binary exponentiation (the complex
// counterpart of pow_usize; the product starts at the lowest set bit instead
// of multiplying 1 by it), returning the sums of the bound. Bins are taken in
// fixed-size blocks split into real and imaginary parts, so that the squarings
// of a block stay in registers and cache and vectorise; lanes past the last
// bin compute on zeros and are dropped. Sums run per lane and then over the
// lanes in order, so both clones add in the same order. The clones differ only
// in vector width, not in their roundings (the file is built without fused
// multiply-add contraction).
//
// A block whose every lane's magnitude is at most vanishing_magnitude ends at
// zero (power_vanishes) and is not raised at all. Only the sign of a zero bin
// can differ from the full chain's, and a zero adds and multiplies alike in
// either sign, so no output changes.
__attribute__((target_clones("avx512f", "avx2", "default")))
PowerSums raise_bins_to_power(TransformComplex* z, std::size_t bins, std::uint32_t n, const WeightRule& rule) {
    constexpr std::size_t kBlock = 64;
    alignas(64) double base_re[kBlock];
    alignas(64) double base_im[kBlock];
    alignas(64) double acc_re[kBlock];
    alignas(64) double acc_im[kBlock];
    alignas(64) double base_magnitude[kBlock];
    alignas(64) double lane_magnitude[kBlock] = {};
    alignas(64) double lane_weight[kBlock] = {};
    const auto square_base = [&] {
        for (std::size_t k = 0; k < kBlock; ++k) {
            const double re = base_re[k] * base_re[k] - base_im[k] * base_im[k];
            const double im = base_re[k] * base_im[k] + base_im[k] * base_re[k];
            base_re[k] = re;
            base_im[k] = im;
        }
    };
    const double vanishing = vanishing_magnitude(n);
    for (std::size_t start = 0; start < bins; start += kBlock) {
        const std::size_t width = std::min(kBlock, bins - start);
        if (width == kBlock) {
            for (std::size_t k = 0; k < kBlock; ++k) {
                base_re[k] = z[start + k][0];
                base_im[k] = z[start + k][1];
            }
        } else {
            for (std::size_t k = 0; k < kBlock; ++k) {
                base_re[k] = k < width ? z[start + k][0] : 0.0;
                base_im[k] = k < width ? z[start + k][1] : 0.0;
            }
        }
        for (std::size_t k = 0; k < kBlock; ++k) {
            base_magnitude[k] = std::sqrt(base_re[k] * base_re[k] + base_im[k] * base_im[k]);
        }
        // The largest magnitude, or NaN if any lane has one (never vanishing).
        double largest = 0.0;
        for (std::size_t k = 0; k < kBlock; ++k) {
            const double m = base_magnitude[k];
            largest = !(m <= largest) && !std::isnan(largest) ? m : largest;
        }
        if (magnitude_bound(largest) <= vanishing) {
            // Magnitudes of 0, so each weight is 0 or the small one, as the rule below gives.
            std::fill(acc_re, acc_re + kBlock, 0.0);
            std::fill(acc_im, acc_im + kBlock, 0.0);
            for (std::size_t k = 0; k < kBlock; ++k) {
                const double in_range = k < width ? 1.0 : 0.0;
                lane_weight[k] += in_range * (base_magnitude[k] >= rule.threshold ? 0.0 : rule.small_weight);
            }
        } else {
            std::uint32_t e = n;
            for (; (e & 1U) == 0; e >>= 1U) square_base();
            std::copy(base_re, base_re + kBlock, acc_re);
            std::copy(base_im, base_im + kBlock, acc_im);
            for (e >>= 1U; e != 0; e >>= 1U) {
                square_base();
                if (e & 1U) {
                    for (std::size_t k = 0; k < kBlock; ++k) {
                        const double re = acc_re[k] * base_re[k] - acc_im[k] * base_im[k];
                        const double im = acc_re[k] * base_im[k] + acc_im[k] * base_re[k];
                        acc_re[k] = re;
                        acc_im[k] = im;
                    }
                }
            }
            for (std::size_t k = 0; k < kBlock; ++k) {
                const double in_range = k < width ? 1.0 : 0.0;
                const double magnitude = std::sqrt(acc_re[k] * acc_re[k] + acc_im[k] * acc_im[k]);
                const double m = base_magnitude[k];
                const double weight = m >= rule.threshold
                                          ? magnitude * rule.power_scale / m * (1.0 + rule.slope / m)
                                          : rule.small_weight;
                lane_magnitude[k] += in_range * magnitude;
                lane_weight[k] += in_range * weight;
            }
        }
        for (std::size_t k = 0; k < width; ++k) {
            z[start + k][0] = acc_re[k];
            z[start + k][1] = acc_im[k];
        }
    }
    PowerSums sums;
    for (std::size_t k = 0; k < kBlock; ++k) {
        sums.magnitude += lane_magnitude[k];
        sums.weight += lane_weight[k];
    }
    return sums;
}

// Bins per pool task when powering a spectrum.
constexpr std::size_t kPowerGrain = std::size_t{1} << 16;

// Per-output error bound of convolve for inputs of masses ||a||_1 and ||b||_1,
// transform length n and the product's magnitude sums. With A, B the exact
// spectra and f = transform_error_factor(n), each computed bin is within
// e_a = f ||a||_1 of A_k (and e_b of B_k); the computed product
// P_k = fl(Â_k B̂_k) = Â_k B̂_k (1 + t), |t| < 3u, so
//   |P_k - A_k B_k| <= e_a |B̂_k| + e_b |Â_k| + e_a e_b + 3u |Â_k B̂_k|.
// The inverse transform turns spectral errors d into at most ||d||_1 per output
// and adds f ||P||_1 of its own; both are divided by n. The real transforms keep
// half the spectrum, so full sums are at most twice the kept ones. The leading
// factor 2 covers the rounding of the sums and the second-order terms.
double convolution_error_bound(std::uint64_t n, double mass_a, double mass_b, const ProductSums& sums) {
    const double f = transform_error_factor(n);
    const double e_a = f * mass_a;
    const double e_b = f * mass_b;
    const double half = static_cast<double>(n / 2 + 1);
    const double spectral = e_a * sums.second + e_b * sums.first + half * e_a * e_b +
                            (3.0 * kUnitRoundoff + f * (1.0 + 3.0 * kUnitRoundoff)) * sums.product;
    return 2.0 * 2.0 * spectral / static_cast<double>(n) + kErrorFloor;
}

// The rule for W_k (see WeightRule) at forward error e and count n >= 2.
WeightRule weight_rule(double e, std::uint64_t count) {
    const double n = static_cast<double>(count);
    const double phi = power_relative_error(count);
    return {.threshold = 64.0 * n * e,
            .slope = 1.01 * (n - 1.0) * e,
            .small_weight = std::pow(65.0 * n * e, n - 1.0),
            .power_scale = 1.0 / (1.0 - phi)};
}

// Per-output error bound of the count-fold self-convolution of a non-negative
// vector of mass ||a||_1 at transform length n. Each computed bin Â_k is within
// e = f ||a||_1 of A_k; powering gives Ẑ_k = Â_k^n (1 + phi_k), |phi_k| <= phi,
// and |Â_k^n - A_k^n| <= n e max(|A_k|, |Â_k|)^(n-1) <= n e W_k, so
//   sum_k |Ẑ_k - A_k^n| <= n e sum W_k + phi / (1 - phi) sum |Ẑ_k|
// over the full spectrum (twice the half spectrum). The inverse adds
// f sum |Ẑ_k|; everything is divided by n. Factor 2 as in convolution_error_bound.
double self_convolution_error_bound(std::uint64_t n, double mass, std::uint64_t count, const PowerSums& sums) {
    const double f = transform_error_factor(n);
    const double phi = power_relative_error(count);
    const double spectral = static_cast<double>(count) * f * mass * sums.weight + (phi / (1.0 - phi) + f) * sums.magnitude;
    return 2.0 * 2.0 * spectral / static_cast<double>(n) + kErrorFloor;
}

// The count-fold self-convolution of values at transform length n, left
// (unnormalised) in the buffer's real view; returns its per-output error bound
// after division by n. A stop request is polled between the passes, each of
// which can take most of a second at the largest lengths; a stopped call
// leaves the buffer unfinished, and its caller discards it.
double self_convolve_in_place(std::span<const double> values, std::uint64_t n, std::uint64_t count,
                              const TransformBuffer& spectrum) {
    const std::size_t bins = n / 2 + 1;
    const double mass = positive_mass(values);
    if (stop_requested()) return 0.0;
    forward_transform(values, n, spectrum);
    if (stop_requested()) return 0.0;
    const WeightRule rule = weight_rule(transform_error_factor(n) * mass, count);
    // Each bin is powered on its own, so splitting the bins over the pool
    // leaves every value as a single pass would compute it; the chunks are
    // fixed by the length, and their sums are added in chunk order.
    const std::size_t chunks = (bins + kPowerGrain - 1) / kPowerGrain;
    std::vector<PowerSums> chunk_sums(chunks);
    parallel_for(chunks, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c) {
            if (stop_requested()) return;  // the caller discards a stopped call's result
            const std::size_t first = c * kPowerGrain;
            chunk_sums[c] = raise_bins_to_power(spectrum.bins() + first, std::min(kPowerGrain, bins - first),
                                                static_cast<std::uint32_t>(count), rule);
        }
    });
    PowerSums sums;
    for (const PowerSums& chunk : chunk_sums) {
        sums.magnitude += chunk.magnitude;
        sums.weight += chunk.weight;
    }
    if (stop_requested()) return 0.0;
    inverse_transform(n, spectrum);
    return self_convolution_error_bound(n, mass, count, sums);
}

// Outputs per pool task where each output of a window is computed on its own.
constexpr std::size_t kOutputGrain = std::size_t{1} << 16;

// Exponentials e^(step * m) for m = 0..63: with one exact exponential per
// block of 64, they give e^(x + step m) by a single product each.
constexpr std::size_t kExpBlock = 64;
std::array<double, kExpBlock> exp_steps(double step) {
    std::array<double, kExpBlock> table{};
    for (std::size_t m = 0; m < kExpBlock; ++m) table[m] = std::exp(step * static_cast<double>(m));
    return table;
}

// Upper bounds on a window of outputs and, beside each, how far it was lifted
// above the estimate it came from: the round-off charge, which guides where
// one more tilted transform would pay (empty where none could run).
struct WindowBounds {
    std::vector<double> bounds;
    std::vector<double> charges;
};

// A tilt, applied to the law truncated after index `through` (by default, not at all).
struct TailTilt {
    double tilt;
    std::uint64_t through = std::numeric_limits<std::uint64_t>::max();
};

// Composition commutes with exponential tilting: with v_i = a_i e^(t (i - i0)) s,
// the count-fold self-convolution of v is c_k e^(t (k - count i0)) s^count, c
// being that of a. The transform's round-off is bounded relative to the tilted
// mass, whose bulk lies in c's upper tail; untilted, the bound shrinks like
// e^(-t k) there, where the untilted transform's fixed bound swamps the
// masses. Each output keeps the smaller of the upper bounds.
//
// t is a dyadic rational of at most 21 significant bits (the caller's choice),
// so t (i - i0), t r and t m below are exact. What rounds: each v_i is within
// 8u of its exact value for the computed s (two exponentials, three products),
// so the exact convolution of the computed v is within a factor (1 + 8u)^count
// of the tilted c; the exponent C - t r - t start, C = -count ln s, is within
// 8u (|C| + t (r + W) + 1) of its exact value; the untilting exponentials and
// products add under 8u. eta covers all of them, twice over.
//
// Truncated after index `through`, the law is unchanged on the outputs up to
// through: indices are non-negative, so every sum that uses a dropped index
// exceeds it. Only those outputs are tightened; the dropped far tail, which
// would dominate the tilted mass of a heavy-tailed law at a tilt this large,
// then no longer sets the round-off bound.
void tighten_with_tilt(std::span<const double> probs, std::uint64_t count, std::uint64_t lo, const TailTilt& tail,
                       std::uint64_t n, const TransformBuffer& spectrum, WindowBounds& window) {
    const double tilt = tail.tilt;
    const bool truncated = tail.through < probs.size() - 1;
    if (truncated && tail.through < lo) return;
    // Each untilting factor e^(-tilt m), m < 64, must be a normal number for
    // the rounding below to hold (and an infinite base times an underflowed
    // factor would not be a bound at all); a tilt that steep bounds nothing.
    if (!(tilt * static_cast<double>(kExpBlock - 1) <= 700.0)) return;
    const std::uint64_t i0 = lo / count;
    const std::uint64_t r = lo - i0 * count;
    const std::size_t len = truncated ? static_cast<std::size_t>(tail.through) + 1 : probs.size();
    std::vector<double>& result = window.bounds;
    const std::size_t outputs =
        truncated ? static_cast<std::size_t>(std::min<std::uint64_t>(result.size(), tail.through - lo + 1))
                  : result.size();

    const std::array<double, kExpBlock> up = exp_steps(tilt);
    std::vector<double> tilted(len);
    for (std::size_t start = 0; start < len; start += kExpBlock) {
        const double base = std::exp(tilt * (static_cast<double>(start) - static_cast<double>(i0)));
        const std::size_t width = std::min(kExpBlock, len - start);
        for (std::size_t m = 0; m < width; ++m) {
            const double p = probs[start + m];
            tilted[start + m] = (p > 0.0 ? p : 0.0) * (base * up[m]);
        }
    }
    double total = 0.0;
    for (const double v : tilted) total += v;
    if (!(total > 0.0 && std::isfinite(total))) return;
    const double s = 1.0 / total;
    for (double& v : tilted) v *= s;
    const double log_norm = -static_cast<double>(count) * std::log(s);

    const double error_bound = self_convolve_in_place(tilted, n, count, spectrum);
    if (stop_requested()) return;  // the caller discards a stopped call's result
    const double offset = log_norm - tilt * static_cast<double>(r);
    const double eta = 2.0 * std::expm1(8.0 * kUnitRoundoff *
                                        (static_cast<double>(count) + std::fabs(log_norm) +
                                         tilt * (static_cast<double>(r) + static_cast<double>(outputs)) + 2.0));
    const std::array<double, kExpBlock> down = exp_steps(-tilt);
    const bool charged = !window.charges.empty();
    const double* signal = spectrum.signal();
    const double scale = 1.0 / static_cast<double>(n);
    // Each block of outputs is untilted on its own, so the pool may share them.
    const std::size_t blocks = (outputs + kExpBlock - 1) / kExpBlock;
    parallel_for(blocks, kOutputGrain / kExpBlock, [&](std::size_t first_block, std::size_t end_block) {
        for (std::size_t start = first_block * kExpBlock; start < std::min(end_block * kExpBlock, outputs);
             start += kExpBlock) {
            const double base = std::exp(offset - tilt * static_cast<double>(start)) * (1.0 + eta);
            const std::size_t width = std::min(kExpBlock, outputs - start);
            // The block's outputs in runs that read the signal without wrapping.
            for (std::size_t m = 0; m < width;) {
                const std::uint64_t source = (lo + start + m) % n;
                const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(width - m, n - source));
                const double* from = signal + source;
                double* to = result.data() + start + m;
                double* charge = charged ? window.charges.data() + start + m : nullptr;
                const double* factors = down.data() + m;
                for (std::size_t i = 0; i < run; ++i) {
                    const double estimate = from[i] * scale;
                    const double lifted = estimate + error_bound;
                    // A non-positive lifted value bounds a true mass of 0; an infinite
                    // factor (far below the tilt's reach) never replaces a bound.
                    const double factor = base * factors[i];
                    const double bound = lifted > 0.0 ? lifted * factor : 0.0;
                    const double upper = bound > kErrorFloor ? bound : kErrorFloor;
                    if (upper < to[i]) {
                        to[i] = upper;
                        if (charged) charge[i] = upper - (estimate > 0.0 ? estimate * factor : 0.0);
                    }
                }
                m += run;
            }
        }
    });
}

// The smallest of the tilted transforms' bounds on each of the window_len
// outputs from lo (infinite where there is none), the tilts taken one after
// another on one buffer of length n.
WindowBounds tightest_tilted_bounds(std::span<const double> probs, std::uint64_t count, std::uint64_t lo,
                                    std::uint64_t window_len, std::span<const double> tilts, std::uint64_t n,
                                    bool charged) {
    WindowBounds window{.bounds = std::vector<double>(window_len, std::numeric_limits<double>::infinity()),
                        .charges = std::vector<double>(charged ? window_len : 0, 0.0)};
    if (tilts.empty()) return window;
    const TransformBuffer spectrum(n / 2 + 1);
    for (const double tilt : tilts) {
        if (stop_requested()) break;  // the caller discards a stopped call's result
        tighten_with_tilt(probs, count, lo, {.tilt = tilt}, n, spectrum, window);
    }
    return window;
}

// Most truncated tilted transforms one self-convolution runs after the first ones.
constexpr int kRefinementPasses = 24;
// The share of an upper tail that may be round-off charge before they are run.
constexpr double kLooseShare = 1e-6;
// A prefix at least this long keeps its tilts (at most 128 / its length) below
// 11, steep enough for tighten_with_tilt to take.
constexpr std::uint64_t kShortestPrefix = 12;

// Whether refine_upper_tail could run any transform: its first rung truncates
// the law above index mode + 1 + kShortestPrefix at the least, and the mode of
// the window is at or above lo. Where it cannot (as after many copies, whose
// window lies far beyond one copy's support), no charges are kept.
bool may_refine(std::size_t len, std::uint64_t lo, double tail_level) {
    return tail_level > 0.0 && lo < len && len - lo > kShortestPrefix + 2;
}

// The index from which the round-off charges add up to at most `charge` (one past the window if none).
std::size_t charge_end(std::span<const double> charges, double charge) {
    double tail = 0.0;
    std::size_t j = charges.size();
    while (j > 0 && tail + charges[j - 1] <= charge) tail += charges[--j];
    return j;
}

// Where the upper tail, down to a mass of tail_level, is still mostly charge,
// a ladder of tilted transforms covers it from the first loose index on, each
// of the law truncated half as far again above its first output as that is
// above the window's mode (so the far tail, which at the tilt needed would hold
// most of the tilted mass, no longer sets the charge) and tilted towards that
// output; the next starts where its outputs end. A rung bounds best near its
// first output, so while a loose tail remains above where the last ladder
// started, another starts there. The untruncated law is the level tilts'.
void refine_upper_tail(std::span<const double> probs, std::uint64_t count, std::uint64_t lo, double tail_level,
                       std::uint64_t n, const TransformBuffer& spectrum, WindowBounds& window) {
    const auto peak = std::max_element(window.bounds.begin(), window.bounds.end());
    const std::uint64_t mode = lo + static_cast<std::uint64_t>(peak - window.bounds.begin());
    std::uint64_t start = mode;
    int passes = 0;
    while (passes < kRefinementPasses && !stop_requested()) {
        const std::optional<std::size_t> loose =
            first_loose_tail(window.bounds, window.charges, tail_level, kLooseShare);
        if (!loose || lo + *loose <= start) return;
        start = lo + *loose;
        // A rung bounds only outputs below the ones it truncates, so it leaves the charges above them as they were.
        const std::uint64_t end = lo + charge_end(window.charges, kLooseShare * tail_level);
        const int before = passes;
        for (std::uint64_t target = start; passes < kRefinementPasses && target < end; ++passes) {
            const std::optional<std::uint64_t> through =
                checked_add(target, std::max<std::uint64_t>((target - mode) / 2, kShortestPrefix));
            if (!through || *through >= probs.size() - 1 || stop_requested()) break;
            const std::optional<double> tilt = tilt_towards(probs.first(*through + 1), count, lo + n - 1, target);
            if (tilt) tighten_with_tilt(probs, count, lo, {.tilt = *tilt, .through = *through}, n, spectrum, window);
            target = *through + 1;
        }
        if (passes == before) return;  // nothing changed, so the same index is still the first loose one
    }
}

// How far above a rigorous bound a plain transform's value may lie and still
// be kept (relative): beyond it, the value is mostly round-off.
constexpr double kRoundoffTolerance = 0x1p-10;

// Up to this many entries in the shorter input, convolve sums the products
// directly: as fast as the transforms there, and its round-off is relative.
constexpr std::size_t kDirectConvolutionMax = 32;

// The convolution summed directly, each entry an upper bound: a sum of at most
// m non-negative products, added in order, is within a relative (m + 1) u of
// the exact one (each product rounds once, each partial sum once), so
// (m + 3) u more, past the rounding of that product, covers it.
std::vector<double> direct_convolution(std::span<const double> a, std::span<const double> b) {
    const std::span<const double> shorter = a.size() <= b.size() ? a : b;
    const std::span<const double> longer = a.size() <= b.size() ? b : a;
    std::vector<double> result(a.size() + b.size() - 1, 0.0);
    for (std::size_t i = 0; i < shorter.size(); ++i) {
        const double s = shorter[i] > 0.0 ? shorter[i] : 0.0;
        for (std::size_t j = 0; j < longer.size(); ++j) result[i + j] += s * (longer[j] > 0.0 ? longer[j] : 0.0);
    }
    const double lift = 1.0 + static_cast<double>(shorter.size() + 3) * kUnitRoundoff;
    for (double& v : result) v *= lift;
    return result;
}

// Smallest power of two >= n, or nothing when it does not fit in 64 bits.
std::optional<std::uint64_t> checked_bit_ceil(std::uint64_t n) {
    if (n > (std::uint64_t{1} << 63)) return std::nullopt;
    return std::bit_ceil(n);
}

PldError fft_length_overflow() { return PldError::numerical("self-composition FFT length overflow"); }

}  // namespace

std::vector<double> convolve(std::span<const double> a, std::span<const double> b) {
    if (a.empty() || b.empty()) return {};
    if (a.size() == 1 && b.size() == 1) return {a[0] * b[0]};
    if (std::min(a.size(), b.size()) <= kDirectConvolutionMax) return direct_convolution(a, b);

    const std::uint64_t result_len = a.size() + b.size() - 1;
    const std::uint64_t n = std::bit_ceil(result_len);
    const std::size_t bins = n / 2 + 1;
    std::vector<double> result(result_len);
    get_planner().run_while_planning({{n, TransformDirection::Forward}, {n, TransformDirection::Inverse}}, [&] {
        const TransformBuffer spectrum(bins);
        const TransformBuffer other_spectrum(bins);
        // Each transform is single-threaded, so running the two at once leaves
        // their values as they are. A stop request is polled between the
        // passes; a stopped call's result is discarded by its caller.
        parallel_invoke([&] { forward_transform(a, n, spectrum); },
                        [&] { forward_transform(b, n, other_spectrum); });
        if (stop_requested()) return;
        const ProductSums sums = multiply_spectra(spectrum, other_spectrum, bins);
        const double* signal = inverse_transform(n, spectrum);
        const double error_bound = convolution_error_bound(n, positive_mass(a), positive_mass(b), sums);

        // The inverse is unnormalised. n is a power of two, so multiplying by
        // 1/n rounds exactly as dividing by n does. Every output is lifted by
        // the round-off bound, so none is below the exact convolution.
        const double scale = 1.0 / static_cast<double>(n);
        for (std::size_t i = 0; i < result_len; ++i) result[i] = upper_bound_of(signal[i] * scale, error_bound);
    });
    return result;
}

Result<std::uint64_t> self_convolution_full_result_len(std::uint64_t len, std::uint64_t count) {
    KESTO_ASSERT(len >= 1 && count >= 1, "self-convolution of an empty vector or zero copies");
    const std::optional<std::uint64_t> grown = checked_mul(count - 1, len - 1);
    const std::optional<std::uint64_t> full_len = grown ? checked_add(*grown, len) : std::nullopt;
    if (!full_len) return fail(PldError::numerical("self-composition result length overflow"));
    return *full_len;
}

Result<std::uint64_t> select_self_convolution_strategy(std::uint64_t full_len, std::uint64_t window_len,
                                                       std::uint64_t input_len, bool truncation_active) {
    const std::optional<std::uint64_t> full_fft_len = checked_bit_ceil(full_len);
    if (!full_fft_len) return fail(fft_length_overflow());
    if (truncation_active) {
        const std::optional<std::uint64_t> window_fft_len = checked_bit_ceil(std::max(window_len, input_len));
        if (!window_fft_len) return fail(fft_length_overflow());
        if (*window_fft_len <= kMaxSelfConvolutionFftLength &&
            (*full_fft_len > kMaxSelfConvolutionFftLength || *window_fft_len <= *full_fft_len / 4)) {
            return *window_fft_len;
        }
    }
    if (*full_fft_len > kMaxSelfConvolutionFftLength) {
        return fail(PldError::convolution_too_large(*full_fft_len, kMaxSelfConvolutionFftLength));
    }
    return *full_fft_len;
}

Status check_self_convolution_size(std::uint64_t len, std::uint64_t count, bool truncation_active) {
    if (count > kMaxSelfConvolutionCount) {
        return fail(PldError::invalid_parameter("self-composition count must not exceed " +
                                                std::to_string(kMaxSelfConvolutionCount)));
    }
    const std::uint64_t full_len = KESTO_TRY(self_convolution_full_result_len(len, count));
    // The narrowest window is the input's length; a wider one only needs a longer transform.
    KESTO_TRY(select_self_convolution_strategy(full_len, len, len, truncation_active));
    return {};
}

Result<std::vector<double>> self_convolve_with_bounds(std::span<const double> probs, std::uint64_t count,
                                                      std::uint64_t lo, std::uint64_t hi, bool truncation_active,
                                                      std::span<const double> tilts, double tail_level) {
    KESTO_ASSERT(probs.size() >= 2, "self-convolution needs at least two points");
    KESTO_TRY(check_self_convolution_size(probs.size(), count, truncation_active));
    const std::uint64_t full_len = KESTO_TRY(self_convolution_full_result_len(probs.size(), count));
    KESTO_ASSERT(lo <= hi && hi < full_len, "self-convolution window outside the result");
    const std::uint64_t window_len = hi - lo + 1;

    // The length is settled, and may fail, before any buffer is allocated.
    const std::uint64_t n =
        KESTO_TRY(select_self_convolution_strategy(full_len, window_len, probs.size(), truncation_active));
    const std::size_t bins = n / 2 + 1;
    // 1/n is exact, as in convolve.
    const double scale = 1.0 / static_cast<double>(n);

    // The plans, in the order the passes below first need them.
    const std::vector<TransformKey> transforms{{n, TransformDirection::Forward}, {n, TransformDirection::Inverse}};

    // The tilted transforms, one after another on a buffer of their own, and
    // the untilted one run at once; each transform is single-threaded, so the
    // values do not depend on it. Each output keeps the smallest bound of the
    // tilts, in whatever order they come. All run at the same length: at half
    // of it, each tilted output would also hold the tilted mass n / 2 below
    // it, which, untilted, is the body of the law scaled by only
    // e^(-tilt n / 2), far above the deep tail it is meant to bound.
    const bool refining = may_refine(probs.size(), lo, tail_level);
    WindowBounds window;
    const TransformBuffer spectrum(bins);
    double error_bound = 0.0;
    get_planner().run_while_planning(transforms, [&] {
        parallel_invoke([&] { error_bound = self_convolve_in_place(probs, n, count, spectrum); },
                        [&] { window = tightest_tilted_bounds(probs, count, lo, window_len, tilts, n, refining); });
    });
    if (stop_requested()) return fail(PldError::interrupted());

    // The untilted round-off is a fixed amount per output, small against the
    // body of the result. Cyclic read from lo: with the windowed length, mass
    // outside the window folds into it, which only adds to the bounds. No
    // output is taken below the untilted value unless that value exceeds the
    // tightest bound by more than a relative 2^-10: so tightening never makes
    // a result less pessimistic than the plain transform's where that one was
    // accurate, and replaces it where it was mostly round-off.
    const double* signal = spectrum.signal();
    parallel_for(window_len, kOutputGrain, [&](std::size_t begin, std::size_t end) {
        // In runs that read the signal without wrapping.
        for (std::size_t j = begin; j < end;) {
            const std::uint64_t source = (lo + j) % n;
            const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(end - j, n - source));
            const double* from = signal + source;
            double* to = window.bounds.data() + j;
            double* charge = refining ? window.charges.data() + j : nullptr;
            for (std::size_t i = 0; i < run; ++i) {
                const double plain = from[i] * scale;
                const double untilted = upper_bound_of(plain, error_bound);
                const double upper = std::min(untilted, to[i]);
                const double kept = plain <= upper * (1.0 + kRoundoffTolerance) ? std::max(plain, upper) : upper;
                if (refining && kept == plain) {
                    charge[i] = 0.0;
                } else if (refining && upper == untilted) {
                    charge[i] = kept - std::max(plain, 0.0);
                }
                to[i] = kept;
            }
            j += run;
        }
    });
    if (refining) refine_upper_tail(probs, count, lo, tail_level, n, spectrum, window);
    if (stop_requested()) return fail(PldError::interrupted());
    return std::move(window.bounds);
}

}  // namespace kesto
