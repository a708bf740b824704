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
from typing import Any, ClassVar, Protocol, TypeVar

import kesto_accounting as dp

from .checks import MAX_SELF_COMPOSE_COUNT, SMALLEST_NOISE_MULTIPLIER, check_positive_int, check_rate
from .gaussian_fold import gaussian_runs_pld
from .poisson_gaussian import poisson_gaussian_pld, truncated_poisson_gaussian_pld
from .rounding import exact

# Reads one of a scheme's own options by name: its value, or None when not given.
Option = Callable[[str], Any]


class Scheme(Protocol):
    """What every sampling scheme provides.

    Each scheme is a frozen dataclass registered in :data:`SCHEMES` under its
    command-line name, with the options it takes beside the sampling rate.

    Examples:
        >>> from kesto.schemes import SCHEMES, Scheme, TruncatedPoisson
        >>> scheme: Scheme = SCHEMES["truncated-poisson"](0.01, batch_size_max=20, dataset_size=1000)
        >>> scheme.name, scheme.options, scheme.takes_rate, scheme.steps_per_round
        ('truncated-poisson', ('batch_size_max',), True, 1)
        >>> scheme.describe()
        'truncated Poisson sampling, rate 0.01, batches of at most 20 from 1000 records'
    """

    # The command line's name for it (``--sampling NAME``).
    name: ClassVar[str]
    # Its parameters beside the sampling rate, as the command line names its options.
    options: ClassVar[tuple[str, ...]]
    # Whether it draws each step's batch at a sampling rate.
    takes_rate: ClassVar[bool]

    @property
    def steps_per_round(self) -> int: ...

    @classmethod
    def from_options(cls, rate: float | None, option: Option) -> Scheme:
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
    def from_options(cls, rate: float | None, option: Option) -> Gaussian:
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
        check_rate(self.rate)

    @classmethod
    def from_options(cls, rate: float | None, option: Option) -> Poisson:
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
    """Poisson sampling from ``dataset_size`` records, batches cut to ``batch_size_max``.

    Args:
        rate: The sampling rate of every step, in (0, 1).
        batch_size_max: The largest batch a step takes, a positive integer.
        dataset_size: The records sampled from, a positive integer.

    Raises:
        ValueError: On a rate outside (0, 1) or a size that is not a positive integer.

    Examples:
        >>> from kesto import TruncatedPoisson, run_pld
        >>> import kesto_accounting as dp
        >>> scheme = TruncatedPoisson(0.01, batch_size_max=20, dataset_size=1000)
        >>> round(run_pld(scheme, 1.0, 100, dp.DiscretizationConfig(discretization=1e-3)).epsilon_at(1e-5), 4)
        2.2711
        >>> TruncatedPoisson(0.01, batch_size_max=0, dataset_size=1000)
        Traceback (most recent call last):
        ...
        ValueError: Invalid parameter: batch_size_max must be a positive integer, got 0
    """

    rate: float
    batch_size_max: int
    dataset_size: int
    name: ClassVar[str] = "truncated-poisson"
    options: ClassVar[tuple[str, ...]] = ("batch_size_max",)
    takes_rate: ClassVar[bool] = True
    steps_per_round = 1

    def __post_init__(self) -> None:
        check_rate(self.rate)
        check_positive_int(self.batch_size_max, "batch_size_max")
        check_positive_int(self.dataset_size, "dataset_size")

    @classmethod
    def from_options(cls, rate: float | None, option: Option) -> TruncatedPoisson:
        return cls(_rate(rate), _needed(option, "batch_size_max"), _needed(option, "dataset_size"))

    def round_pld(self, noise_multiplier: float, config: dp.DiscretizationConfig) -> dp.Pld:
        return truncated_poisson_gaussian_pld(
            noise_multiplier, self.rate, self.batch_size_max, self.dataset_size, config
        )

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
    """``microbatches`` independent Poisson samples summed before the noise is added.

    Args:
        rate: The sampling rate of each microbatch, in (0, 1).
        microbatches: How many microbatches a step sums, a positive integer.

    Raises:
        ValueError: On a rate outside (0, 1) or a count that is not a positive integer.

    Examples:
        >>> from kesto import ParallelPoisson, run_pld
        >>> import kesto_accounting as dp
        >>> scheme = ParallelPoisson(0.01, microbatches=4)
        >>> round(run_pld(scheme, 1.0, 100, dp.DiscretizationConfig(discretization=1e-3)).epsilon_at(1e-5), 4)
        3.2104
        >>> ParallelPoisson(1.5, microbatches=4)
        Traceback (most recent call last):
        ...
        ValueError: Invalid parameter: sampling rate must be in (0, 1), got 1.5
    """

    rate: float
    microbatches: int
    name: ClassVar[str] = "parallel-poisson"
    options: ClassVar[tuple[str, ...]] = ("microbatches",)
    takes_rate: ClassVar[bool] = True
    steps_per_round = 1

    def __post_init__(self) -> None:
        check_rate(self.rate)
        check_positive_int(self.microbatches, "microbatches")

    @classmethod
    def from_options(cls, rate: float | None, option: Option) -> ParallelPoisson:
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

    Args:
        t: The steps of a round, a positive integer.
        k: The steps of a round each record takes part in, from 1 to ``t``.

    Raises:
        ValueError: If ``t`` or ``k`` is not a positive integer, or ``k`` exceeds ``t``.

    Examples:
        >>> from kesto import RandomAllocation, run_pld
        >>> import kesto_accounting as dp
        >>> scheme = RandomAllocation(t=4)
        >>> scheme.steps_per_round
        4
        >>> round(run_pld(scheme, 1.0, 8, dp.DiscretizationConfig(discretization=1e-3)).epsilon_at(1e-5), 4)
        4.1507
        >>> RandomAllocation(t=4, k=5)
        Traceback (most recent call last):
        ...
        ValueError: k must be at most t=4, got 5
    """

    t: int
    k: int = 1
    name: ClassVar[str] = "random-allocation"
    options: ClassVar[tuple[str, ...]] = ("t", "k")
    takes_rate: ClassVar[bool] = False

    def __post_init__(self) -> None:
        check_positive_int(self.t, "t")
        check_positive_int(self.k, "k")
        if self.k > self.t:
            raise ValueError(f"k must be at most t={self.t}, got {self.k}")

    @classmethod
    def from_options(cls, rate: float | None, option: Option) -> RandomAllocation:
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


def with_rate(scheme: Scheme, rate: float) -> Scheme:
    """The same scheme with another sampling rate.

    Args:
        scheme: A scheme that takes a sampling rate.
        rate: The new sampling rate, in (0, 1).

    Returns:
        A copy of ``scheme`` whose ``rate`` is ``rate``.

    Raises:
        ValueError: If the scheme has no sampling rate, or the rate is outside (0, 1).

    Examples:
        >>> from kesto import Gaussian, TruncatedPoisson
        >>> from kesto.schemes import with_rate
        >>> with_rate(TruncatedPoisson(0.01, batch_size_max=20, dataset_size=1000), 0.02)
        TruncatedPoisson(rate=0.02, batch_size_max=20, dataset_size=1000)
        >>> with_rate(Gaussian(), 0.02)
        Traceback (most recent call last):
        ...
        ValueError: Gaussian mechanism has no sampling rate
    """
    if not scheme.takes_rate:
        raise ValueError(f"{scheme.describe()} has no sampling rate")
    return dataclasses.replace(scheme, rate=rate)  # type: ignore[type-var]


def rounds(scheme: Scheme, steps: int) -> int:
    """How many rounds of the scheme make ``steps`` steps.

    Args:
        scheme: The sampling scheme.
        steps: Steps of the run, a positive integer up to the self-composition
            limit (a multiple of ``t`` for random allocation).

    Returns:
        ``steps`` divided by the scheme's ``steps_per_round``.

    Raises:
        ValueError: If ``steps`` is not such an integer or not a whole number of rounds.

    Examples:
        >>> from kesto import Poisson, RandomAllocation
        >>> from kesto.schemes import rounds
        >>> rounds(Poisson(0.01), 100), rounds(RandomAllocation(t=10), 100)
        (100, 10)
        >>> rounds(RandomAllocation(t=10), 105)
        Traceback (most recent call last):
        ...
        ValueError: steps must be a multiple of t=10 for random allocation, got 105
    """
    check_positive_int(steps, "steps", MAX_SELF_COMPOSE_COUNT)
    per_round = scheme.steps_per_round
    if steps % per_round:
        raise ValueError(f"steps must be a multiple of t={per_round} for random allocation, got {steps}")
    return steps // per_round


def run_pld(
    scheme: Scheme,
    noise_multiplier: float,
    steps: int,
    config: dp.DiscretizationConfig,
    *,
    one_round: dp.Pld | None = None,
) -> dp.Pld:
    """The PLD of a whole run: one round's PLD composed over the run's rounds.

    A run of the plain Gaussian mechanism is folded into one Gaussian mechanism instead.
    Every run the package accounts is built here, so a run has one PLD whoever asks.

    Args:
        scheme: The sampling scheme.
        noise_multiplier: The noise multiplier of every step.
        steps: Steps of the run (a multiple of ``t`` for random allocation).
        config: The discretization of the PLDs.
        one_round: ``scheme.round_pld(noise_multiplier, config)`` when the caller
            holds it already (runs of many lengths share it).

    Returns:
        The PLD of the whole run.

    Raises:
        ValueError: If ``steps`` is not a positive whole number of rounds.

    Examples:
        >>> from kesto import Gaussian, Poisson, run_pld
        >>> import kesto_accounting as dp
        >>> config = dp.DiscretizationConfig(discretization=1e-3)
        >>> round(run_pld(Poisson(0.01), 1.0, 100, config).epsilon_at(1e-5), 4)
        0.7181
        >>> round(run_pld(Gaussian(), 10.0, 100, config).epsilon_at(1e-5), 4)  # one Gaussian of noise 1
        4.3772
    """
    count = rounds(scheme, steps)
    if isinstance(scheme, Gaussian) and count > 1 and SMALLEST_NOISE_MULTIPLIER <= noise_multiplier < math.inf:
        # Composed Gaussians are exactly one Gaussian: no convolution, no composition error.
        # (A smaller noise multiplier is left to the module to refuse: its square may underflow to 0.)
        return gaussian_runs_pld([(noise_multiplier, count)], config)
    return composed_rounds(scheme.round_pld(noise_multiplier, config) if one_round is None else one_round, count)


def composed_rounds(one_round: dp.Pld, count: int) -> dp.Pld:
    """``one_round`` composed with itself over ``count`` rounds (itself for one round)."""
    return one_round if count == 1 else one_round.self_compose(count)


def peer_event(scheme: Scheme, noise_multiplier: float, steps: int) -> Any:
    """The dp-accounting event of the same run, or None where the peer has no such event.

    Args:
        scheme: The sampling scheme.
        noise_multiplier: The noise multiplier of every step.
        steps: Steps of the run (a multiple of ``t`` for random allocation).

    Returns:
        A ``dp_accounting.SelfComposedDpEvent`` of one round's event over the run's
        rounds, or None for a scheme dp-accounting has no event for.

    Raises:
        ValueError: If ``steps`` is not a positive whole number of rounds.

    Examples:
        >>> from kesto import Poisson, RandomAllocation
        >>> from kesto.schemes import peer_event
        >>> peer_event(Poisson(0.01), 1.1, 100)  # doctest: +NORMALIZE_WHITESPACE
        SelfComposedDpEvent(event=PoissonSampledDpEvent(sampling_probability=0.01,
            event=GaussianDpEvent(noise_multiplier=1.1)), count=100)
        >>> peer_event(RandomAllocation(t=10), 1.1, 100) is None
        True
    """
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


def _rate(rate: float | None) -> float:
    if rate is None:
        raise ValueError("a sampling rate is required for this scheme")
    return rate
