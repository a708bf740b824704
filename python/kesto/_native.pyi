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
def exact_poisson_gaussian_replace_pld(
    noise_multiplier: float, sampling_prob: float, sensitivity: float, config: kesto_accounting.DiscretizationConfig
) -> bytes: ...
def laplace_pld(scale: float, config: kesto_accounting.DiscretizationConfig) -> bytes: ...
def discrete_laplace_pld(
    noise_parameter: float, sensitivity: int, config: kesto_accounting.DiscretizationConfig
) -> bytes: ...
def randomized_response_pld(
    noise_parameter: float, num_buckets: int, config: kesto_accounting.DiscretizationConfig
) -> bytes: ...
def mixture_of_gaussians_pld(
    standard_deviation: float,
    sensitivities: list[float],
    sampling_probs: list[float],
    config: kesto_accounting.DiscretizationConfig,
) -> bytes: ...
def pld_grid_step(state: bytes) -> float: ...
