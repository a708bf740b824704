"""Kernels of the kesto package that the kesto_accounting module does not have."""

import kesto_accounting

def exact_poisson_gaussian_pld(
    noise_multiplier: float, sampling_prob: float, sensitivity: float, config: kesto_accounting.DiscretizationConfig
) -> bytes: ...
