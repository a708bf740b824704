"""Kernels of the kesto package that the kesto_accounting module does not have."""

import kesto_accounting

def exact_poisson_gaussian_pld(
    noise_multiplier: float, sampling_prob: float, sensitivity: float, config: kesto_accounting.DiscretizationConfig
) -> bytes: ...
def exact_poisson_gaussian_plds(
    noise_multipliers: list[float],
    sampling_probs: list[float],
    sensitivity: float,
    config: kesto_accounting.DiscretizationConfig,
) -> list[bytes]: ...
def compose_balanced(states: list[bytes]) -> bytes: ...
def exact_truncated_poisson_gaussian_pld(
    noise_multiplier: float,
    sampling_prob: float,
    batch_size_max: int,
    dataset_size: int,
    config: kesto_accounting.DiscretizationConfig,
) -> bytes: ...
