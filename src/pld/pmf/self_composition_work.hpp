#pragma once
// The work of a self-composition, estimated before it starts so that one that
// would run for minutes is refused (see base/work_limit.hpp).

#include <cstdint>

#include "pld/pmf/dense.hpp"

namespace kesto {

// Operations per mass and Chernoff tilt, and per n log2 n of an FFT of length n
// (see the calibration note in self_composition_work.cpp).
inline constexpr double tilt_operations_per_mass = 16.0;
inline constexpr double fft_operations_per_unit = 5.0;

// Weighted operations of self-composing `pmf` `count` times: the Chernoff
// tilts over its masses, then the transforms at the length the composition
// picks, with the window of a tail budget estimated from the masses' spread.
double self_composition_operations(const Pmf& pmf, std::uint64_t count);

}  // namespace kesto
