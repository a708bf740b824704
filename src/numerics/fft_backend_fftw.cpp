// FFTW 3 as the transform library (-DKESTO_FFT=fftw). FFTW is
// GPL-2.0-or-later: a binary linking this file can only be distributed under
// the GPL, so the default build uses our own transform instead.

#include <fftw3.h>

#include <bit>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "numerics/fft_backend.hpp"
#include "numerics/fft_roundoff.hpp"
#include "base/panic.hpp"

namespace kesto {

namespace fft_backend {

namespace {

// FFTW_ESTIMATE: measured plans run up to twice as fast, but making one takes
// seconds to minutes on the lengths self-composition uses (40 s at 2^20), far
// more than the transforms they would save in a process; they would also pick
// their algorithm, hence their roundings, by timing, differently per run.
constexpr unsigned kPlannerFlags = FFTW_ESTIMATE;

std::mutex& planner_mutex() {
    // FFTW's planner is not thread-safe. Never destroyed, like the plans.
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}

}  // namespace

struct Plan {
    fftw_plan plan;
};

TransformKey plan_key(TransformKey key) { return key; }

const Plan* make_plan(TransformKey key) {
    const std::lock_guard<std::mutex> lock(planner_mutex());
    // FFTW reads only the alignment of the arrays it plans for with
    // FFTW_ESTIMATE, never their contents: the array is never touched, so it
    // takes address space but no memory.
    const std::unique_ptr<fftw_complex, decltype(&fftw_free)> array(
        static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (key.length / 2 + 1))), &fftw_free);
    if (array == nullptr) throw std::bad_alloc();
    fftw_iodim64 dim{static_cast<std::ptrdiff_t>(key.length), 1, 1};
    double* signal = reinterpret_cast<double*>(array.get());
    const fftw_plan made = key.direction == TransformDirection::Forward
                               ? fftw_plan_guru64_dft_r2c(1, &dim, 0, nullptr, signal, array.get(), kPlannerFlags)
                               : fftw_plan_guru64_dft_c2r(1, &dim, 0, nullptr, array.get(), signal, kPlannerFlags);
    KESTO_ASSERT(made != nullptr, "FFTW could not plan a transform of length " + std::to_string(key.length));
    return new Plan{made};
}

void execute(const Plan& plan, TransformKey key, TransformComplex* bins) {
    double* signal = &bins[0][0];
    if (key.direction == TransformDirection::Forward) {
        fftw_execute_dft_r2c(plan.plan, signal, bins);
    } else {
        fftw_execute_dft_c2r(plan.plan, bins, signal);
    }
}

}  // namespace fft_backend

// FFTW's round-off. For radix-2 Cooley-Tukey the bound is the componentwise
// form of the classic normwise one: each of the log2 n stages forms values
// that are sums, with coefficients of modulus 1, of disjoint groups of inputs,
// and rounds each one (complex product, twiddle error and sum) by at most
// about 5.3u times the absolute sum of its group; an error made at one stage
// reaches every output with coefficients of modulus 1, so the stages add at
// most 5.3u ||x||_1 each. FFTW's mixed-radix codelets take at most two
// rounding levels per factor of two, and the real-data transforms one pre- or
// post-processing level more: 16u (log2 n + 2) covers them with room to spare
// (measured errors are two to three orders of magnitude smaller;
// tests/cpp/numerics/test_fft.cpp checks).
double transform_error_factor(std::uint64_t n) {
    return 16.0 * kUnitRoundoff * static_cast<double>(std::bit_width(n) + 1);
}

}  // namespace kesto
