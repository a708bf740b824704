"""Sampling schemes of a noisy training run, as values.

A scheme says how records reach the Gaussian mechanism at each step; with a
noise multiplier it builds the PLD of one round, and a run of ``steps`` steps is
that round composed ``steps / steps_per_round`` times. Calibration, the command
line and the plots all describe a run by a scheme, a noise multiplier and a
number of steps.
"""

from __future__ import annotations

import dataclasses
import math
from dataclasses import dataclass
from typing import Any, Union

import kesto_accounting as dp

from .gaussian_fold import folded_noise_multiplier
from .poisson_gaussian import poisson_gaussian_pld, truncated_poisson_gaussian_pld
from .rounding import exact


@dataclass(frozen=True)
class Gaussian:
    """Every record in every step: the Gaussian mechanism composed ``steps`` times."""

    steps_per_round = 1

    def round_pld(self, noise_multiplier: float, config: dp.DiscretizationConfig) -> dp.Pld:
        return dp.gaussian_pld(noise_multiplier, config)

    def describe(self) -> str:
        return "Gaussian mechanism"


@dataclass(frozen=True)
class Poisson:
    """Each record joins each step's batch independently with probability ``rate``."""

    rate: float
    steps_per_round = 1

    def __post_init__(self) -> None:
        _check_rate(self.rate)

    def round_pld(self, noise_multiplier: float, config: dp.DiscretizationConfig) -> dp.Pld:
        return poisson_gaussian_pld(noise_multiplier, self.rate, config)

    def describe(self) -> str:
        return f"Poisson sampling, rate {exact(self.rate)}"


@dataclass(frozen=True)
class TruncatedPoisson:
    """Poisson sampling from ``dataset_size`` records, batches cut to ``batch_size_max``."""

    rate: float
    batch_size_max: int
    dataset_size: int
    steps_per_round = 1

    def __post_init__(self) -> None:
        _check_rate(self.rate)
        _check_positive_int("batch_size_max", self.batch_size_max)
        _check_positive_int("dataset_size", self.dataset_size)

    def round_pld(self, noise_multiplier: float, config: dp.DiscretizationConfig) -> dp.Pld:
        return truncated_poisson_gaussian_pld(noise_multiplier, self.rate, self.batch_size_max, self.dataset_size, config)

    def describe(self) -> str:
        return (
            f"truncated Poisson sampling, rate {exact(self.rate)}, batches of at most "
            f"{self.batch_size_max} from {self.dataset_size} records"
        )


@dataclass(frozen=True)
class ParallelPoisson:
    """``microbatches`` independent Poisson samples summed before the noise is added."""

    rate: float
    microbatches: int
    steps_per_round = 1

    def __post_init__(self) -> None:
        _check_rate(self.rate)
        _check_positive_int("microbatches", self.microbatches)

    def round_pld(self, noise_multiplier: float, config: dp.DiscretizationConfig) -> dp.Pld:
        return dp.parallel_poisson_gaussian_pld(noise_multiplier, self.rate, self.microbatches, config)

    def describe(self) -> str:
        return f"parallel Poisson sampling, rate {exact(self.rate)}, {self.microbatches} microbatches"


@dataclass(frozen=True)
class RandomAllocation:
    """Each record takes part in ``k`` of every ``t`` steps, chosen uniformly at random.

    One round is ``t`` steps, so a run's number of steps must be a multiple of ``t``.
    """

    t: int
    k: int = 1

    def __post_init__(self) -> None:
        _check_positive_int("t", self.t)
        _check_positive_int("k", self.k)
        if self.k > self.t:
            raise ValueError(f"k must be at most t={self.t}, got {self.k}")

    @property
    def steps_per_round(self) -> int:
        return self.t

    def round_pld(self, noise_multiplier: float, config: dp.DiscretizationConfig) -> dp.Pld:
        return dp.random_allocation_gaussian_pld(noise_multiplier, self.t, self.k, config)

    def describe(self) -> str:
        return f"random allocation, {self.k} of every {self.t} steps"


# The smallest noise multiplier kesto_accounting.gaussian_pld takes; below it the
# accountant counts the Gaussian mechanism as non-private, which bounds it from above.
SMALLEST_NOISE_MULTIPLIER = 1e-6

Scheme = Union[Gaussian, Poisson, TruncatedPoisson, ParallelPoisson, RandomAllocation]
SCHEMES_WITH_RATE = (Poisson, TruncatedPoisson, ParallelPoisson)


def with_rate(scheme: Scheme, rate: float) -> Scheme:
    """The same scheme with another sampling rate."""
    if not isinstance(scheme, SCHEMES_WITH_RATE):
        raise ValueError(f"{scheme.describe()} has no sampling rate")
    return dataclasses.replace(scheme, rate=rate)


def rounds(scheme: Scheme, steps: int) -> int:
    """How many rounds of the scheme make ``steps`` steps."""
    _check_positive_int("steps", steps)
    per_round = scheme.steps_per_round
    if steps % per_round:
        raise ValueError(f"steps must be a multiple of t={per_round} for random allocation, got {steps}")
    return steps // per_round


def run_pld(scheme: Scheme, noise_multiplier: float, steps: int, config: dp.DiscretizationConfig) -> dp.Pld:
    """The PLD of a whole run: one round's PLD composed over the run's rounds.

    A run of the plain Gaussian mechanism is folded into one Gaussian mechanism instead.
    """
    count = rounds(scheme, steps)
    if isinstance(scheme, Gaussian) and count > 1 and SMALLEST_NOISE_MULTIPLIER <= noise_multiplier < math.inf:
        # Composed Gaussians are exactly one Gaussian: no convolution, no composition error.
        # (A smaller noise multiplier is left to the module to refuse: its square may underflow to 0.)
        folded = folded_noise_multiplier([(noise_multiplier, count)])
        if folded >= SMALLEST_NOISE_MULTIPLIER:
            return dp.gaussian_pld(folded, config)
    per_round = scheme.round_pld(noise_multiplier, config)
    return per_round if count == 1 else per_round.self_compose(count)


def peer_event(scheme: Scheme, noise_multiplier: float, steps: int) -> Any:
    """The dp-accounting event of the same run, or None where the peer has no such event."""
    import dp_accounting as peer

    count = rounds(scheme, steps)
    step: Any
    if isinstance(scheme, Gaussian):
        step = peer.GaussianDpEvent(noise_multiplier)
    elif isinstance(scheme, Poisson):
        step = peer.PoissonSampledDpEvent(scheme.rate, peer.GaussianDpEvent(noise_multiplier))
    elif isinstance(scheme, TruncatedPoisson):
        step = peer.TruncatedSubsampledGaussianDpEvent(
            scheme.dataset_size, scheme.rate, scheme.batch_size_max, noise_multiplier
        )
    else:
        return None
    return peer.SelfComposedDpEvent(step, count)


def _check_rate(rate: float) -> None:
    if not 0.0 < rate < 1.0:
        raise ValueError(f"sampling rate must be in (0, 1), got {rate:g}")


def _check_positive_int(name: str, value: int) -> None:
    if isinstance(value, bool) or not isinstance(value, int) or value < 1:
        raise ValueError(f"{name} must be a positive integer, got {value!r}")
