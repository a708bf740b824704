#pragma once
// The Gaussian mechanism's hockey-stick curve in closed form.

namespace kesto {

// delta(epsilon) of the Gaussian mechanism with sensitivity-to-noise ratio mu > 0.
double gaussian_delta_at(double mu, double epsilon);

}  // namespace kesto
