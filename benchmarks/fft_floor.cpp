// Times the self-composition of a Gaussian PLD against its floor: one bare
// real-forward plus real-inverse FFTW transform of the length it uses.
// Usage: fft_floor SIGMA COUNT [--measure]. Prints one JSON object.

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "mechanisms/mod.hpp"
#include "numerics/fft.hpp"
#include "numerics/truncation.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class F>
double best_of(int runs, F&& body) {
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        body();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

// The best time of a bare r2c + c2r pair of length n under the given planner
// flags, out of place or in place (the signal inside the spectrum's array).
double bare_transform_pair(std::size_t n, unsigned flags, bool in_place) {
    auto* spectrum = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1)));
    auto* real = in_place ? reinterpret_cast<double*>(spectrum) : static_cast<double*>(fftw_malloc(sizeof(double) * n));
    const int length = static_cast<int>(n);
    fftw_plan forward = fftw_plan_dft_r2c_1d(length, real, spectrum, flags);
    fftw_plan inverse = fftw_plan_dft_c2r_1d(length, spectrum, real, flags);
    std::fill(real, real + n, 1.0 / static_cast<double>(n));
    const double best = best_of(5, [&] {
        fftw_execute(forward);
        fftw_execute(inverse);
    });
    fftw_destroy_plan(forward);
    fftw_destroy_plan(inverse);
    if (!in_place) fftw_free(real);
    fftw_free(spectrum);
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s SIGMA COUNT [--measure]\n", argv[0]);
        return 2;
    }
    const double sigma = std::strtod(argv[1], nullptr);
    const std::uint64_t count = std::strtoull(argv[2], nullptr, 10);
    const kesto::DiscretizationConfig config;

    auto pld = kesto::gaussian_pld(sigma, config);
    if (!pld) {
        std::fprintf(stderr, "%s\n", pld.error().message().c_str());
        return 1;
    }
    const kesto::Pmf& pmf = pld->remove;
    const auto [lo, hi] = kesto::compute_self_convolve_bounds_asymmetric(pmf.probs, count, pmf.upper_tail_budget,
                                                                        pmf.lower_tail_budget);
    const bool truncating = pmf.upper_tail_budget > 0 || pmf.lower_tail_budget > 0;
    const auto full_len = kesto::self_convolution_full_result_len(pmf.probs.size(), count);
    const auto length = kesto::select_self_convolution_strategy(*full_len, hi - lo + 1, pmf.probs.size(), truncating);
    if (!length) {
        std::fprintf(stderr, "%s\n", length.error().message().c_str());
        return 1;
    }
    const double self_compose = best_of(3, [&] { (void)pld->self_compose(count); });
    const double estimate = bare_transform_pair(*length, FFTW_ESTIMATE, false);
    const double estimate_in_place = bare_transform_pair(*length, FFTW_ESTIMATE, true);
    // Measured plans take minutes to make at these lengths; --measure opts in.
    const bool measure = argc == 4 && std::string(argv[3]) == "--measure";
    const double measured = measure ? bare_transform_pair(*length, FFTW_MEASURE, true) : 0.0;
    std::printf(
        "{\"bins\": %zu, \"fft_length\": %llu, \"self_compose_s\": %.6f, \"bare_fft_pair_estimate_s\": %.6f, "
        "\"bare_fft_pair_estimate_in_place_s\": %.6f, \"bare_fft_pair_measure_in_place_s\": %.6f}\n",
        pmf.probs.size(), static_cast<unsigned long long>(*length), self_compose, estimate, estimate_in_place,
        measured);
    return 0;
}
