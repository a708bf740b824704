#pragma once
// Up-front estimates of the work and memory of one amplification or
// self-composition call. Their loops poll for a stop request, but a call that
// would run for minutes, or whose loss grids would crowd the machine's memory,
// is refused before it starts, with the estimate in the message.

#include <cstdint>
#include <string_view>

#include "base/discretization_config.hpp"
#include "discretization/connect_the_dots.hpp"
#include "base/error.hpp"
#include "pld/pmf/dense.hpp"

namespace kesto {

// Weighted operations one call may run, each weighted to cost about a
// nanosecond of one core: two minutes of arithmetic.
inline constexpr double max_amplification_operations = 1.2e11;
// Bytes the loss grids of one call may hold: 8 GiB.
inline constexpr double max_grid_bytes = 8589934592.0;

// Operations per unit of each loop, measured (see the calibration note in work_limits.cpp).
inline constexpr double mixture_operations_per_point_and_component = 1000.0;
inline constexpr double truncated_poisson_operations_per_point = 800.0;
inline constexpr double exact_poisson_gaussian_operations_per_point = 400.0;
inline constexpr double poisson_operations_per_point = 150.0;
// Self-composition: per mass and Chernoff tilt, and per n log2 n of an FFT of length n.
inline constexpr double tilt_operations_per_mass = 16.0;
inline constexpr double fft_operations_per_unit = 5.0;
// BandMF b-min-sep Monte Carlo, per sample, direction and step: drawing and
// evaluating, evaluating stored draws, drawing a transcript corpus; and per band
// coefficient within the horizon (the dot products of the likelihood ratio).
inline constexpr double b_min_sep_operations_per_step = 36.0;
inline constexpr double b_min_sep_stored_operations_per_step = 24.0;
inline constexpr double b_min_sep_corpus_operations_per_step = 22.0;
inline constexpr double b_min_sep_operations_per_band_entry = 0.36;
// Per coefficient of the band, read (converted) whatever the horizon.
inline constexpr double b_min_sep_operations_per_coefficient = 30.0;
// Balls-in-bins Monte Carlo: per entry of the Gram matrix read (converted, its
// band detected, the factor checked against it); per unit b (w + 1)^2 of the
// factorization of bandwidth w; per sample, direction and bin: drawing and
// evaluating, drawing a corpus, evaluating stored draws; and per sample,
// direction, bin and band entry of the correlated draws.
inline constexpr double bnb_operations_per_gram_entry = 25.0;
inline constexpr double bnb_operations_per_factor_unit = 1.6;
inline constexpr double bnb_operations_per_bin = 20.0;
inline constexpr double bnb_corpus_operations_per_bin = 18.0;
inline constexpr double bnb_stored_operations_per_bin = 8.5;
inline constexpr double bnb_operations_per_band_entry = 0.3;
// Bytes per grid point while a curve becomes a PMF: the curve, its differences,
// the masses and their sparse map.
inline constexpr double bytes_per_grid_point = 112.0;

// Points of the grids that discretize_asymmetric_mechanism builds for the two directions.
double discretized_grid_points(const DiscretizationConfig& config, EpsilonBounds remove_bounds,
                               EpsilonBounds add_bounds);

// Weighted operations of self-composing `pmf` `count` times: the Chernoff
// tilts over its masses, then the transforms at the length the composition
// picks, with the window of a tail budget estimated from the masses' spread.
double self_composition_operations(const Pmf& pmf, std::uint64_t count);

// InvalidParameter "<operation> would run about N weighted operations (about S s on one core),
// above the limit of M for one call; reduce <remedy>" when `operations` exceeds the limit,
// and "<operation> would hold about N bytes of loss grids, above the limit of M for one call;
// reduce <remedy>" when the points' memory does.
Status check_call_work(double operations, double grid_points, std::string_view operation,
                                std::string_view remedy);

}  // namespace kesto
