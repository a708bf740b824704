#pragma once
// Timing for the floor programs: best wall time and best processor time of a few runs.

#include <algorithm>
#include <chrono>
#include <limits>

#include <sys/resource.h>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Best wall-clock time and best processor time (all threads) of `runs` runs; on
// a machine shared with other work the processor time is the steadier figure.
struct Timing {
    double wall = std::numeric_limits<double>::infinity();
    double cpu = std::numeric_limits<double>::infinity();
};

template <class F>
Timing best_of(int runs, F&& body) {
    Timing best;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        const double cpu_start = cpu_seconds();
        body();
        best.cpu = std::min(best.cpu, cpu_seconds() - cpu_start);
        best.wall = std::min(best.wall, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

}  // namespace bench
