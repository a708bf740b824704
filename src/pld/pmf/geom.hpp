#pragma once
// A distribution of positive values on a geometric grid v_i = exp(log_start + i * log_ratio),
// plus the masses of the values 0 and +inf. Sums of exponentiated privacy losses
// live here: the uniform loss grid of a Pmf is a geometric grid of e^loss.
//
// Every rounding is directed by one `Rounding`: Up moves each value to the next grid
// point above it, Down to the next one below. Callers pick the direction that makes
// the final privacy loss larger.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/error.hpp"
#include "pld/pmf/dense.hpp"

namespace kesto {

enum class Rounding { Up, Down };

// IEEE nextUp (Up) or nextDown (Down); NaN stays NaN, an infinity in
// the rounding direction stays, and a zero becomes the smallest subnormal of that sign.
double directed_next(double x, Rounding rounding);

// ln(e^a + e^b), rounded once more in the given direction.
double directed_log_add(double a, double b, Rounding rounding);

// The grid index of a real position: Up ceil(nextUp(c)), Down floor(nextDown(c)),
// saturated to 64 bits (NaN gives 0). An exact integer moves a whole index, so
// rounding error in c can never carry a value to the wrong side.
std::int64_t directed_index(double position, Rounding rounding);

// Entry k (k = 0 .. 2n-2) is the output index offset of the index difference
// d = k - (n - 1): e^(s_self + i r) + e^(s_other + j r) lands on output index
// j + table[i - j + n - 1] of the grid start + m r. Entry n - 1 (d = 0) is 0.
std::vector<std::int64_t> convolution_index_table(std::size_t n, double r, double s_self, double s_other,
                                                  double start, Rounding rounding);

struct GeomPmf {
    std::vector<double> probs;  // probs[i] is the mass of exp(log_start + i * log_ratio)
    double log_start = 0.0;
    double log_ratio = 0.0;     // > 0
    double zero_mass = 0.0;
    double infinity_mass = 0.0;

    // e^L for a loss L with the given PMF: its -inf mass becomes the mass of 0.
    static Result<GeomPmf> from_pmf_exp(const Pmf& pmf);
    // e^-L: the grid reversed, the +inf loss mass becomes the mass of 0.
    static Result<GeomPmf> from_pmf_exp_neg(const Pmf& pmf);

    std::size_t n() const { return probs.size(); }
    double log_value(std::size_t i) const;

    // A copy with probs extended by zeros to length n (never shortened).
    GeomPmf padded_to(std::size_t n) const;

    // The distribution of the sum of independent values of self and other on the grid
    // of n = max(len) points starting at directed_log_add(starts). The grids must share
    // their ratio up to a relative 1e-12.
    Result<GeomPmf> conv(const GeomPmf& other, Rounding rounding) const;
    // The sum of t >= 1 independent copies, by binary powering; after every convolution
    // the finite masses are rescaled to 1 - zero_mass - infinity_mass.
    GeomPmf self_conv(std::uint64_t t, Rounding rounding) const;

    // The Pmf of the loss ln(value / scale) on the uniform grid of step h.
    Result<Pmf> into_pmf_log(std::uint64_t max_grid_size, Rounding rounding, double scale, double h) &&;
    // The Pmf of -ln(value / scale): logarithms rounded down, then negated, so the loss
    // rounds up.
    Result<Pmf> into_pmf_neg_log(std::uint64_t max_grid_size, double scale, double h) &&;
};

}  // namespace kesto
