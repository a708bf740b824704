/*
 * Backs the transforms with the radix-4 RealTransform: each plan wraps one per length, and execute
 * runs its forward or inverse pass on the bins viewed as doubles.
 */
#include "numerics/fft_backend.hpp"
#include "numerics/fft_radix4.hpp"
#include "numerics/fft_roundoff.hpp"

namespace kesto {

namespace fft_backend {

struct Plan {
    RealTransform transform;
};

// Inverse keys map to the Forward key, so the planner caches one plan per length for both
// directions.
TransformKey plan_key(TransformKey key) { return {key.length, TransformDirection::Forward}; }

const Plan* make_plan(TransformKey key) { return new Plan{RealTransform(key.length)}; }

void execute(const Plan& plan, TransformKey key, TransformComplex* bins) {
    double* data = &bins[0][0];
    if (key.direction == TransformDirection::Forward) {
        plan.transform.forward(data);
    } else {
        plan.transform.inverse(data);
    }
}

}  // namespace fft_backend

double transform_error_factor(std::uint64_t n) { return radix4_error_factor(n); }

}  // namespace kesto
