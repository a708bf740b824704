"""Sampling schemes of a noisy training run, as values.

A scheme says how records reach the Gaussian mechanism at each step; with a
noise multiplier it builds the PLD of one round, and a run of ``steps`` steps is
that round composed ``steps / steps_per_round`` times. Calibration, the command
line and the plots all describe a run by a scheme, a noise multiplier and a
number of steps.

Each scheme is registered under its command-line name in :data:`SCHEMES`, with
the options it takes; adding a scheme is adding one registered class.
"""

from __future__ import annotations

import dataclasses
import math
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any, ClassVar, Optional, Protocol, TypeVar

import kesto_accounting as dp

from .gaussian_fold import folded_noise_multiplier
from .poisson_gaussian import poisson_gaussian_pld, truncated_poisson_gaussian_pld
from .rounding import exact

# Reads one of a scheme's own options by name: its value, or None when not given.
Option = Callable[[str], Any]


class Scheme(Protocol):
    """What every sampling scheme provides."""

    # The command line's name for it (``--sampling NAME``).
    name: ClassVar[str]
    # Its parameters beside the sampling rate, as the command line names its options.
    options: ClassVar[tuple[str, ...]]
    # Whether it draws each step's batch at a sampling rate.
    takes_rate: ClassVar[bool]

    @property
    def steps_per_round(self) -> int: ...

    @classmethod
    def from_options(cls, rate: Optional[float], option: Option) -> Scheme:
        """The scheme from the rate (None for a scheme without one) and its own options."""
        ...

    def round_pld(self, noise_multiplier: float, config: dp.DiscretizationConfig) -> dp.Pld:
        """The PLD of one round at this noise multiplier."""
        ...

    def describe(self) -> str:
        """The scheme in words, with its parameters."""
        ...

    def peer_step(self, noise_multiplier: float) -> Any:
        """dp-accounting's event for one round, or None where it has none."""
        ...


SCHEMES: dict[str, type[Scheme]] = {}
_S = TypeVar("_S", bound=type[Scheme])


def _registered(scheme: _S) -> _S:
    SCHEMES[scheme.name] = scheme
    return scheme


@_registered
@dataclass(frozen=True)
class Gaussian:
    """Every record in every step: the Gaussian mechanism composed ``steps`` times.

    Examples:
        >>> from kesto import Gaussian, run_pld
        >>> import kesto_accounting as dp
        >>> round(run_pld(Gaussian(), 5.0, 25, dp.DiscretizationConfig()).epsilon_at(1e-5), 4)
        4.3772
    """

    name: ClassVar[str] = "gaussian"
    options: ClassVar[tuple[str, ...]] = ()
    takes_rate: ClassVar[bool] = False
    steps_per_round = 1

    @classmethod
    def from_options(cls, rate: Optional[float], option: Option) -> Gaussian:
        return cls()

    def round_pld(self, noise_multiplier: float, config: dp.DiscretizationConfig) -> dp.Pld:
        return dp.gaussian_pld(noise_multiplier, config)

    def describe(self) -> str:
        return "Gaussian mechanism"

    def peer_step(self, noise_multiplier: float) -> Any:
        import dp_accounting as peer

        return peer.GaussianDpEvent(noise_multiplier)


@_registered
@dataclass(frozen=True)
class Poisson:
    """Each record joins each step's batch independently with probability ``rate``.

    Examples:
        >>> from kesto import Poisson, run_pld
        >>> import kesto_accounting as dp
        >>> round(run_pld(Poisson(0.01), 1.1, 1000, dp.DiscretizationConfig()).epsilon_at(1e-5), 4)
        1.5154
    """

    rate: float
    name: ClassVar[str] = "poisson"
    options: ClassVar[tuple[str, ...]] = ()
    takes_rate: ClassVar[bool] = True
    steps_per_round = 1

    def __post_init__(self) -> None:
        _check_rate(self.rate)

    @classmethod
    def from_options(cls, rate: Optional[float], option: Option) -> Poisson:
        return cls(_rate(rate))

    def round_pld(self, noise_multiplier: float, config: dp.DiscretizationConfig) -> dp.Pld:
        return poisson_gaussian_pld(noise_multiplier, self.rate, config)

    def describe(self) -> str:
        return f"Poisson sampling, rate {exact(self.rate)}"

    def peer_step(self, noise_multiplier: float) -> Any:
        import dp_accounting as peer

        return peer.PoissonSampledDpEvent(self.rate, peer.GaussianDpEvent(noise_multiplier))


@_registered
@dataclass(frozen=True)
class TruncatedPoisson:
    """Poisson sampling from ``dataset_size`` records, batches cut to ``batch_size_max``."""

    rate: float
    batch_size_max: int
    dataset_size: int
    name: ClassVar[str] = "truncated-poisson"
    options: ClassVar[tuple[str, ...]] = ("batch_size_max",)
    takes_rate: ClassVar[bool] = True
    steps_per_round = 1

    def __post_init__(self) -> None:
        _check_rate(self.rate)
        _check_positive_int("batch_size_max", self.batch_size_max)
        _check_positive_int("dataset_size", self.dataset_size)

    @classmethod
    def from_options(cls, rate: Optional[float], option: Option) -> TruncatedPoisson:
        return cls(_rate(rate), _needed(option, "batch_size_max"), _needed(option, "dataset_size"))

    def round_pld(self, noise_multiplier: float, config: dp.DiscretizationConfig) -> dp.Pld:
        return truncated_poisson_gaussian_pld(noise_multiplier, self.rate, self.batch_size_max, self.dataset_size, config)

    def describe(self) -> str:
        return (
            f"truncated Poisson sampling, rate {exact(self.rate)}, batches of at most "
            f"{self.batch_size_max} from {self.dataset_size} records"
        )

    def peer_step(self, noise_multiplier: float) -> Any:
        import dp_accounting as peer

        return peer.TruncatedSubsampledGaussianDpEvent(
            self.dataset_size, self.rate, self.batch_size_max, noise_multiplier
        )


@_registered
@dataclass(frozen=True)
class ParallelPoisson:
    """``microbatches`` independent Poisson samples summed before the noise is added."""

    rate: float
    microbatches: int
    name: ClassVar[str] = "parallel-poisson"
    options: ClassVar[tuple[str, ...]] = ("microbatches",)
    takes_rate: ClassVar[bool] = True
    steps_per_round = 1

    def __post_init__(self) -> None:
        _check_rate(self.rate)
        _check_positive_int("microbatches", self.microbatches)

    @classmethod
    def from_options(cls, rate: Optional[float], option: Option) -> ParallelPoisson:
        return cls(_rate(rate), _needed(option, "microbatches"))

    def round_pld(self, noise_multiplier: float, config: dp.DiscretizationConfig) -> dp.Pld:
        return dp.parallel_poisson_gaussian_pld(noise_multiplier, self.rate, self.microbatches, config)

    def describe(self) -> str:
        return f"parallel Poisson sampling, rate {exact(self.rate)}, {self.microbatches} microbatches"

    def peer_step(self, noise_multiplier: float) -> Any:
        return None


@_registered
@dataclass(frozen=True)
class RandomAllocation:
    """Each record takes part in ``k`` of every ``t`` steps, chosen uniformly at random.

    One round is ``t`` steps, so a run's number of steps must be a multiple of ``t``.
    """

    t: int
    k: int = 1
    name: ClassVar[str] = "random-allocation"
    options: ClassVar[tuple[str, ...]] = ("t", "k")
    takes_rate: ClassVar[bool] = False

    def __post_init__(self) -> None:
        _check_positive_int("t", self.t)
        _check_positive_int("k", self.k)
        if self.k > self.t:
            raise ValueError(f"k must be at most t={self.t}, got {self.k}")

    @classmethod
    def from_options(cls, rate: Optional[float], option: Option) -> RandomAllocation:
        k = option("k")
        return cls(t=_needed(option, "t"), k=1 if k is None else k)

    @property
    def steps_per_round(self) -> int:
        return self.t

    def round_pld(self, noise_multiplier: float, config: dp.DiscretizationConfig) -> dp.Pld:
        return dp.random_allocation_gaussian_pld(noise_multiplier, self.t, self.k, config)

    def describe(self) -> str:
        return f"random allocation, {self.k} of every {self.t} steps"

    def peer_step(self, noise_multiplier: float) -> Any:
        return None


# The smallest noise multiplier kesto_accounting.gaussian_pld takes; below it the
# accountant counts the Gaussian mechanism as non-private, which bounds it from above.
SMALLEST_NOISE_MULTIPLIER = 1e-6

def with_rate(scheme: Scheme, rate: float) -> Scheme:
    """The same scheme with another sampling rate."""
    if not scheme.takes_rate:
        raise ValueError(f"{scheme.describe()} has no sampling rate")
    return dataclasses.replace(scheme, rate=rate)  # type: ignore[type-var]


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
    count = rounds(scheme, steps)
    step = scheme.peer_step(noise_multiplier)
    if step is None:
        return None
    import dp_accounting as peer

    return peer.SelfComposedDpEvent(step, count)


def _needed(option: Option, name: str) -> Any:
    value = option(name)
    if value is None:
        raise ValueError(f"--{name.replace('_', '-')} is required here")
    return value


def _rate(rate: Optional[float]) -> float:
    if rate is None:
        raise ValueError("a sampling rate is required for this scheme")
    return rate


def _check_rate(rate: float) -> None:
    if not 0.0 < rate < 1.0:
        raise ValueError(f"sampling rate must be in (0, 1), got {rate:g}")


def _check_positive_int(name: str, value: int) -> None:
    if isinstance(value, bool) or not isinstance(value, int) or value < 1:
        raise ValueError(f"{name} must be a positive integer, got {value!r}")
