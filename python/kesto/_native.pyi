"""Kernels of the kesto package that the kesto_accounting module does not have."""

from typing_extensions import Buffer

import kesto_accounting

SHARD_SIZE: int
MAX_SELF_COMPOSE_COUNT: int
SMALLEST_NOISE_MULTIPLIER: float

def exact_poisson_gaussian_pld(
    noise_multiplier: float, sampling_prob: float, sensitivity: float, config: kesto_accounting.DiscretizationConfig
) -> kesto_accounting.Pld: ...
def exact_poisson_gaussian_plds(
    noise_multipliers: list[float],
    sampling_probs: list[float],
    sensitivity: float,
    config: kesto_accounting.DiscretizationConfig,
) -> list[kesto_accounting.Pld]: ...
def compose_balanced(plds: list[kesto_accounting.Pld]) -> kesto_accounting.Pld: ...
def exact_truncated_poisson_gaussian_pld(
    noise_multiplier: float,
    sampling_prob: float,
    batch_size_max: int,
    dataset_size: int,
    config: kesto_accounting.DiscretizationConfig,
) -> kesto_accounting.Pld: ...
def exact_poisson_gaussian_replace_pld(
    noise_multiplier: float, sampling_prob: float, sensitivity: float, config: kesto_accounting.DiscretizationConfig
) -> kesto_accounting.Pld: ...
def laplace_pld(scale: float, config: kesto_accounting.DiscretizationConfig) -> kesto_accounting.Pld: ...
def discrete_laplace_pld(
    noise_parameter: float, sensitivity: int, config: kesto_accounting.DiscretizationConfig
) -> kesto_accounting.Pld: ...
def randomized_response_pld(
    noise_parameter: float, num_buckets: int, config: kesto_accounting.DiscretizationConfig
) -> kesto_accounting.Pld: ...
def mixture_of_gaussians_pld(
    standard_deviation: float,
    sensitivities: list[float],
    sampling_probs: list[float],
    config: kesto_accounting.DiscretizationConfig,
) -> kesto_accounting.Pld: ...
def pld_grid_step(pld: kesto_accounting.Pld) -> float: ...
def bnb_mc_num_samples(
    gram: Buffer, num_bins: int, sigma: float, config: kesto_accounting.DiscretizationConfig
) -> int: ...
def bnb_mc_shard_losses(
    gram: Buffer,
    num_bins: int,
    sigma: float,
    seed: int,
    stream: int,
    first_shard: int,
    last_shard: int,
    num_samples: int,
) -> bytes: ...
def bandmf_b_min_sep_warm_mc_num_samples(
    strategy_coef: list[float], n_steps: int, p: float, sigma: float, config: kesto_accounting.DiscretizationConfig
) -> int: ...
def bandmf_b_min_sep_shard_losses(
    strategy_coef: list[float],
    n_steps: int,
    p: float,
    sigma: float,
    seed: int,
    stream: int,
    first_shard: int,
    last_shard: int,
    num_samples: int,
) -> bytes: ...
def mc_direction_pld(losses: Buffer, config: kesto_accounting.DiscretizationConfig) -> kesto_accounting.Pld: ...
def mc_pld_from_directions(
    remove: kesto_accounting.Pld, add: kesto_accounting.Pld, config: kesto_accounting.DiscretizationConfig
) -> kesto_accounting.Pld: ...
