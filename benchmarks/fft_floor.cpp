// Times the self-composition of a Gaussian PLD, or of a Poisson-subsampled one,
// against its floor: making the FFTW plans of the length it uses (in a fresh
// process, twiddle tables included) and one bare real-forward plus real-inverse
// transform of that length per direction.
// Usage: fft_floor SIGMA COUNT [RATE] [--measure]. Prints one JSON object.

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "amplification/poisson.hpp"
#include "mechanisms/basic.hpp"
#include "numerics/fft.hpp"
#include "numerics/truncation.hpp"
#include "timing.hpp"

namespace {

// The best time of a bare r2c + c2r pair of length n under the given planner
// flags, out of place or in place (the signal inside the spectrum's array).
double bare_transform_pair(std::size_t n, unsigned flags, bool in_place) {
    auto* spectrum = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1)));
    auto* real = in_place ? reinterpret_cast<double*>(spectrum) : static_cast<double*>(fftw_malloc(sizeof(double) * n));
    const int length = static_cast<int>(n);
    fftw_plan forward = fftw_plan_dft_r2c_1d(length, real, spectrum, flags);
    fftw_plan inverse = fftw_plan_dft_c2r_1d(length, spectrum, real, flags);
    std::fill(real, real + n, 1.0 / static_cast<double>(n));
    const double best = bench::best_of(5, [&] {
        fftw_execute(forward);
        fftw_execute(inverse);
    }).wall;
    fftw_destroy_plan(forward);
    fftw_destroy_plan(inverse);
    if (!in_place) fftw_free(real);
    fftw_free(spectrum);
    return best;
}

// Seconds to make the estimated in-place r2c and c2r plans of length n, the
// first plans of that length in the process.
double plan_pair(std::size_t n) {
    auto* spectrum = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1)));
    auto* real = reinterpret_cast<double*>(spectrum);
    const int length = static_cast<int>(n);
    fftw_plan forward = nullptr;
    fftw_plan inverse = nullptr;
    const double seconds = bench::best_of(1, [&] {
                               forward = fftw_plan_dft_r2c_1d(length, real, spectrum, FFTW_ESTIMATE);
                               inverse = fftw_plan_dft_c2r_1d(length, spectrum, real, FFTW_ESTIMATE);
                           }).wall;
    fftw_destroy_plan(forward);
    fftw_destroy_plan(inverse);
    fftw_free(spectrum);
    return seconds;
}

// The FFT length the count-fold self-composition of pmf uses.
std::uint64_t fft_length(const kesto::Pmf& pmf, std::uint64_t count) {
    const auto [lo, hi] = kesto::compute_self_convolve_bounds_asymmetric(pmf.probs, count, pmf.upper_tail_budget,
                                                                        pmf.lower_tail_budget);
    const bool truncating = pmf.upper_tail_budget > 0 || pmf.lower_tail_budget > 0;
    const auto full_len = kesto::self_convolution_full_result_len(pmf.probs.size(), count);
    const auto length = kesto::select_self_convolution_strategy(*full_len, hi - lo + 1, pmf.probs.size(), truncating);
    if (!length) {
        std::fprintf(stderr, "%s\n", length.error().message().c_str());
        std::exit(1);
    }
    return *length;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool measure = !args.empty() && args.back() == "--measure";
    if (measure) args.pop_back();
    if (args.size() != 2 && args.size() != 3) {
        std::fprintf(stderr, "usage: %s SIGMA COUNT [RATE] [--measure]\n", argv[0]);
        return 2;
    }
    const double sigma = std::strtod(args[0].c_str(), nullptr);
    const std::uint64_t count = std::strtoull(args[1].c_str(), nullptr, 10);
    const kesto::DiscretizationConfig config;

    auto pld = kesto::gaussian_pld(sigma, config);
    if (pld && args.size() == 3) pld = kesto::poisson_pld(*pld, std::strtod(args[2].c_str(), nullptr));
    if (!pld) {
        std::fprintf(stderr, "%s\n", pld.error().message().c_str());
        return 1;
    }
    std::vector<std::uint64_t> lengths{fft_length(pld->remove, count)};
    if (pld->add) lengths.push_back(fft_length(*pld->add, count));
    const std::size_t longest = *std::max_element(lengths.begin(), lengths.end());

    // Before anything else plans: a fresh process pays for its twiddle tables.
    const double planning = plan_pair(longest);
    const double self_compose = bench::best_of(3, [&] { (void)pld->self_compose(count); }).wall;
    double estimate = 0.0;
    double estimate_in_place = 0.0;
    double measured = 0.0;
    for (const std::uint64_t length : lengths) {
        estimate += bare_transform_pair(length, FFTW_ESTIMATE, false);
        estimate_in_place += bare_transform_pair(length, FFTW_ESTIMATE, true);
        // Measured plans take minutes to make at these lengths; --measure opts in.
        if (measure) measured += bare_transform_pair(length, FFTW_MEASURE, true);
    }
    std::printf(
        "{\"bins\": %zu, \"fft_length\": %zu, \"directions\": %zu, \"planning_s\": %.6f, "
        "\"self_compose_s\": %.6f, \"bare_fft_pair_estimate_s\": %.6f, "
        "\"bare_fft_pair_estimate_in_place_s\": %.6f, \"bare_fft_pair_measure_in_place_s\": %.6f}\n",
        pld->remove.probs.size(), longest, lengths.size(), planning, self_compose, estimate, estimate_in_place,
        measured);
    return 0;
}
