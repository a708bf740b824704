#pragma once
// Up-front estimates of the work and memory of one amplification call, held
// to the limit of base/work_limit.hpp.

namespace kesto {

// Operations per unit of each loop, measured. Calibration: each weight is the processor time of a call (all threads, best
// of two runs on the 2-core reference machine) divided by its units, rounded up:
//   parallel_poisson_gaussian_pld(1, 0.3385, m, DiscretizationConfig(1e-2)), m = 11 and 100:
//     780 and 900 ns per grid point and mixture component;
//   truncated_poisson_gaussian_pld(1, 0.05, 40, 1000, DiscretizationConfig(1e-3 and 1e-4)):
//     670 ns per grid point;
//   poisson_pld(base, 0.1) for bases without a Gaussian source (self-composed Gaussians of 0.3, 3
//     and 9 million masses, a truncated Poisson curve of 2.3 million): 115 to 140 ns per mass;
//   bandmf_b_min_sep_warm_mc_pld with 2 x 1236 samples: 31 ns per sample and step over 10^4 steps
//     (k = 2), 39 ns over 10^6 steps (13 samples, cache misses); 0.35 ns more per band coefficient
//     (k = 50, 500 and 1000); from stored draws 23 ns per step, drawing the corpus 21 ns;
//     reading 10^6 coefficients (a chain of 20 steps) 0.03 s.
//   bnb_mc_pld with 2 x 24608 samples over 300 bins: 20 ns per sample and bin (bandwidth 0), 0.26 to
//     0.43 ns more per band entry (bandwidths 20 and 150); drawing a corpus 18 ns per sample and bin,
//     evaluating it 7.4 to 9.5 ns; 4000 bins of bandwidth 0: 27 ns per Gram entry; factoring 1500
//     bins of bandwidth 750 and 3000 of 300: 1.2 and 2.3 ns per b (w + 1)^2.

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
}  // namespace kesto
