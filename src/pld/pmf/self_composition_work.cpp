#include "pld/pmf/self_composition_work.hpp"

#include <cmath>

#include "numerics/fft.hpp"

// Calibration: the processor time of a call (all threads, best of two runs on
// the 2-core reference machine) divided by its units, rounded up:
//   self_compose(2) of gaussian_pld(1, DiscretizationConfig(d)) with its tilted transforms,
//     d = 1e-4 (sigma 0.5), 1e-5 and 1e-6 (315 000, 1.5 and 14 million masses): 0.24, 1.61 and
//     13.2 s, about 15 ns per mass and tilt and 5 ns per n log2 n of the FFT. A positive tail
//     budget narrows the window of larger counts; the estimate takes its width from the masses'
//     spread (16 copies of the 1.5 million: 1.29 s against 1.9 s estimated).

namespace kesto {

namespace {

// The window a self-composition with an active tail budget keeps, estimated
// as if the sum of the copies were normal: from where its lower tail falls to
// the lower budget to where its upper tail falls to the upper one (a side
// without a budget reaches the end of the support).
double estimated_window(const Pmf& pmf, double count, double upper, double lower) {
    double total = 0.0;
    double first = 0.0;
    double second = 0.0;
    for (std::size_t i = 0; i < pmf.probs.size(); ++i) {
        const double p = pmf.probs[i] > 0.0 ? pmf.probs[i] : 0.0;
        const double x = static_cast<double>(i);
        total += p;
        first += p * x;
        second += p * x * x;
    }
    const double top = count * (static_cast<double>(pmf.probs.size()) - 1.0);
    if (!(total > 0.0) || !std::isfinite(second)) return top + 1.0;
    const double mean = first / total;
    const double spread = std::sqrt(count * std::fmax(second / total - mean * mean, 0.0));
    const auto reach = [&](double budget) { return spread * std::sqrt(2.0 * std::log(1.0 / budget)); };
    const double centre = count * mean;
    const double low = lower > 0.0 ? std::fmax(centre - reach(lower), 0.0) : 0.0;
    const double high = upper > 0.0 ? std::fmin(centre + reach(upper), top) : top;
    return std::fmax(high - low, 0.0) + 1.0;
}

}  // namespace

double self_composition_operations(const Pmf& pmf, std::uint64_t count) {
    const std::uint64_t masses = pmf.probs.size();
    if (masses < 2 || count < 2) return 0.0;
    constexpr double tilts = 40.0;
    const double m = static_cast<double>(masses);
    const double copies = static_cast<double>(count);
    const double full = (copies - 1.0) * (m - 1.0) + m;
    // The transform length as the composition picks it (capped at the largest allowed).
    const double limit = static_cast<double>(kMaxSelfConvolutionFftLength);
    const double full_length = std::exp2(std::ceil(std::log2(full)));
    double fft_length = std::fmin(full_length, limit);
    const double upper = pmf.upper_tail_budget;
    const double lower = std::fmax(pmf.lower_tail_budget - pmf.neg_infinity_mass, 0.0);
    if (upper > 0.0 || lower > 0.0) {
        const double window = std::fmax(estimated_window(pmf, copies, upper, lower), m);
        const double window_length = std::exp2(std::ceil(std::log2(window)));
        if (window_length <= limit && (full_length > limit || window_length <= full_length / 4.0)) {
            fft_length = window_length;
        }
    }
    return m * tilts * tilt_operations_per_mass + fft_length * std::log2(fft_length) * fft_operations_per_unit;
}

}  // namespace kesto
