"""The records the commands print: the result, then every fixed parameter of the run."""

from __future__ import annotations

import argparse
import dataclasses
import math
import re
from collections.abc import Sequence
from fractions import Fraction
from typing import Any

import kesto_accounting as dp

from .. import _native, calibrate
from ..calibrate import Calibration
from ..curves import MAX_POINTS, privacy_curves
from ..rounding import exact, shown
from ..schemes import run_pld, with_rate
from .progress import Progress
from .rules import check_picture_path, check_probability, required
from .run import Run


class Failed(Exception):
    """The computation ran but gives no answer worth printing (exit status 1)."""


def epsilon_record(args: argparse.Namespace, run: Run, progress: Progress) -> tuple[str, dict[str, Any]]:
    sigma, steps = required(run.sigma, "sigma"), required(run.steps, "steps")
    check_probability("delta", args.delta)
    progress(f"composing {steps} steps")
    pld = run_pld(run.scheme, sigma, steps, run.config)
    epsilon = computed(pld.epsilon_at(args.delta), "epsilon")
    if math.isinf(epsilon):
        raise Failed(unresolved_delta(args.delta, pld.infinity_mass, run.config))
    grid = _native.pld_grid_step(pld)
    text = "\n  ".join([f"epsilon = {shown(epsilon, 'up')} at delta = {exact(args.delta)}", *run.lines(grid)])
    return text, {"epsilon": epsilon, "delta": args.delta, **run.data(grid)}


def delta_record(args: argparse.Namespace, run: Run, progress: Progress) -> tuple[str, dict[str, Any]]:
    sigma, steps = required(run.sigma, "sigma"), required(run.steps, "steps")
    if not args.epsilon >= 0:
        raise ValueError(f"--epsilon must be >= 0, got {exact(args.epsilon)}")
    progress(f"composing {steps} steps")
    pld = run_pld(run.scheme, sigma, steps, run.config)
    delta, floor = computed(pld.delta_at(args.epsilon), "delta"), pld.infinity_mass
    grid = _native.pld_grid_step(pld)
    lines = [f"delta = {shown(delta, 'up')} at epsilon = {exact(args.epsilon)}", *run.lines(grid)]
    if delta <= floor:
        lines.append(
            "this is the mass charged to infinite loss (the tail budget and the cut tails): "
            "the true delta may be smaller; a smaller --tail-mass reads further"
        )
    return "\n  ".join(lines), {"delta": delta, "epsilon": args.epsilon, "infinity_mass": floor, **run.data(grid)}


def calibrate_record(args: argparse.Namespace, run: Run, progress: Progress) -> tuple[str, dict[str, Any]]:
    common = dict(target_epsilon=args.target_epsilon, delta=args.delta, config=run.config, tolerance=args.tolerance)
    if args.solve_for == "sigma":
        max_sigma = calibrate.DEFAULT_MAX_NOISE_MULTIPLIER if args.max_sigma is None else args.max_sigma
        result = calibrate.noise_multiplier(
            run.scheme, steps=required(run.steps, "steps"), max_noise_multiplier=max_sigma, progress=progress, **common
        )
        solved = Run(run.scheme, result.value, run.steps, run.config, run.dataset_size, run.batch_size, run.epochs)
        shown_run = Run(run.scheme, None, run.steps, run.config, run.dataset_size, run.batch_size, run.epochs)
    elif args.solve_for == "steps":
        limit = calibrate.DEFAULT_MAX_STEPS if args.max_steps is None else args.max_steps
        result = calibrate.max_steps(
            run.scheme, noise_multiplier=required(run.sigma, "sigma"), limit=limit, progress=progress, **common
        )
        solved = Run(run.scheme, run.sigma, int(result.value), run.config, run.dataset_size, run.batch_size)
        shown_run = solved
    else:
        result = calibrate.max_rate(
            run.scheme,
            noise_multiplier=required(run.sigma, "sigma"),
            steps=required(run.steps, "steps"),
            progress=progress,
            **common,
        )
        # The record shows the rate as printed, rounded down: a smaller rate meets the target too.
        printed = float(shown(result.value, "down"))
        solved = Run(
            with_rate(run.scheme, result.value),
            run.sigma,
            run.steps,
            run.config,
            run.dataset_size,
            largest_batch(result.value, run.dataset_size),
        )
        shown_run = Run(
            with_rate(run.scheme, printed),
            run.sigma,
            run.steps,
            run.config,
            run.dataset_size,
            largest_batch(printed, run.dataset_size),
        )
    grid = result.grid
    assert grid is not None
    data = {**calibration_data(result), **solved.data(grid)}
    if result.stopped_by_error is not None:
        result = dataclasses.replace(result, stopped_by=one_line(result.stopped_by_error))
    return "\n  ".join([shortened(str(result)), *shown_run.lines(grid)]), data


def calibration_data(result: Calibration) -> dict[str, Any]:
    return {
        "parameter": result.parameter,
        "value": result.value,
        "epsilon": result.epsilon,
        "target_epsilon": result.target_epsilon,
        "delta": result.delta,
        "tolerance": result.tolerance,
        "bound": result.bound,
        "at_limit": result.at_limit,
        "complete": result.complete,
        "stopped_by": result.stopped_by,
        "evaluations": result.evaluations,
        "coarse_evaluations": result.coarse_evaluations,
    }


def largest_batch(rate: float, dataset_size: int | None) -> int | None:
    """The largest batch size whose rate batch / dataset is at most ``rate``."""
    if dataset_size is None:
        return None
    return math.floor(Fraction(rate) * dataset_size)


def curve_record(args: argparse.Namespace, run: Run, progress: Progress) -> tuple[str, dict[str, Any]]:
    sigma, steps = required(run.sigma, "sigma"), required(run.steps, "steps")
    check_probability("delta", args.delta)
    if not 2 <= args.points <= MAX_POINTS:
        raise ValueError(f"--points must be from 2 to {MAX_POINTS}, got {args.points}")
    if args.plot is not None:
        check_picture_path(args.plot)
    curves = privacy_curves(
        run.scheme,
        sigma,
        steps,
        delta=args.delta,
        config=run.config,
        epsilon_points=args.points,
        peer=args.peer,
        progress=progress,
    )
    for value in [*curves.deltas, *curves.step_epsilons]:
        computed(value, "a point of the curves")
    if args.plot is not None:
        from ..plot import plot_privacy

        progress("drawing")
        plot_privacy(run.scheme, sigma, steps, args.plot, curves=curves)
    nothing: list[float | None] = [None] * max(len(curves.deltas), len(curves.steps))
    peer_deltas: Sequence[float | None] = curves.peer_deltas or nothing
    peer_steps: Sequence[float | None] = curves.peer_step_epsilons or nothing
    peer_column = ["dp-accounting"] if curves.peer_deltas else []
    lines = [*run.lines(curves.grid), ""]
    lines += table(
        ["epsilon", "delta", *peer_column],
        [
            [shown(e, "up"), shown(d, "up"), *([] if p is None else [shown(p, "up")])]
            for e, d, p in zip(curves.epsilons, curves.deltas, peer_deltas, strict=False)
        ],
    )
    lines.append("")
    lines += table(
        ["steps", f"epsilon at delta {exact(args.delta)}", *peer_column],
        [
            [str(n), shown(e, "up"), *([] if p is None else [shown(p, "up")])]
            for n, e, p in zip(curves.steps, curves.step_epsilons, peer_steps, strict=False)
        ],
    )
    if any(math.isinf(e) for e in curves.step_epsilons):
        lines += ["", f"inf: {unresolved_delta(args.delta, None, run.config)}"]
    if args.plot is not None:
        lines += ["", f"picture written to {args.plot}"]
    data = {**curves.as_dict(), **run.data(curves.grid), "plot": args.plot}
    return "\n".join(lines), data


def computed(value: float, what: str) -> float:
    """``value``, unless the computation gave NaN, which bounds nothing and is never printed."""
    if math.isnan(value):
        raise Failed(
            f"{what} could not be computed on this grid (the result is not a number): use a finer --discretization"
        )
    return value


def table(header: list[str], rows: list[list[str]]) -> list[str]:
    """The lines of a table, indented by two; a column at least 12 wide, or as its widest cell, then a space."""
    widths = [max(12, *(len(row[i]) for row in [header, *rows] if i < len(row))) + 1 for i in range(len(header))]
    return ["  " + "".join(c.ljust(w) for c, w in zip(row, widths, strict=False)).rstrip() for row in [header, *rows]]


def unresolved_delta(delta: float, infinity_mass: float | None, config: dp.DiscretizationConfig) -> str:
    """Why no epsilon is certified at ``delta``, and the options that read further; the mass when it is known."""
    mass = "the" if infinity_mass is None else f"the {shown(infinity_mass, 'up')} of"
    return (
        f"delta {exact(delta)} is not above {mass} probability this run charges to "
        f"infinite loss (the tail budget --tail-mass {exact(config.tail_mass_truncation)} and the cut tails), so no "
        "epsilon is certified there: ask for a larger --delta, or a smaller --tail-mass"
    )


# Digits beyond any double's shortest form: a message that spells out 1e-300 positionally.
_LONG_NUMBER = re.compile(r"\d*\.\d{20,}|\d{25,}")
# The library names a refused argument by its parameter; the command line by its option.
_PARAMETER = re.compile(r"Invalid parameter: (sampling rate|\w+)")
_OPTIONS = {
    "noise_multiplier": "--sigma",
    "sampling rate": "--rate",
    "limit": "--max-steps",
    "max_noise_multiplier": "--max-sigma",
    "tail_mass_truncation": "--tail-mass",
    **{
        name: f"--{name.replace('_', '-')}"
        for name in ("steps", "tolerance", "delta", "target_epsilon", "t", "k", "microbatches", "batch_size_max")
        + ("discretization", "dataset_size")
    },
}


def one_line(error: BaseException) -> str:
    """The error on one line, in the command line's options where the library's advice names its own."""
    required, limit = getattr(error, "required", None), getattr(error, "limit", None)
    if isinstance(error, RuntimeError) and isinstance(required, int) and isinstance(limit, int):
        # The core's advice names its configuration; on the command line the grid and the run's length are what change.
        return (
            f"composing the run needs an FFT of {required} points, beyond the limit of {limit}: "
            "use a coarser --discretization or fewer steps"
        )
    return shortened(" ".join(str(error).split()) or type(error).__name__)


def shortened(text: str) -> str:
    """The text in the command line's options, with every number kept short."""
    text = _PARAMETER.sub(lambda m: f"Invalid parameter: {_OPTIONS.get(m[1].lower(), m[1])}", text)
    return _LONG_NUMBER.sub(lambda m: exact(float(m[0])), text)
