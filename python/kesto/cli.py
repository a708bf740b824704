"""The ``kesto-accounting`` command line: epsilon, delta, calibrate, curve and audit.

Every record it prints is self-contained: the result, every fixed parameter of
the run, the grid the PLD was really built on, the tail budget and the version.
Certified numbers are rounded in the safe direction at the printed precision
(epsilon, delta and a calibrated noise multiplier up; a calibrated rate or step
count down); ``--json`` carries them in full precision.

Exit status: 0 on success; 2 on bad arguments, 1 when the computation fails or
a calibration target cannot be met, 130 on Ctrl-C. Every failure is one line on
stderr, without a traceback.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import re
import sys
import time
from collections.abc import Sequence
from dataclasses import dataclass
from fractions import Fraction
from typing import IO, Any, NoReturn

import kesto_accounting as dp

from . import __version__, calibrate
from ._native_pld import grid_step
from .calibrate import Calibration, CalibrationError
from .curves import privacy_curves
from .rounding import exact, shown
from .schemes import (
    SCHEMES,
    Scheme,
    TruncatedPoisson,
    run_pld,
    with_rate,
)

PROG = "kesto-accounting"

EXAMPLES = {
    "epsilon": """example: DP-SGD, noise multiplier 1.1, Poisson sampling at rate 0.01, 10 000 steps
  $ kesto-accounting epsilon --sigma 1.1 --rate 0.01 --steps 10000 --delta 1e-5
  epsilon = 5.19263 at delta = 1e-05
    noise multiplier 1.1, Poisson sampling, rate 0.01, 10000 steps
    grid 0.0001, tail budget 1e-15, kesto-accounting 0.1.0
the same run described by the training set-up (rate = batch / dataset, steps = epochs * dataset / batch):
  $ kesto-accounting epsilon --sigma 1.1 --dataset-size 60000 --batch-size 600 --epochs 100""",
    "delta": """example: the delta of the same run at epsilon 4
  $ kesto-accounting delta --sigma 1.1 --rate 0.01 --steps 10000 --epsilon 4
  delta = 0.000461857 at epsilon = 4
    noise multiplier 1.1, Poisson sampling, rate 0.01, 10000 steps
    grid 0.0001, tail budget 1e-15, kesto-accounting 0.1.0""",
    "calibrate": """examples: the least noise for epsilon 3 at delta 1e-5 over 1000 steps at rate 0.01,
then the most steps, and the highest rate, that noise multiplier 1.1 allows
  $ kesto-accounting calibrate --target-epsilon 3 --rate 0.01 --steps 1000
  noise_multiplier = 0.813587: epsilon 2.99998 <= 3 at delta 1e-05 (0.812774 misses the target; ...)
  $ kesto-accounting calibrate --for steps --sigma 1.1 --rate 0.01 --target-epsilon 3
  $ kesto-accounting calibrate --for rate --sigma 1.1 --steps 1000 --target-epsilon 3""",
    "curve": """example: both curves of a run as a table, and as a picture beside dp-accounting's
  $ kesto-accounting curve --sigma 1.1 --rate 0.01 --steps 1000
  $ kesto-accounting curve --sigma 1.1 --rate 0.01 --steps 1000 --plot curve.png --peer""",
}

SAMPLINGS = list(SCHEMES)

# The options of one sampling scheme each; any other scheme refuses them.
SCHEME_OPTIONS = {option: name for name, scheme in SCHEMES.items() for option in scheme.options}
# Schemes without a sampling rate, and so without a batch drawn from a dataset.
RATELESS = tuple(name for name, scheme in SCHEMES.items() if not scheme.takes_rate)


class _Parser(argparse.ArgumentParser):
    """Bad arguments end the program with one line and exit status 2."""

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: error: {message}\n")


class _Failed(Exception):
    """The computation ran but gives no answer worth printing (exit status 1)."""


class _Progress:
    """One self-overwriting status line on stderr, only when stderr is a terminal."""

    def __init__(self, stream: IO[str]) -> None:
        self._stream = stream
        self._active = stream.isatty()
        self._start = time.monotonic()
        self._width = 0

    def __call__(self, message: str) -> None:
        if self._active:
            line = f"{PROG}: {message} ({time.monotonic() - self._start:.1f} s)"
            self._stream.write("\r" + line.ljust(self._width))
            self._stream.flush()
            self._width = len(line)

    def done(self) -> None:
        if self._active and self._width:
            self._stream.write("\r" + " " * self._width + "\r")
            self._stream.flush()
            self._width = 0


@dataclass(frozen=True)
class _Run:
    """A run as the command line describes it: the scheme, its noise and length, and where they came from."""

    scheme: Scheme
    sigma: float | None  # None while it is being calibrated
    steps: int | None  # None while it is being calibrated
    config: dp.DiscretizationConfig
    dataset_size: int | None = None
    batch_size: int | None = None
    epochs: float | None = None

    def lines(self, grid: float) -> list[str]:
        """The run's fixed parameters, then the numerics and the version."""
        parts = [] if self.sigma is None else [f"noise multiplier {exact(self.sigma)}"]
        parts.append(self.scheme.describe())
        if self.batch_size is not None:
            parts.append(f"batch size {self.batch_size} of {self.dataset_size} records")
        elif self.dataset_size is not None and not isinstance(self.scheme, TruncatedPoisson):
            parts.append(f"{self.dataset_size} records")
        if self.steps is not None:
            epochs = self.epochs if self.epochs is not None else self._epochs_of(self.steps)
            parts.append(
                f"{self.steps} step{'' if self.steps == 1 else 's'}"
                + ("" if epochs is None else f" ({exact(epochs)} epochs)")
            )
        asked = self.config.discretization
        grid_text = f"grid {exact(grid)}"
        if grid != asked:
            grid_text += f" ({exact(asked)} asked, coarsened to stay within {self.config.max_grid_size} points)"
        return [
            ", ".join(parts),
            f"{grid_text}, tail budget {exact(self.config.tail_mass_truncation)}, {PROG} {__version__}",
        ]

    def data(self, grid: float) -> dict[str, Any]:
        return {
            "noise_multiplier": self.sigma,
            "steps": self.steps,
            "scheme": {"name": type(self.scheme).__name__, **vars(self.scheme)},
            "dataset_size": self.dataset_size,
            "batch_size": self.batch_size,
            "epochs": self.epochs,
            "discretization": self.config.discretization,
            "grid": grid,
            "tail_mass": self.config.tail_mass_truncation,
            "version": __version__,
        }

    def _epochs_of(self, steps: int) -> float | None:
        """Whole passes over the data that ``steps`` steps make, rounded down, when the batch size is known."""
        if self.batch_size is None or self.dataset_size is None:
            return None
        return float(shown(steps * self.batch_size / self.dataset_size, "down"))


def main(argv: Sequence[str] | None = None) -> int:
    """Run the ``kesto-accounting`` command line.

    Prints the record on stdout; every failure is one line on stderr instead.

    Args:
        argv: The arguments after the program's name (default: ``sys.argv[1:]``).

    Returns:
        The exit status: 0 on success, 2 on bad arguments, 1 when the computation
        fails or a calibration target cannot be met, 130 on Ctrl-C.

    Raises:
        SystemExit: From argument parsing, for ``--help``, ``--version`` or
            arguments it cannot parse.

    Examples:
        >>> from kesto.cli import main
        >>> main(["epsilon", "--sigma", "1", "--steps", "100", "--sampling", "poisson", "--rate", "0.01",
        ...       "--discretization", "1e-3"])  # doctest: +ELLIPSIS
        epsilon = 0.71814 at delta = 1e-05
          noise multiplier 1, Poisson sampling, rate 0.01, 100 steps
          grid 0.001, tail budget 1e-15, kesto-accounting ...
        0
        >>> main(["epsilon", "--sigma", "1", "--steps", "100", "--sampling", "poisson", "--rate", "1.5"])
        2
    """
    parser = _build_parser()
    args = parser.parse_args(argv)
    progress = _Progress(sys.stderr)
    try:
        run = _run(args)
        text, data = args.run(args, run, progress)
    except (CalibrationError, _Failed) as error:
        return _fail(progress, f"{PROG} {args.command}: {_one_line(error)}", 1)
    except (ValueError, OverflowError, TypeError) as error:
        return _fail(progress, f"{PROG} {args.command}: error: {_one_line(error)}", 2)
    except OSError as error:
        # The computation is done by now: only writing the picture can fail this way.
        return _fail(progress, f"{PROG} {args.command}: error: {_one_line(error)}", 2)
    except (RuntimeError, MemoryError, ImportError) as error:
        return _fail(progress, f"{PROG} {args.command}: failed: {_one_line(error)}", 1)
    except KeyboardInterrupt:
        return _fail(progress, f"{PROG} {args.command}: interrupted", 130)
    except Exception as error:  # a fault of ours: still one line, with what went wrong
        return _fail(progress, f"{PROG} {args.command}: failed: {type(error).__name__}: {_one_line(error)}", 1)
    progress.done()
    try:
        print(json.dumps(data, indent=2) if args.json else text)
        sys.stdout.flush()
    except BrokenPipeError:
        # The reader left (as `| head` does); nothing more can be written, and
        # Python's final flush must not fail again on the same pipe.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 1
    return 0


def _fail(progress: _Progress, line: str, status: int) -> int:
    progress.done()
    print(line, file=sys.stderr)
    return status


def _epsilon(args: argparse.Namespace, run: _Run, progress: _Progress) -> tuple[str, dict[str, Any]]:
    sigma, steps = _required(run.sigma, "sigma"), _required(run.steps, "steps")
    _check_probability("delta", args.delta)
    progress(f"composing {steps} steps")
    pld = run_pld(run.scheme, sigma, steps, run.config)
    epsilon = pld.epsilon_at(args.delta)
    if math.isinf(epsilon):
        raise _Failed(_unresolved_delta(args.delta, pld.infinity_mass, run.config))
    grid = grid_step(pld)
    text = "\n  ".join([f"epsilon = {shown(epsilon, 'up')} at delta = {exact(args.delta)}", *run.lines(grid)])
    return text, {"epsilon": epsilon, "delta": args.delta, **run.data(grid)}


def _delta(args: argparse.Namespace, run: _Run, progress: _Progress) -> tuple[str, dict[str, Any]]:
    sigma, steps = _required(run.sigma, "sigma"), _required(run.steps, "steps")
    if not args.epsilon >= 0:
        raise ValueError(f"--epsilon must be >= 0, got {exact(args.epsilon)}")
    progress(f"composing {steps} steps")
    pld = run_pld(run.scheme, sigma, steps, run.config)
    delta, floor = pld.delta_at(args.epsilon), pld.infinity_mass
    grid = grid_step(pld)
    lines = [f"delta = {shown(delta, 'up')} at epsilon = {exact(args.epsilon)}", *run.lines(grid)]
    if delta <= floor:
        lines.append(
            "this is the mass charged to infinite loss (the tail budget and the cut tails): "
            "the true delta may be smaller; a smaller --tail-mass reads further"
        )
    return "\n  ".join(lines), {"delta": delta, "epsilon": args.epsilon, "infinity_mass": floor, **run.data(grid)}


def _calibrate(args: argparse.Namespace, run: _Run, progress: _Progress) -> tuple[str, dict[str, Any]]:
    common = dict(target_epsilon=args.target_epsilon, delta=args.delta, config=run.config, tolerance=args.tolerance)
    if args.solve_for == "sigma":
        max_sigma = calibrate.DEFAULT_MAX_NOISE_MULTIPLIER if args.max_sigma is None else args.max_sigma
        result = calibrate.noise_multiplier(
            run.scheme, steps=_required(run.steps, "steps"), max_noise_multiplier=max_sigma, progress=progress, **common
        )
        solved = _Run(run.scheme, result.value, run.steps, run.config, run.dataset_size, run.batch_size, run.epochs)
        shown_run = _Run(run.scheme, None, run.steps, run.config, run.dataset_size, run.batch_size, run.epochs)
    elif args.solve_for == "steps":
        limit = calibrate.DEFAULT_MAX_STEPS if args.max_steps is None else args.max_steps
        result = calibrate.max_steps(
            run.scheme, noise_multiplier=_required(run.sigma, "sigma"), limit=limit, progress=progress, **common
        )
        solved = _Run(run.scheme, run.sigma, int(result.value), run.config, run.dataset_size, run.batch_size)
        shown_run = solved
    else:
        result = calibrate.max_rate(
            run.scheme,
            noise_multiplier=_required(run.sigma, "sigma"),
            steps=_required(run.steps, "steps"),
            progress=progress,
            **common,
        )
        # The record shows the rate as printed, rounded down: a smaller rate meets the target too.
        printed = float(shown(result.value, "down"))
        solved = _Run(
            with_rate(run.scheme, result.value),
            run.sigma,
            run.steps,
            run.config,
            run.dataset_size,
            _largest_batch(result.value, run.dataset_size),
        )
        shown_run = _Run(
            with_rate(run.scheme, printed),
            run.sigma,
            run.steps,
            run.config,
            run.dataset_size,
            _largest_batch(printed, run.dataset_size),
        )
    assert result.grid is not None
    data = {**_calibration_data(result), **solved.data(result.grid)}
    return "\n  ".join([_in_cli_terms(str(result)), *shown_run.lines(result.grid)]), data


def _calibration_data(result: Calibration) -> dict[str, Any]:
    return {
        "parameter": result.parameter,
        "value": result.value,
        "epsilon": result.epsilon,
        "target_epsilon": result.target_epsilon,
        "delta": result.delta,
        "tolerance": result.tolerance,
        "bound": result.bound,
        "at_limit": result.at_limit,
        "stopped_by": result.stopped_by,
        "evaluations": result.evaluations,
        "coarse_evaluations": result.coarse_evaluations,
    }


def _largest_batch(rate: float, dataset_size: int | None) -> int | None:
    """The largest batch size whose rate batch / dataset is at most ``rate``."""
    if dataset_size is None:
        return None
    return math.floor(Fraction(rate) * dataset_size)


def _curve(args: argparse.Namespace, run: _Run, progress: _Progress) -> tuple[str, dict[str, Any]]:
    sigma, steps = _required(run.sigma, "sigma"), _required(run.steps, "steps")
    _check_probability("delta", args.delta)
    if args.plot is not None:
        _check_picture_path(args.plot)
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
    if args.plot is not None:
        from .plot import plot_privacy

        progress("drawing")
        plot_privacy(run.scheme, sigma, steps, args.plot, curves=curves)
    nothing: list[float | None] = [None] * max(len(curves.deltas), len(curves.steps))
    peer_deltas: Sequence[float | None] = curves.peer_deltas or nothing
    peer_steps: Sequence[float | None] = curves.peer_step_epsilons or nothing
    peer_column = "    dp-accounting" if curves.peer_deltas else ""
    lines = [*run.lines(curves.grid), "", "  epsilon        delta" + peer_column]
    lines += [
        f"  {shown(e, 'up'):<12} {shown(d, 'up'):<12}" + ("" if p is None else f" {shown(p, 'up')}")
        for e, d, p in zip(curves.epsilons, curves.deltas, peer_deltas, strict=False)
    ]
    lines += ["", f"  steps        epsilon at delta {exact(args.delta)}" + peer_column]
    lines += [
        f"  {n:<12d} {shown(e, 'up'):<12}" + ("" if p is None else f" {shown(p, 'up')}")
        for n, e, p in zip(curves.steps, curves.step_epsilons, peer_steps, strict=False)
    ]
    if args.plot is not None:
        lines += ["", f"picture written to {args.plot}"]
    data = {**curves.as_dict(), **run.data(curves.grid), "plot": args.plot}
    return "\n".join(lines), data


def _build_parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog=PROG,
        description="Differential-privacy accounting of noisy training runs with privacy loss distributions.",
        epilog="Run 'kesto-accounting COMMAND --help' for a worked example of each command.",
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND", parser_class=_Parser)
    helps = {
        "epsilon": "the epsilon of a run at a delta",
        "delta": "the delta of a run at an epsilon",
        "calibrate": "the least noise, the most steps or the highest rate for a target epsilon",
        "curve": "delta against epsilon and epsilon against steps, as tables or a picture",
    }
    runs = {"epsilon": _epsilon, "delta": _delta, "calibrate": _calibrate, "curve": _curve}
    for name, run in runs.items():
        command = commands.add_parser(
            name,
            help=helps[name],
            description=helps[name][0].upper() + helps[name][1:] + ".",
            epilog=EXAMPLES[name],
            formatter_class=argparse.RawDescriptionHelpFormatter,
        )
        command.set_defaults(run=run)
        _run_arguments(command)
        if name == "delta":
            command.add_argument("--epsilon", type=_finite, required=True, help="the epsilon at which to read delta")
        else:
            command.add_argument(
                "--delta", type=_finite, default=1e-5, help="the delta at which to read epsilon (default 1e-5)"
            )
        if name == "calibrate":
            command.add_argument("--target-epsilon", type=_finite, required=True, help="the epsilon budget")
            command.add_argument(
                "--for",
                dest="solve_for",
                choices=["sigma", "steps", "rate"],
                default="sigma",
                help="what to calibrate (default sigma: the least noise multiplier)",
            )
            command.add_argument(
                "--tolerance",
                type=_finite,
                default=calibrate.DEFAULT_TOLERANCE,
                help="relative distance to the optimum (default 1e-3)",
            )
            command.add_argument(
                "--max-sigma", type=_finite, help="--for sigma: the largest noise multiplier searched (default 1000)"
            )
            command.add_argument(
                "--max-steps", type=int, help="--for steps: the largest number of steps searched (default 10000000)"
            )
        if name == "curve":
            command.add_argument("--points", type=int, default=25, help="epsilons in the delta table (default 25)")
            command.add_argument("--plot", metavar="FILE.png", help="also draw both curves into this picture")
            command.add_argument("--peer", action="store_true", help="add dp-accounting's curves (slow)")
    from .audit_command import add_audit_parser

    add_audit_parser(commands)
    return parser


def _run_arguments(command: argparse.ArgumentParser) -> None:
    run = command.add_argument_group("the run")
    run.add_argument("--sigma", "--noise-multiplier", dest="sigma", type=_finite, help="noise multiplier of every step")
    run.add_argument("--steps", type=int, help="number of steps (a multiple of --t for random allocation)")
    run.add_argument(
        "--sampling",
        choices=SAMPLINGS,
        help="how records reach each step (default: poisson with a rate, else gaussian)",
    )
    run.add_argument("--rate", type=_finite, help="sampling rate of the Poisson schemes")
    run.add_argument("--batch-size-max", type=int, help="truncated Poisson: the largest batch")
    run.add_argument("--microbatches", type=int, help="parallel Poisson: samples summed per step")
    run.add_argument("--t", type=int, help="random allocation: steps per round")
    run.add_argument("--k", type=int, help="random allocation: steps per record and round (default 1)")
    run.add_argument(
        "--discretization", type=_finite, default=1e-4, help="grid step of the privacy loss (default 1e-4)"
    )
    run.add_argument(
        "--tail-mass",
        type=_finite,
        default=1e-15,
        help="probability mass the composition may charge to infinite loss (default 1e-15)",
    )
    run.add_argument("--json", action="store_true", help="print the result as JSON, in full precision")
    training = command.add_argument_group(
        "the training set-up", "instead of --rate and --steps: rate = batch / dataset, steps = epochs * dataset / batch"
    )
    training.add_argument("--dataset-size", type=int, help="records in the dataset (also truncated Poisson's)")
    training.add_argument("--batch-size", type=int, help="expected batch size")
    training.add_argument("--epochs", type=_finite, help="passes over the dataset (steps rounded up)")


def _finite(text: str) -> float:
    """A float option: NaN and the infinities are refused where they are read."""
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"invalid float value: {text!r}") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"must be a finite number, got {text!r}")
    return value


def _run(args: argparse.Namespace) -> _Run:
    """The run the arguments describe, after refusing every option that does not apply to it."""
    solve_for = args.solve_for if args.command == "calibrate" else None
    rate_given = args.rate is not None or args.batch_size is not None
    sampling = args.sampling or ("poisson" if rate_given or solve_for == "rate" else "gaussian")
    for option, owner in SCHEME_OPTIONS.items():
        if getattr(args, option) is not None and sampling != owner:
            _refuse(option, f"applies to --sampling {owner} only")
    if sampling in RATELESS:
        for option in ("rate", "batch_size", "dataset_size", "epochs"):
            if getattr(args, option) is not None:
                _refuse(option, f"does not apply to --sampling {sampling}, which has no sampling rate")
    if solve_for is not None:
        for option, solved in [
            ("sigma", "sigma"),
            ("steps", "steps"),
            ("epochs", "steps"),
            ("rate", "rate"),
            ("batch_size", "rate"),
        ]:
            if getattr(args, option) is not None and solve_for == solved:
                _refuse(option, f"is what --for {solve_for} calibrates")
        if args.epochs is not None and solve_for == "rate":
            _refuse("epochs", "gives steps that change with the rate being calibrated; give --steps")
        for option, owner in [("max_sigma", "sigma"), ("max_steps", "steps")]:
            if getattr(args, option) is not None and solve_for != owner:
                _refuse(option, f"applies to --for {owner} only")
    rate, steps = _rate(args, solve_for), _steps(args)
    if not 0 <= args.tail_mass < 1:
        raise ValueError(f"--tail-mass must be in [0, 1), got {exact(args.tail_mass)}")
    config = dp.DiscretizationConfig(discretization=args.discretization, tail_mass_truncation=args.tail_mass)
    return _Run(
        _scheme(args, sampling, rate), args.sigma, steps, config, args.dataset_size, args.batch_size, args.epochs
    )


def _rate(args: argparse.Namespace, solve_for: str | None) -> float | None:
    if args.batch_size is None:
        # Calibrating the rate starts from any valid one; the search replaces it.
        return 0.01 if solve_for == "rate" else args.rate
    if args.rate is not None:
        _refuse("batch_size", "and --rate both give the sampling rate; give one")
    size = _required(args.dataset_size, "dataset_size", "--batch-size needs --dataset-size")
    if not 0 < args.batch_size < size:
        _refuse("batch_size", f"must be between 1 and --dataset-size - 1, got {args.batch_size}")
    return _rate_at_least(args.batch_size, size)


def _rate_at_least(batch: int, dataset: int) -> float:
    """batch / dataset as the nearest float that is not smaller: a larger rate only adds privacy loss."""
    rate = batch / dataset
    return rate if Fraction(rate) >= Fraction(batch, dataset) else math.nextafter(rate, 1.0)


def _steps(args: argparse.Namespace) -> int | None:
    if args.epochs is None:
        steps: int | None = args.steps
        return steps
    if args.steps is not None:
        _refuse("epochs", "and --steps both give the number of steps; give one")
    if args.batch_size is None or args.dataset_size is None:
        _refuse("epochs", "needs --dataset-size and --batch-size")
    if not args.epochs > 0:
        _refuse("epochs", f"must be positive, got {exact(args.epochs)}")
    # Rounded up: a partial last pass is still a step, and more steps only add privacy loss.
    passes: Fraction = Fraction(args.epochs) * args.dataset_size / args.batch_size
    return math.ceil(passes)


def _scheme(args: argparse.Namespace, sampling: str, rate: float | None) -> Scheme:
    scheme = SCHEMES[sampling]
    if scheme.takes_rate:
        rate = _required(rate, "rate", "--rate (or --dataset-size with --batch-size) is required here")

    return scheme.from_options(rate, lambda name: getattr(args, name))


def _required(value: Any, name: str, message: str | None = None) -> Any:
    if value is None:
        raise ValueError(message or f"--{name.replace('_', '-')} is required here")
    return value


def _refuse(option: str, reason: str) -> NoReturn:
    raise ValueError(f"--{option.replace('_', '-')} {reason}")


def _check_probability(name: str, value: float) -> None:
    if not 0.0 < value < 1.0:
        raise ValueError(f"--{name} must be in (0, 1), got {exact(value)}")


def _check_picture_path(path: str) -> None:
    """Refuse a picture that cannot be written before the work that draws it."""
    from .plot import picture_formats

    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise ValueError(f"--plot: the folder {folder} does not exist")
    if os.path.isdir(path):
        raise ValueError(f"--plot: {path} is a folder")
    if not os.access(folder, os.W_OK):
        raise ValueError(f"--plot: cannot write into {folder}")
    suffix = os.path.splitext(path)[1].lstrip(".").lower()
    if suffix and suffix not in picture_formats():
        raise ValueError(f"--plot: pictures can be {', '.join(sorted(picture_formats()))}, not .{suffix}")


def _unresolved_delta(delta: float, infinity_mass: float, config: dp.DiscretizationConfig) -> str:
    return (
        f"delta {exact(delta)} is not above the {shown(infinity_mass, 'up')} of probability this run charges to "
        f"infinite loss (the tail budget --tail-mass {exact(config.tail_mass_truncation)} and the cut tails), so no "
        "epsilon is certified there: ask for a larger --delta, or a smaller --tail-mass"
    )


# The core's advice names its own configuration; on the command line the grid and the run's length are what change.
_FFT_LIMIT = re.compile(
    r"Exact self-composition requires an FFT buffer of (\d+) elements, exceeding the (\d+)-element "
    r"limit; configure a positive tail-mass truncation budget or use a coarser grid"
)
# Digits beyond any double's shortest form: a message that spells out 1e-300 positionally.
_LONG_NUMBER = re.compile(r"\d*\.\d{20,}|\d{25,}")


def _one_line(error: BaseException) -> str:
    return _in_cli_terms(" ".join(str(error).split()) or type(error).__name__)


def _in_cli_terms(text: str) -> str:
    """The library's words for what to change, in the command line's options; numbers kept short."""
    text = _FFT_LIMIT.sub(
        lambda m: (
            f"composing the run needs an FFT of {m[1]} points, beyond the limit of {m[2]}: "
            "use a coarser --discretization or fewer steps"
        ),
        text,
    )
    return _LONG_NUMBER.sub(lambda m: exact(float(m[0])), text)


if __name__ == "__main__":
    sys.exit(main())
