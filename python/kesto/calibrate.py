"""Noise calibration: the least noise, the most steps or the highest sampling rate
that keep a run within a privacy budget.

Every function returns a :class:`Calibration` whose ``epsilon`` was computed at the
caller's configuration for the returned value, and is at most the target. The
value is also within ``tolerance`` (relative) of the best one that configuration
can certify: ``bound``, a value just beyond it by at most the tolerance, was
evaluated at the same configuration and misses the target. Where the library
cannot compute epsilon (a run too wide for its FFT limit, say), the search stops
below that point and says why (``stopped_by``) instead of certifying anything
beyond it.

Example::

    import kesto
    scheme = kesto.Poisson(rate=0.01)
    result = kesto.calibrate.noise_multiplier(scheme, target_epsilon=3.0, delta=1e-5, steps=1000)
    print(result.value, result.epsilon)
"""

from __future__ import annotations

import inspect
import math
from collections.abc import Callable
from dataclasses import dataclass, field

import kesto_accounting as dp

from . import _native
from .checks import MAX_SELF_COMPOSE_COUNT, check_positive_int, check_probability, invalid
from .rounding import Direction, exact, shown
from .schemes import Scheme, rounds, run_pld, with_rate
from .search import Axis, Edge, find_edge

DEFAULT_TOLERANCE = 1e-3
# Below this a search cannot tell two noise multipliers apart: probes a tolerance
# apart would round to the same double.
MIN_TOLERANCE = 1e-9
DEFAULT_MAX_NOISE_MULTIPLIER = 1000.0
MIN_NOISE_MULTIPLIER = 0.01
DEFAULT_MAX_STEPS = 10_000_000
MIN_RATE = 1e-9
MAX_RATE = 1.0 - 1e-6
# The coarsest grid of the search ladder: four grid steps per rung down to the
# caller's, starting at most 64 times coarser and never coarser than this.
COARSEST_STEP = 0.05
RUNGS = 4

Progress = Callable[[str], None] | None
# The PLD of the run at a point of the searched axis, on a grid of the ladder.
Build = Callable[[float, dp.DiscretizationConfig], dp.Pld]

# Which way each parameter is rounded when shown: the answer toward more privacy
# (it still meets the target), the point that misses toward less (it still misses).
ANSWER_ROUNDING: dict[str, Direction] = {"noise_multiplier": "up", "rate": "down"}
MISS_ROUNDING: dict[str, Direction] = {"noise_multiplier": "down", "rate": "up"}


class CalibrationWarning(UserWarning):
    """A calibration answered without completing its certificate.

    Given by the functions that return a bare value (the Opacus adapter's
    ``get_noise_multiplier``) where :attr:`Calibration.complete` is False: the
    value meets the target, but the search stopped where epsilon could not be
    computed, so a better value may exist.
    """


class CalibrationError(ValueError):
    """The target cannot be met anywhere in the searched range.

    A ``ValueError``, raised by the calibrations with the epsilon that the end of
    the range gives.

    Examples:
        >>> import kesto, kesto_accounting as dp
        >>> kesto.calibrate.noise_multiplier(kesto.Gaussian(), target_epsilon=1.0, delta=1e-5, steps=10,
        ...                                  config=dp.DiscretizationConfig(discretization=1e-3),
        ...                                  max_noise_multiplier=1.0)  # doctest: +ELLIPSIS
        Traceback (most recent call last):
        ...
        kesto.calibrate.CalibrationError: no noise multiplier up to 1 meets epsilon 1 at delta 1e-05: ... 17.8566
    """


@dataclass(frozen=True)
class Calibration:
    """The outcome of a calibration.

    Attributes:
        parameter: "noise_multiplier", "steps" or "rate".
        value: The calibrated value.
        epsilon: Epsilon of the run at ``value``, at the caller's configuration; at
            most ``target_epsilon``.
        target_epsilon: The budget that was asked for.
        delta: The delta at which epsilon is read.
        tolerance: The relative distance to the optimum that ``bound`` certifies.
        bound: The nearest value found beyond ``value`` that misses the target
            (within ``tolerance`` of ``value``), or None when ``value`` is the end
            of the searched range (``at_limit``) or of what could be computed
            (``stopped_by``).
        at_limit: True when the whole searched range meets the target, so ``value``
            is the range's end rather than the edge of the budget.
        evaluations: Epsilon evaluations at the caller's configuration.
        coarse_evaluations: Evaluations on the coarser grids of the search.
        stopped_by: Why epsilon could not be computed just beyond ``value``
            (within the tolerance), when that ended the search; None otherwise.
            The budget may then allow more than ``value``.
        stopped_by_error: The exception ``stopped_by`` is the text of, if any.
        grid: The grid step the PLD at ``value`` was really built on (the
            configured one, or a coarser one the grid-size limit forced).

    Printed, it states the answer and its certificate, each number rounded so
    that what is printed still holds.

    Examples:
        >>> import kesto, kesto_accounting as dp
        >>> result = kesto.calibrate.max_steps(kesto.Poisson(0.01), noise_multiplier=1.0, target_epsilon=1.0,
        ...                                    delta=1e-5, config=dp.DiscretizationConfig(discretization=1e-3),
        ...                                    tolerance=0.01)
        >>> result.parameter, result.value, result.bound, result.at_limit, result.complete, result.grid
        ('steps', 254, 256, False, True, 0.001)
        >>> result.epsilon <= result.target_epsilon
        True
        >>> print(result)
        steps = 254: epsilon 0.999896 <= 1 at delta 1e-05 (256 misses the target; within 0.01 of the optimum)
    """

    parameter: str
    value: float | int
    epsilon: float
    target_epsilon: float
    delta: float
    tolerance: float
    bound: float | int | None
    at_limit: bool
    evaluations: int
    coarse_evaluations: int
    stopped_by: str | None = None
    grid: float | None = None
    stopped_by_error: Exception | None = field(default=None, compare=False, repr=False)

    @property
    def complete(self) -> bool:
        """Whether the certificate is complete: False when the search stopped where epsilon could not be computed.

        The value meets the target either way; only a complete certificate says it
        is within ``tolerance`` of the optimum (or the end of the searched range).
        """
        return self.stopped_by is None

    def __str__(self) -> str:
        """The answer and its certificate, each number rounded so that what is printed still holds."""
        text = (
            f"{self.parameter} = {self._show(self.value, ANSWER_ROUNDING)}: epsilon {shown(self.epsilon, 'up')}"
            f" <= {exact(self.target_epsilon)} at delta {exact(self.delta)}"
        )
        if self.at_limit:
            return text + " (the end of the searched range; the budget allows more)"
        if self.bound is None:
            stopped = "the search stopped where epsilon could not be computed, so the budget may allow more"
            return f"{text} ({stopped}: {self.stopped_by})"
        missed = self._show(self.bound, MISS_ROUNDING)
        return f"{text} ({missed} misses the target; within {exact(self.tolerance)} of the optimum)"

    def _show(self, value: float | int | None, rounding: dict[str, Direction]) -> str:
        return str(value) if isinstance(value, int) or value is None else shown(value, rounding[self.parameter])


def noise_multiplier(
    scheme: Scheme,
    *,
    target_epsilon: float,
    delta: float,
    steps: int,
    config: dp.DiscretizationConfig | None = None,
    tolerance: float = DEFAULT_TOLERANCE,
    max_noise_multiplier: float = DEFAULT_MAX_NOISE_MULTIPLIER,
    progress: Progress = None,
) -> Calibration:
    """The smallest noise multiplier whose run meets (target_epsilon, delta).

    Args:
        scheme: The sampling scheme, e.g. ``kesto.Poisson(rate=0.01)``.
        target_epsilon: The epsilon budget, > 0.
        delta: The delta at which epsilon is read, in (0, 1).
        steps: Steps of the run (a multiple of t for random allocation).
        config: The discretization to certify at (default: ``DiscretizationConfig()``).
        tolerance: Relative distance to the optimum, in [1e-9, 0.5].
        max_noise_multiplier: The largest noise multiplier searched; if even that
            misses the target, CalibrationError is raised. The smallest searched
            is 0.01.
        progress: Called with a short message after each evaluation.

    Returns:
        Calibration: ``value`` is the noise multiplier.

    Raises:
        ValueError: On a target, delta, tolerance or maximum outside its range, or
            steps that are not a positive whole number of rounds.
        CalibrationError: When even ``max_noise_multiplier`` misses the target.

    Examples:
        >>> import kesto, kesto_accounting as dp
        >>> result = kesto.calibrate.noise_multiplier(kesto.Poisson(0.01), target_epsilon=3.0, delta=1e-5, steps=100,
        ...                                           config=dp.DiscretizationConfig(discretization=1e-3),
        ...                                           tolerance=0.01)
        >>> round(result.value, 4), round(result.epsilon, 4), round(result.bound, 4)
        (0.656, 2.9105, 0.6495)
    """
    config = _checked(target_epsilon, delta, tolerance, config)
    rounds(scheme, steps)
    if not MIN_NOISE_MULTIPLIER < max_noise_multiplier < math.inf:
        raise ValueError(
            invalid("max_noise_multiplier", f"must be finite and above {MIN_NOISE_MULTIPLIER}", max_noise_multiplier)
        )

    def build(u: float, grid: dp.DiscretizationConfig) -> dp.Pld:
        return run_pld(scheme, math.exp(-u), steps, grid)

    # u = -ln(sigma): less noise, more privacy loss.
    axis = _log_axis(-math.log(max_noise_multiplier), -math.log(MIN_NOISE_MULTIPLIER), tolerance)
    edge, coarse, grids = _search(build, delta, config, target_epsilon, axis, start=0.0, progress=progress)
    if edge.feasible is None:
        raise CalibrationError(
            f"no noise multiplier up to {exact(max_noise_multiplier)} meets epsilon {exact(target_epsilon)} at delta "
            f"{exact(delta)}: it gives epsilon {shown(_epsilon_at_end(edge), 'up')}"
        )
    return _result("noise_multiplier", edge, coarse, grids, target_epsilon, delta, tolerance, lambda u: math.exp(-u))


def max_steps(
    scheme: Scheme,
    *,
    noise_multiplier: float,
    target_epsilon: float,
    delta: float,
    config: dp.DiscretizationConfig | None = None,
    tolerance: float = DEFAULT_TOLERANCE,
    limit: int = DEFAULT_MAX_STEPS,
    progress: Progress = None,
) -> Calibration:
    """The largest number of steps whose run meets (target_epsilon, delta).

    For random allocation the steps are whole rounds of t steps. ``limit`` is the
    largest number of steps searched (``at_limit`` is set when it meets the target);
    if not even one round meets the target, CalibrationError is raised.

    Args:
        scheme: The sampling scheme, e.g. ``kesto.Poisson(rate=0.01)``.
        noise_multiplier: The noise multiplier of every step.
        target_epsilon: The epsilon budget, > 0.
        delta: The delta at which epsilon is read, in (0, 1).
        config: The discretization to certify at (default: ``DiscretizationConfig()``).
        tolerance: Relative distance to the optimum, in [1e-9, 0.5] (at least one step).
        limit: The largest number of steps searched.
        progress: Called with a short message after each evaluation.

    Returns:
        Calibration: ``value`` is the number of steps (an int).

    Raises:
        ValueError: On a target, delta or tolerance outside its range, or a
            ``limit`` below one round.
        CalibrationError: When not even one round meets the target.

    Examples:
        >>> import kesto, kesto_accounting as dp
        >>> config = dp.DiscretizationConfig(discretization=1e-3)
        >>> result = kesto.calibrate.max_steps(kesto.RandomAllocation(t=4), noise_multiplier=2.0, target_epsilon=3.0,
        ...                                    delta=1e-5, config=config, tolerance=0.01)
        >>> result.value, result.bound, round(result.epsilon, 4)  # whole rounds of 4 steps
        (28, 32, 2.9266)
    """
    config = _checked(target_epsilon, delta, tolerance, config)
    check_positive_int(limit, "limit", MAX_SELF_COMPOSE_COUNT)
    per_round = scheme.steps_per_round
    max_rounds = limit // per_round
    if max_rounds < 1:
        raise ValueError(invalid("limit", f"must allow at least one round of {per_round} steps", limit))
    cache: dict[dp.DiscretizationConfig, dp.Pld] = {}

    def build(u: float, grid: dp.DiscretizationConfig) -> dp.Pld:
        if grid not in cache:
            cache[grid] = scheme.round_pld(noise_multiplier, grid)
        return run_pld(scheme, noise_multiplier, round(math.exp(u)) * per_round, grid, one_round=cache[grid])

    def snap(u: float) -> float:
        return math.log(min(max(round(math.exp(u)), 1), max_rounds))

    def close(a: float, b: float) -> bool:
        feasible, missing = round(math.exp(a)), round(math.exp(b))
        return missing - feasible <= max(1, math.floor(tolerance * feasible))

    width = _probe_width(tolerance)
    axis = Axis(0.0, math.log(max_rounds), width, close, snap, discrete=True, secant_span=width / 2)
    start = min(math.log(1000), axis.upper)
    edge, coarse, grids = _search(build, delta, config, target_epsilon, axis, start=start, progress=progress)
    if edge.feasible is None:
        raise CalibrationError(
            f"not even {per_round} step{'s' if per_round > 1 else ''} with noise multiplier {exact(noise_multiplier)} "
            f"meet{'s' if per_round == 1 else ''} epsilon {exact(target_epsilon)} at delta {exact(delta)}: "
            f"epsilon {shown(_epsilon_at_end(edge), 'up')}"
        )
    return _result(
        "steps", edge, coarse, grids, target_epsilon, delta, tolerance, lambda u: round(math.exp(u)) * per_round
    )


def max_rate(
    scheme: Scheme,
    *,
    noise_multiplier: float,
    target_epsilon: float,
    delta: float,
    steps: int,
    config: dp.DiscretizationConfig | None = None,
    tolerance: float = DEFAULT_TOLERANCE,
    progress: Progress = None,
) -> Calibration:
    """The largest sampling rate whose run meets (target_epsilon, delta).

    The scheme's own rate is replaced; the rates searched are 1e-9 to 1 - 1e-6.

    Args:
        scheme: A sampling scheme that takes a rate, e.g. ``kesto.Poisson(rate=0.01)``.
        noise_multiplier: The noise multiplier of every step.
        target_epsilon: The epsilon budget, > 0.
        delta: The delta at which epsilon is read, in (0, 1).
        steps: Steps of the run.
        config: The discretization to certify at (default: ``DiscretizationConfig()``).
        tolerance: Relative distance to the optimum, in [1e-9, 0.5].
        progress: Called with a short message after each evaluation.

    Returns:
        Calibration: ``value`` is the sampling rate.

    Raises:
        ValueError: On a target, delta or tolerance outside its range, a scheme
            without a sampling rate, or steps that are not a positive integer.
        CalibrationError: When not even the smallest rate meets the target.

    Examples:
        >>> import kesto, kesto_accounting as dp
        >>> result = kesto.calibrate.max_rate(kesto.Poisson(0.5), noise_multiplier=1.0, target_epsilon=1.0, delta=1e-5,
        ...                                   steps=100, config=dp.DiscretizationConfig(discretization=1e-3),
        ...                                   tolerance=0.01)
        >>> round(result.value, 4), round(result.epsilon, 4), round(result.bound, 4)
        (0.0138, 0.9948, 0.014)
    """
    config = _checked(target_epsilon, delta, tolerance, config)
    if not scheme.takes_rate:
        raise ValueError(f"{scheme.describe()} has no sampling rate")
    rounds(scheme, steps)

    def build(u: float, grid: dp.DiscretizationConfig) -> dp.Pld:
        return run_pld(with_rate(scheme, math.exp(u)), noise_multiplier, steps, grid)

    axis = _log_axis(math.log(MIN_RATE), math.log(MAX_RATE), tolerance)
    edge, coarse, grids = _search(build, delta, config, target_epsilon, axis, start=math.log(0.01), progress=progress)
    if edge.feasible is None:
        raise CalibrationError(
            f"no sampling rate down to {exact(MIN_RATE)} with noise multiplier {exact(noise_multiplier)} meets epsilon "
            f"{exact(target_epsilon)} at delta {exact(delta)}: epsilon {shown(_epsilon_at_end(edge), 'up')}"
        )
    return _result("rate", edge, coarse, grids, target_epsilon, delta, tolerance, math.exp)


def ladder(config: dp.DiscretizationConfig) -> list[dp.DiscretizationConfig]:
    """The grids a search climbs down: coarser copies of ``config``, then ``config``.

    Each rung is four times finer than the one before; the first is at most 64
    times coarser than ``config`` and never coarser than 0.05.

    Args:
        config: The discretization the search certifies at.

    Returns:
        The configurations, coarsest first, ending with ``config`` itself.

    Examples:
        >>> import kesto_accounting as dp
        >>> from kesto.calibrate import ladder
        >>> [grid.discretization for grid in ladder(dp.DiscretizationConfig(discretization=1e-3))]
        [0.016, 0.004, 0.001]
        >>> [grid.discretization for grid in ladder(dp.DiscretizationConfig(discretization=0.1))]
        [0.1]
    """
    step = config.discretization
    factors = [4**rung for rung in range(RUNGS - 1, 0, -1) if step * 4**rung <= COARSEST_STEP]
    return [_with_step(config, step * factor) for factor in factors] + [config]


def _search(
    build: Build,
    delta: float,
    config: dp.DiscretizationConfig,
    target: float,
    axis: Axis,
    start: float,
    progress: Progress,
) -> tuple[Edge, int, dict[float, float]]:
    """The edge on the caller's grid, the coarse evaluations, and the grid really used at each point of that grid."""
    grids: dict[float, float] = {}

    def evaluate(u: float, grid: dp.DiscretizationConfig) -> float:
        pld = build(u, grid)
        if grid is config:
            grids[u] = _native.pld_grid_step(pld)
        return pld.epsilon_at(delta)

    # On a first, coarse grid epsilon is roughly proportional to u's effect; the
    # slope only seeds the first step and is measured from then on.
    edge, coarse = find_edge(evaluate, ladder(config), target, axis, start, slope=max(target, 0.1), progress=progress)
    if edge.feasible is None and edge.infeasible is None and edge.failure is not None:
        # Nothing could be computed anywhere: the library's own error says why.
        raise edge.failure.error or RuntimeError(edge.failure.reason)
    return edge, coarse, grids


def _result(
    parameter: str,
    edge: Edge,
    coarse: int,
    grids: dict[float, float],
    target: float,
    delta: float,
    tolerance: float,
    value_of: Callable[[float], float | int],
) -> Calibration:
    feasible = edge.feasible
    assert feasible is not None and feasible.epsilon <= target
    stopped = edge.stopped_by_failure()
    bound = None if stopped else edge.infeasible
    return Calibration(
        parameter=parameter,
        value=value_of(feasible.u),
        epsilon=feasible.epsilon,
        target_epsilon=target,
        delta=delta,
        tolerance=tolerance,
        bound=None if bound is None else value_of(bound.u),
        at_limit=bound is None and not stopped,
        evaluations=edge.evaluations,
        coarse_evaluations=coarse,
        stopped_by=edge.failure.reason if stopped and edge.failure is not None else None,
        grid=grids.get(feasible.u),
        stopped_by_error=edge.failure.error if stopped and edge.failure is not None else None,
    )


def _checked(
    target_epsilon: float, delta: float, tolerance: float, config: dp.DiscretizationConfig | None
) -> dp.DiscretizationConfig:
    if not 0.0 < target_epsilon < math.inf:
        raise ValueError(invalid("target_epsilon", "must be positive and finite", target_epsilon))
    check_probability(delta, "delta")
    if not MIN_TOLERANCE <= tolerance <= 0.5:
        raise ValueError(invalid("tolerance", f"must be in [{exact(MIN_TOLERANCE)}, 0.5]", tolerance))
    if config is not None and not isinstance(config, dp.DiscretizationConfig):
        raise TypeError(f"config must be a kesto_accounting.DiscretizationConfig, not {type(config).__name__!r}")
    return dp.DiscretizationConfig() if config is None else config


def _log_axis(lower: float, upper: float, tolerance: float) -> Axis:
    """An axis on the log of a positive parameter; within tolerance means a ratio of at most 1 + tolerance."""
    width = _probe_width(tolerance)
    return Axis(lower, upper, width, lambda a, b: math.expm1(b - a) <= tolerance, secant_span=width / 2)


def _probe_width(tolerance: float) -> float:
    # Probes a tolerance apart must pass the closeness test after rounding, so
    # they are placed a hair inside it.
    return math.log1p(tolerance) * (1 - 1e-6)


def _with_step(config: dp.DiscretizationConfig, step: float) -> dp.DiscretizationConfig:
    # Every constructor parameter is carried over, so a field added to the config needs no change here.
    fields = {name: getattr(config, name) for name in inspect.signature(dp.DiscretizationConfig).parameters}
    return dp.DiscretizationConfig(**{**fields, "discretization": step})


def _epsilon_at_end(edge: Edge) -> float:
    return edge.infeasible.epsilon if edge.infeasible is not None else math.nan
