"""Privacy curves of a run: delta against epsilon, and epsilon against steps."""

from __future__ import annotations

import dataclasses
import math
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

import kesto_accounting as dp

from . import _native
from .checks import check_positive_int, check_probability
from .extras import needs_extra
from .schemes import Scheme, peer_event, rounds, run_pld

MAX_POINTS = 100_000
"""The most points a curve takes: each is a PLD query, and a table past this is no longer read."""


@dataclass(frozen=True)
class Curves:
    """Points of the two curves of one run (and of the peer's, when asked for).

    Built by :func:`privacy_curves`; ``as_dict`` gives the points as the command
    line writes them in JSON.

    Examples:
        >>> import kesto, kesto_accounting as dp
        >>> curves = kesto.privacy_curves(kesto.Poisson(0.01), 1.0, 100, config=dp.DiscretizationConfig(1e-3),
        ...                               epsilon_points=3, step_points=3)
        >>> sorted(curves.as_dict())
        ['delta', 'delta_of_epsilon', 'epsilon_of_steps', 'grid', 'peer_deltas', 'peer_step_epsilons']
        >>> curves.as_dict()["epsilon_of_steps"][0]
        {'steps': 1, 'epsilon': 0.19945299083948836}
    """

    epsilons: list[float]
    deltas: list[float]  # delta at each of ``epsilons``, for the whole run
    steps: list[int]
    step_epsilons: list[float]  # epsilon at ``delta`` after each of ``steps``
    delta: float
    grid: float  # the grid step the whole run's PLD was really built on
    peer_deltas: list[float] | None = None
    peer_step_epsilons: list[float] | None = None

    def as_dict(self) -> dict[str, Any]:
        """The points as the command line writes them in JSON.

        Returns:
            Lists of ``{"epsilon", "delta"}`` and ``{"steps", "epsilon"}`` pairs, with
            the delta, the grid and the peer's points (None when not computed).
        """
        return {
            "delta_of_epsilon": [{"epsilon": e, "delta": d} for e, d in zip(self.epsilons, self.deltas, strict=True)],
            "epsilon_of_steps": [
                {"steps": n, "epsilon": e} for n, e in zip(self.steps, self.step_epsilons, strict=True)
            ],
            "delta": self.delta,
            "grid": self.grid,
            "peer_deltas": self.peer_deltas,
            "peer_step_epsilons": self.peer_step_epsilons,
        }


def privacy_curves(
    scheme: Scheme,
    noise_multiplier: float,
    steps: int,
    *,
    delta: float = 1e-5,
    config: dp.DiscretizationConfig | None = None,
    epsilon_points: int = 50,
    step_points: int = 12,
    peer: bool = False,
    progress: Callable[[str], None] | None = None,
) -> Curves:
    """Compute delta(epsilon) of the whole run and epsilon(delta) after a range of steps.

    The epsilons run from 0 to a little past the run's epsilon at ``delta``; the
    step counts are spread geometrically from one round to ``steps``. With
    ``peer``, dp-accounting's PLD accountant computes the same curves at the same
    grid step (Gaussian, Poisson and truncated Poisson only; slow).

    Args:
        scheme: The sampling scheme, e.g. ``kesto.Poisson(rate=0.01)``.
        noise_multiplier: The noise multiplier of every step.
        steps: Steps of the run (a multiple of t for random allocation).
        delta: The delta at which the epsilons after each step count are read, in (0, 1).
        config: The discretization (default ``DiscretizationConfig()``).
        epsilon_points: Points of the delta(epsilon) curve, at least 2.
        step_points: Step counts of the epsilon(steps) curve, at least 1.
            Both numbers of points are at most :data:`MAX_POINTS`.
        peer: Also compute dp-accounting's curves.
        progress: Called with a short message before each PLD is built.

    Returns:
        Curves: the points of both curves.

    Raises:
        ValueError: On a delta or a number of points outside its range, steps that
            are not a positive whole number of rounds, or ``peer`` for a scheme
            dp-accounting has no event for.
        ModuleNotFoundError: For ``peer`` without dp-accounting.

    Examples:
        >>> import kesto, kesto_accounting as dp
        >>> curves = kesto.privacy_curves(kesto.Poisson(0.01), 1.0, 100, config=dp.DiscretizationConfig(1e-3),
        ...                               epsilon_points=3, step_points=3)
        >>> curves.steps, [round(epsilon, 4) for epsilon in curves.step_epsilons]
        ([1, 10, 100], [0.1995, 0.3799, 0.7181])
        >>> [round(epsilon, 4) for epsilon in curves.epsilons], [f"{delta:.4g}" for delta in curves.deltas]
        ([0.0, 0.4488, 0.8977], ['0.0507', '0.000245', '1.676e-06'])
    """
    check_probability(delta, "delta")
    check_positive_int(epsilon_points, "epsilon_points", MAX_POINTS)
    check_positive_int(step_points, "step_points", MAX_POINTS)
    if epsilon_points < 2:
        raise ValueError("a curve needs at least 2 epsilon points")
    config = dp.DiscretizationConfig() if config is None else config
    total = rounds(scheme, steps)
    report = progress or (lambda message: None)
    report("building one round")
    one_round = scheme.round_pld(noise_multiplier, config)
    counts = _geometric_counts(total, step_points)
    step_epsilons = []
    run = one_round
    for count in counts:
        report(f"composing {count * scheme.steps_per_round} steps")
        run = run_pld(scheme, noise_multiplier, count * scheme.steps_per_round, config, one_round=one_round)
        step_epsilons.append(run.epsilon_at(delta))
    top = step_epsilons[-1]
    top = 1.0 if not math.isfinite(top) or top <= 0 else 1.25 * top
    epsilons = [top * i / (epsilon_points - 1) for i in range(epsilon_points)]
    deltas = [run.delta_at(e) for e in epsilons]
    curves = Curves(
        epsilons, deltas, [c * scheme.steps_per_round for c in counts], step_epsilons, delta, _native.pld_grid_step(run)
    )
    if not peer:
        return curves
    return _with_peer(curves, scheme, noise_multiplier, counts, config, report)


def _with_peer(
    curves: Curves,
    scheme: Scheme,
    noise_multiplier: float,
    counts: list[int],
    config: dp.DiscretizationConfig,
    report: Callable[[str], None],
) -> Curves:
    with needs_extra("the peer's curves", "peer"):
        from dp_accounting.pld import PLDAccountant

    per_round = scheme.steps_per_round
    if peer_event(scheme, noise_multiplier, per_round) is None:
        raise ValueError(f"dp-accounting has no event for {scheme.describe()}")
    step_epsilons = []
    accountant = None
    for count in counts:
        report(f"peer: composing {count * per_round} steps")
        accountant = PLDAccountant(value_discretization_interval=config.discretization)
        accountant.compose(peer_event(scheme, noise_multiplier, count * per_round))
        step_epsilons.append(accountant.get_epsilon(curves.delta))
    assert accountant is not None
    deltas = [accountant.get_delta(e) for e in curves.epsilons]
    return dataclasses.replace(curves, peer_deltas=deltas, peer_step_epsilons=step_epsilons)


def _geometric_counts(total: int, points: int) -> list[int]:
    if points == 1 or total == 1:
        return [total]
    ratio = total ** (1.0 / (points - 1))
    counts = sorted({max(1, min(total, round(ratio**i))) for i in range(points)} | {total})
    return counts
