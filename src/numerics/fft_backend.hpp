#pragma once
// The library that computes the transforms, chosen when building with
// -DKESTO_FFT=own|fftw:
// - own (the default): our radix-4 transform (fft_radix4.hpp), under this
//   project's licence. Its spectra are in digit-reversed order.
// - fftw: FFTW 3, for source builds that want it. FFTW is GPL-2.0-or-later:
//   a binary that links it can only be distributed under the GPL.
// Each computes a plan per key once, then runs it on any number of buffers.

#include <cstdint>

#include "numerics/fft_plans.hpp"

namespace kesto::fft_backend {

// The key whose plan serves `key` (ours serves both directions of a length with one).
TransformKey plan_key(TransformKey key);

// Makes the plan of a key that plan_key returned; throws AllocationError when
// it does not fit in memory. Safe to call from several threads at once.
const Plan* make_plan(TransformKey key);

// The transform of key on bins (key.length / 2 + 1 of them), in place.
void execute(const Plan& plan, TransformKey key, TransformComplex* bins);

}  // namespace kesto::fft_backend
