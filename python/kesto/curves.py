"""Privacy curves of a run: delta against epsilon, and epsilon against steps."""

from __future__ import annotations

import dataclasses
import math
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any, Optional

import kesto_accounting as dp

from ._native_pld import grid_step
from .schemes import Scheme, peer_event, rounds


@dataclass(frozen=True)
class Curves:
    """Points of the two curves of one run (and of the peer's, when asked for)."""

    epsilons: list[float]
    deltas: list[float]  # delta at each of ``epsilons``, for the whole run
    steps: list[int]
    step_epsilons: list[float]  # epsilon at ``delta`` after each of ``steps``
    delta: float
    grid: float  # the grid step the whole run's PLD was really built on
    peer_deltas: Optional[list[float]] = None
    peer_step_epsilons: Optional[list[float]] = None

    def as_dict(self) -> dict[str, Any]:
        return {
            "delta_of_epsilon": [{"epsilon": e, "delta": d} for e, d in zip(self.epsilons, self.deltas)],
            "epsilon_of_steps": [{"steps": n, "epsilon": e} for n, e in zip(self.steps, self.step_epsilons)],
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
    config: Optional[dp.DiscretizationConfig] = None,
    epsilon_points: int = 50,
    step_points: int = 12,
    peer: bool = False,
    progress: Optional[Callable[[str], None]] = None,
) -> Curves:
    """Compute delta(epsilon) of the whole run and epsilon(delta) after a range of steps.

    The epsilons run from 0 to a little past the run's epsilon at ``delta``; the
    step counts are spread geometrically from one round to ``steps``. With
    ``peer``, dp-accounting's PLD accountant computes the same curves at the same
    grid step (Gaussian, Poisson and truncated Poisson only; slow).
    """
    if not 0.0 < delta < 1.0:
        raise ValueError(f"delta must be in (0, 1), got {delta:g}")
    if epsilon_points < 2 or step_points < 1:
        raise ValueError("a curve needs at least 2 epsilon points and 1 step point")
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
        run = one_round if count == 1 else one_round.self_compose(count)
        step_epsilons.append(run.epsilon_at(delta))
    top = step_epsilons[-1]
    top = 1.0 if not math.isfinite(top) or top <= 0 else 1.25 * top
    epsilons = [top * i / (epsilon_points - 1) for i in range(epsilon_points)]
    deltas = [run.delta_at(e) for e in epsilons]
    curves = Curves(epsilons, deltas, [c * scheme.steps_per_round for c in counts], step_epsilons, delta, grid_step(run))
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
    try:
        from dp_accounting.pld import PLDAccountant
    except ModuleNotFoundError as missing:
        raise ModuleNotFoundError(
            "the peer's curves need dp-accounting: pip install 'kesto_accounting[peer]'", name=missing.name
        ) from missing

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
