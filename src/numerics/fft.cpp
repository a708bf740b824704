#include "numerics/fft.hpp"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>

#include "panic.hpp"
#include "parallel/interrupt.hpp"
#include "parallel/pool.hpp"

namespace kesto {

namespace {

// FFTW_ESTIMATE: measured plans run up to twice as fast, but making one takes
// seconds to minutes on the lengths self-composition uses (40 s at 2^20), far
// more than the transforms they would save in a process; they would also pick
// their algorithm, hence their roundings, by timing, differently per run.
constexpr unsigned kPlannerFlags = FFTW_ESTIMATE;

// An array from fftw_malloc, aligned as the plans' SIMD code expects.
template <class T>
class FftwArray {
public:
    explicit FftwArray(std::size_t size) : data_(static_cast<T*>(fftw_malloc(sizeof(T) * size))) {
        if (data_ == nullptr) throw std::bad_alloc();
    }
    ~FftwArray() { fftw_free(data_); }
    FftwArray(const FftwArray&) = delete;
    FftwArray& operator=(const FftwArray&) = delete;

    T* data() const { return data_; }

private:
    T* data_;
};

using ComplexArray = FftwArray<fftw_complex>;

// The real signal of an in-place transform: the array's first 2 (n/2 + 1) doubles.
double* real_view(const ComplexArray& buffer) { return reinterpret_cast<double*>(buffer.data()); }

// In-place real-to-complex and complex-to-real plans of one length: the signal
// occupies the first n doubles of an array of n/2 + 1 complex bins. In place,
// FFTW's estimated plans run about 1.5 times faster than out of place on the
// long lengths of self-composition, and one array is half the memory. They are
// never changed or destroyed once made, and run on caller-owned arrays (the
// new-array execute interface), so any number of threads share them.
struct TransformPlans {
    fftw_plan forward;
    fftw_plan inverse;
};

// The process-wide plan cache. FFTW's planner is not thread-safe, so plans are
// made under the lock; transforms run after it is released.
class Planner {
public:
    const TransformPlans& plans(std::uint64_t length) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = plans_.find(length);
        if (found != plans_.end()) return found->second;
        // References to map values survive rehashing, and entries are never erased.
        return plans_.emplace(length, make_plans(length)).first->second;
    }

private:
    static TransformPlans make_plans(std::uint64_t length) {
        const ComplexArray buffer(length / 2 + 1);
        fftw_iodim64 dim{static_cast<std::ptrdiff_t>(length), 1, 1};
        const TransformPlans plans{
            fftw_plan_guru64_dft_r2c(1, &dim, 0, nullptr, real_view(buffer), buffer.data(), kPlannerFlags),
            fftw_plan_guru64_dft_c2r(1, &dim, 0, nullptr, buffer.data(), real_view(buffer), kPlannerFlags),
        };
        KESTO_ASSERT(plans.forward != nullptr && plans.inverse != nullptr,
                     "FFTW could not plan a transform of length " + std::to_string(length));
        return plans;
    }

    std::mutex mutex_;
    std::unordered_map<std::uint64_t, TransformPlans> plans_;
};

Planner& get_planner() {
    // Never destroyed: plans stay valid for convolutions running during exit.
    static Planner* const planner = new Planner;
    return *planner;
}

// Zero-padded copy of values (length n) transformed in place into its spectrum.
void forward_transform(const TransformPlans& plans, std::span<const double> values, std::uint64_t n,
                       const ComplexArray& buffer) {
    double* signal = real_view(buffer);
    std::copy(values.begin(), values.end(), signal);
    std::fill(signal + values.size(), signal + n, 0.0);
    fftw_execute_dft_r2c(plans.forward, signal, buffer.data());
}

// The spectrum transformed back in place; returns the (unnormalised) signal.
const double* inverse_transform(const TransformPlans& plans, const ComplexArray& buffer) {
    fftw_execute_dft_c2r(plans.inverse, buffer.data(), real_view(buffer));
    return real_view(buffer);
}

// product[k] *= factor[k] over `bins` complex bins.
void multiply_spectra(const ComplexArray& product, const ComplexArray& factor, std::size_t bins) {
    fftw_complex* p = product.data();
    const fftw_complex* f = factor.data();
    for (std::size_t k = 0; k < bins; ++k) {
        const double re = p[k][0] * f[k][0] - p[k][1] * f[k][1];
        const double im = p[k][0] * f[k][1] + p[k][1] * f[k][0];
        p[k][0] = re;
        p[k][1] = im;
    }
}

// Every bin raised to the power n >= 1 by binary exponentiation (the complex
// counterpart of pow_usize; the product starts at the lowest set bit instead
// of multiplying 1 by it). Bins are taken in fixed-size blocks split into real
// and imaginary parts, so that the squarings of a block stay in registers and
// cache and vectorise; lanes past the last bin compute on zeros and are
// dropped. The clones differ only in vector width, not in their roundings
// (neither has fused multiply-add).
__attribute__((target_clones("avx2", "default")))
void raise_bins_to_power(fftw_complex* z, std::size_t bins, std::uint32_t n) {
    constexpr std::size_t kBlock = 64;
    alignas(64) double base_re[kBlock];
    alignas(64) double base_im[kBlock];
    alignas(64) double acc_re[kBlock];
    alignas(64) double acc_im[kBlock];
    const auto square_base = [&] {
        for (std::size_t k = 0; k < kBlock; ++k) {
            const double re = base_re[k] * base_re[k] - base_im[k] * base_im[k];
            const double im = base_re[k] * base_im[k] + base_im[k] * base_re[k];
            base_re[k] = re;
            base_im[k] = im;
        }
    };
    for (std::size_t start = 0; start < bins; start += kBlock) {
        const std::size_t width = std::min(kBlock, bins - start);
        for (std::size_t k = 0; k < kBlock; ++k) {
            base_re[k] = k < width ? z[start + k][0] : 0.0;
            base_im[k] = k < width ? z[start + k][1] : 0.0;
        }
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
        for (std::size_t k = 0; k < width; ++k) {
            z[start + k][0] = acc_re[k];
            z[start + k][1] = acc_im[k];
        }
    }
}

// Bins per pool task when powering a spectrum.
constexpr std::size_t kPowerGrain = std::size_t{1} << 16;

// Smallest power of two >= n, or nothing when it does not fit in 64 bits.
std::optional<std::uint64_t> checked_bit_ceil(std::uint64_t n) {
    if (n > (std::uint64_t{1} << 63)) return std::nullopt;
    return std::bit_ceil(n);
}

PldError fft_length_overflow() { return PldError::numerical("self-composition FFT length overflow"); }

}  // namespace

double pow_usize(double x, std::uint64_t n) {
    double result = 1.0;
    do {
        if (n & 1U) result *= x;
        x *= x;
        n >>= 1U;
    } while (n != 0);
    return result;
}

std::vector<double> convolve(std::span<const double> a, std::span<const double> b) {
    if (a.empty() || b.empty()) return {};
    if (a.size() == 1 && b.size() == 1) return {a[0] * b[0]};

    const std::uint64_t result_len = a.size() + b.size() - 1;
    const std::uint64_t n = std::bit_ceil(result_len);
    const std::size_t bins = n / 2 + 1;
    const TransformPlans& plans = get_planner().plans(n);

    const ComplexArray spectrum(bins);
    const ComplexArray other_spectrum(bins);
    forward_transform(plans, a, n, spectrum);
    forward_transform(plans, b, n, other_spectrum);
    multiply_spectra(spectrum, other_spectrum, bins);
    const double* signal = inverse_transform(plans, spectrum);

    // The inverse is unnormalised. n is a power of two, so multiplying by 1/n
    // rounds exactly as dividing by n does.
    const double scale = 1.0 / static_cast<double>(n);
    std::vector<double> result(result_len);
    for (std::size_t i = 0; i < result_len; ++i) result[i] = signal[i] * scale;
    return result;
}

Result<std::uint64_t> self_convolution_full_result_len(std::uint64_t len, std::uint64_t count) {
    KESTO_ASSERT(len >= 1 && count >= 1, "self-convolution of an empty vector or zero copies");
    std::uint64_t grown = 0;
    std::uint64_t full_len = 0;
    if (__builtin_mul_overflow(count - 1, len - 1, &grown) || __builtin_add_overflow(grown, len, &full_len)) {
        return fail(PldError::numerical("self-composition result length overflow"));
    }
    return full_len;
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

Result<std::vector<double>> self_convolve_with_bounds(std::span<const double> probs, std::uint64_t count,
                                                      std::uint64_t lo, std::uint64_t hi,
                                                      bool truncation_active) {
    if (count > kMaxSelfConvolutionCount) {
        return fail(PldError::invalid_parameter("self-composition count must not exceed " +
                                                std::to_string(kMaxSelfConvolutionCount)));
    }
    KESTO_ASSERT(probs.size() >= 2, "self-convolution needs at least two points");
    const Result<std::uint64_t> full_len = self_convolution_full_result_len(probs.size(), count);
    if (!full_len) return fail(full_len.error());
    KESTO_ASSERT(lo <= hi && hi < *full_len, "self-convolution window outside the result");
    const std::uint64_t window_len = hi - lo + 1;

    // The length is settled, and may fail, before any buffer is allocated.
    const Result<std::uint64_t> fft_len =
        select_self_convolution_strategy(*full_len, window_len, probs.size(), truncation_active);
    if (!fft_len) return fail(fft_len.error());
    const std::uint64_t n = *fft_len;
    const std::size_t bins = n / 2 + 1;
    const TransformPlans& plans = get_planner().plans(n);

    const ComplexArray spectrum(bins);
    forward_transform(plans, probs, n, spectrum);
    // Each bin is powered on its own, so splitting the bins over the pool
    // leaves every value as a single pass would compute it.
    parallel_for(bins, kPowerGrain, [&](std::size_t begin, std::size_t end) {
        if (stop_requested()) return;
        raise_bins_to_power(spectrum.data() + begin, end - begin, static_cast<std::uint32_t>(count));
    });
    if (stop_requested()) return fail(PldError::interrupted());
    const double* signal = inverse_transform(plans, spectrum);

    // Cyclic read from lo: with the windowed length, mass outside the window
    // folds into it. 1/n is exact, as in convolve.
    const double scale = 1.0 / static_cast<double>(n);
    std::vector<double> result(window_len);
    std::uint64_t source = lo % n;
    for (std::size_t j = 0; j < window_len; ++j) {
        result[j] = signal[source] * scale;
        if (++source == n) source = 0;
    }
    return result;
}

}  // namespace kesto
