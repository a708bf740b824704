"""Search for the edge of a privacy budget along one parameter.

The privacy loss of a run grows monotonically along the searched parameter
(taken here as a coordinate ``u`` in which epsilon increases: minus the log of
the noise multiplier, the log of the sampling rate, the log of the number of
rounds), and the search wants the largest ``u`` whose epsilon meets the target.

Epsilon is evaluated on a ladder of grids, coarse to fine. A coarser grid rounds
every loss further up, so its epsilon is larger and still an upper bound: a point
that meets the target on a coarse grid meets it on the fine one too. The coarse
rungs are cheap and locate the edge; each finer rung starts from the edge found
below it, with the slope measured there, and usually needs two evaluations: one
just inside the budget and one, within the tolerance, just outside. Those two on
the fine grid are the answer and the certificate that it is within the tolerance
of the optimum.

A point where the library cannot compute epsilon (a grid or FFT beyond its
limits) is not a point that misses the target: nothing is known there. It
bounds the search like the end of the range, and is reported as such, never as
the certificate.
"""

from __future__ import annotations

import math
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from typing import Optional, Union

import kesto_accounting as dp

Evaluate = Callable[[float, dp.DiscretizationConfig], float]


@dataclass(frozen=True)
class Probe:
    u: float
    epsilon: float


@dataclass(frozen=True)
class Failure:
    """A point whose epsilon could not be computed, why, and the error that said so."""

    u: float
    reason: str
    error: Optional[Exception] = field(default=None, compare=False)


@dataclass(frozen=True)
class Axis:
    """The searched coordinate: its range, how points snap onto it, and the tolerance.

    ``close(a, b)`` says whether the feasible point ``a`` is within the tolerance of
    the infeasible point ``b``; ``snap`` maps a coordinate onto a point that can be
    evaluated (integers for counts).
    """

    lower: float
    upper: float
    width: float  # the tolerance as a distance in u, used to place probes
    close: Callable[[float, float], bool]
    snap: Callable[[float], float] = lambda u: u
    discrete: bool = False  # snapped points are integers: neighbours are one apart
    secant_span: float = 0.0  # points this close are not used to measure the slope

    def up(self, u: float) -> float:
        """The next point above u that snapping does not merge with u."""
        return math.log(round(math.exp(u)) + 1) if self.discrete else u + self.width

    def down(self, u: float) -> float:
        return math.log(max(round(math.exp(u)) - 1, 1)) if self.discrete else u - self.width


@dataclass
class Edge:
    """What one rung of the ladder learned about the edge of the budget."""

    feasible: Optional[Probe] = None  # largest u known to meet the target
    infeasible: Optional[Probe] = None  # smallest u known to miss it
    failure: Optional[Failure] = None  # smallest u whose epsilon could not be computed
    slope: float = 1.0  # d epsilon / d u near the edge
    evaluations: int = 0
    probes: list[Probe] = field(default_factory=list)

    def upper_end(self) -> Optional[Probe]:
        """The lowest point above the feasible side that is of no use: one that misses, or one that failed.

        A failure stands in as an infinitely lossy probe for placing the next
        probes; it is never taken for the certificate (``infeasible``).
        """
        i, failed = self.infeasible, self.failure
        if failed is not None and (i is None or failed.u < i.u):
            return Probe(failed.u, math.inf)
        return i

    def stopped_by_failure(self) -> bool:
        """Whether the search ended below a point it could not compute rather than at a certificate."""
        end = self.upper_end()
        return end is not None and end is not self.infeasible

    def estimate(self, target: float) -> float:
        """Where epsilon crosses the target, by linear interpolation between the two sides."""
        f, i = self.feasible, self.upper_end()
        if f is None:
            assert i is not None
            return i.u
        if i is None or not math.isfinite(i.epsilon):
            return f.u
        return f.u + (i.u - f.u) * (target - f.epsilon) / (i.epsilon - f.epsilon)


MAX_EVALUATIONS_PER_RUNG = 60


def find_edge(
    evaluate: Evaluate,
    ladder: Sequence[dp.DiscretizationConfig],
    target: float,
    axis: Axis,
    start: float,
    slope: float,
    coarse_widening: float = 4.0,
    progress: Optional[Callable[[str], None]] = None,
) -> tuple[Edge, int]:
    """Walk the ladder coarse to fine and return the edge found on the finest grid.

    Returns the finest rung's edge and the number of evaluations on coarser rungs.
    """
    coarse_evaluations = 0
    estimate = start
    previous: Optional[float] = None
    last_shift: Optional[float] = None
    predicted = 0.0
    for config in ladder[:-1]:
        edge = _edge_on_grid(_prober(evaluate, config, progress), target, _widened(axis, coarse_widening), estimate, slope)
        coarse_evaluations += edge.evaluations
        slope = edge.slope
        if edge.feasible is None:
            # Nothing in the range meets the target on this grid; a finer grid has a
            # smaller epsilon, so only the finest grid can settle the range's end.
            estimate = axis.lower
            break
        # A finer grid rounds less, so its edge lies beyond this one. The shift
        # between grids shrinks at least as fast as the grid step (a quarter per
        # rung); the first probe of the next rung goes where the edge should be,
        # and any point within a tolerance of it on either side closes the rung
        # with one more probe.
        here = edge.estimate(target)
        if previous is not None:
            shift = max(here - previous, 0.0)
            # Shrink the shift by the ratio seen between the last two rungs, or by
            # the grid ratio while only one shift is known.
            ratio = 4.0 if last_shift is None or shift <= 0 else min(max(last_shift / shift, 2.0), 50.0)
            last_shift, predicted = shift, shift / ratio
        previous = here
        estimate = min(here + predicted, axis.upper)
    edge = _edge_on_grid(_prober(evaluate, ladder[-1], progress), target, axis, estimate, slope)
    return edge, coarse_evaluations


Outcome = Union[float, Failure]


def _prober(
    evaluate: Evaluate, config: dp.DiscretizationConfig, progress: Optional[Callable[[str], None]]
) -> Callable[[float], Outcome]:
    def probe(u: float) -> Outcome:
        outcome = _guarded(evaluate, u, config)
        if progress is not None:
            found = "no epsilon" if isinstance(outcome, Failure) else f"epsilon {outcome:.6g}"
            progress(f"searching, {found} on grid {config.discretization:g}")
        return outcome

    return probe


def _edge_on_grid(probe: Callable[[float], Outcome], target: float, axis: Axis, start: float, slope: float) -> Edge:
    edge = Edge(slope=slope)
    u = axis.snap(min(max(start, axis.lower), axis.upper))
    stalled = 0
    last_width = math.inf
    while edge.evaluations < MAX_EVALUATIONS_PER_RUNG:
        outcome = probe(u)
        edge.evaluations += 1
        if isinstance(outcome, Failure):
            if edge.failure is None or u < edge.failure.u:
                edge.failure = outcome
            point = Probe(u, math.inf)
        else:
            point = Probe(u, outcome)
            _record(edge, point, target, axis.secant_span)
        f, i = edge.feasible, edge.upper_end()
        if f is not None and i is not None and axis.close(f.u, i.u):
            return edge
        if i is None and f is not None and f.u >= axis.upper:
            return edge  # the whole range meets the target
        if f is None and i is not None and i.u <= axis.lower:
            return edge  # nothing in the range meets it, or can be computed
        width = (i.u - f.u) if (f is not None and i is not None) else math.inf
        stalled = stalled + 1 if width > last_width / 2 else 0
        last_width = min(last_width, width)
        u = axis.snap(_next_probe(edge, point, target, axis, bisect=stalled >= 3))
        if stalled >= 3:
            stalled = 0
    raise RuntimeError("the search for the privacy budget's edge did not converge")


def _next_probe(edge: Edge, last: Probe, target: float, axis: Axis, bisect: bool) -> float:
    f, i = edge.feasible, edge.upper_end()
    if f is not None and i is not None:
        if bisect:
            return _inside(f.u, i.u, (f.u + i.u) / 2, axis)
        anchor = last if math.isfinite(last.epsilon) else f
        root = anchor.u + (target - anchor.epsilon) / edge.slope
        if anchor is f and root - f.u <= axis.width:
            candidate = f.u + axis.width  # close below the edge: try the certificate
        elif anchor is not f and anchor.u - root <= axis.width:
            candidate = anchor.u - axis.width  # close above it: try the answer
        else:
            # Far from the edge: probe where the slope says it is. Any probe within
            # a tolerance of the edge, on either side, closes the bracket with
            # one more probe.
            candidate = root
        return _inside(f.u, i.u, candidate, axis)
    if f is not None:
        # Everything so far meets the target: move up, by the slope's prediction
        # but at least a tolerance and at most a factor e^2 at a time.
        root = f.u + (target - f.epsilon) / edge.slope
        step = min(max(root - f.u + axis.width / 2, axis.width), 2.0)
        up = min(max(axis.snap(f.u + step), axis.up(f.u)), axis.upper)
        return up
    assert i is not None
    if math.isfinite(i.epsilon):
        root = i.u + (target - i.epsilon) / edge.slope
        step = min(max(i.u - root + axis.width / 2, axis.width), 2.0)
    else:
        step = 1.0
    return max(min(axis.snap(i.u - step), axis.down(i.u)), axis.lower)


def _inside(low: float, high: float, candidate: float, axis: Axis) -> float:
    """The candidate if it is strictly inside the bracket after snapping, else the midpoint."""
    if low < axis.snap(candidate) < high:
        return candidate
    middle = axis.snap((low + high) / 2)
    if low < middle < high:
        return middle
    return high  # no point between: re-probe the bracket's end, which closes it


def _record(edge: Edge, point: Probe, target: float, width: float) -> None:
    previous = [p for p in edge.probes if math.isfinite(p.epsilon)]
    edge.probes.append(point)
    if point.epsilon <= target:
        if edge.feasible is None or point.u > edge.feasible.u:
            edge.feasible = point
    elif edge.infeasible is None or point.u < edge.infeasible.u:
        edge.infeasible = point
    if not math.isfinite(point.epsilon):
        return
    # A secant over points very close together measures the grid's rounding more
    # than the curve, so the slope is updated only from points further apart.
    for other in reversed(previous):
        if abs(other.u - point.u) >= width:
            secant = (point.epsilon - other.epsilon) / (point.u - other.u)
            if secant > 0:
                edge.slope = secant
            break


def _guarded(evaluate: Evaluate, u: float, config: dp.DiscretizationConfig) -> Outcome:
    """Epsilon at u, or why the library could not compute it there."""
    try:
        epsilon = evaluate(u, config)
    except (ValueError, RuntimeError, MemoryError, OverflowError) as error:
        # The arguments were checked before the search: what fails at one point is
        # a limit of the library there (FFT size, work, memory), not a bad argument.
        return Failure(u, " ".join(str(error).split()) or type(error).__name__, error)
    return epsilon if not math.isnan(epsilon) else Failure(u, "epsilon is NaN")


def _widened(axis: Axis, factor: float) -> Axis:
    width = axis.width * factor
    close = axis.close
    return Axis(axis.lower, axis.upper, width, lambda a, b: b - a <= width or close(a, b), axis.snap, axis.discrete, axis.secant_span)
