#pragma once
// Up-front estimates of the work and memory of one amplification call, held
// to the limit of base/work_limit.hpp.

#include <string_view>

#include "base/discretization_config.hpp"
#include "base/error.hpp"
#include "discretization/connect_the_dots.hpp"

namespace kesto {

// Operations per unit of each loop, measured (see the calibration note in work_limits.cpp).
inline constexpr double mixture_operations_per_point_and_component = 1000.0;
inline constexpr double truncated_poisson_operations_per_point = 800.0;
inline constexpr double exact_poisson_gaussian_operations_per_point = 400.0;
inline constexpr double poisson_operations_per_point = 150.0;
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

// check_call_work, then check_grid_bytes for `grid_points` points of
// bytes_per_grid_point each (see base/work_limit.hpp for the messages).
Status check_work_and_grid_bytes(double operations, double grid_points, std::string_view operation,
                                 std::string_view remedy);

}  // namespace kesto
