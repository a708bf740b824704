"""The rules between options: which apply to which run, and the run they describe."""

from __future__ import annotations

import argparse
import math
import os
from collections.abc import Callable
from fractions import Fraction
from typing import Any, NoReturn

import kesto_accounting as dp

from .. import checks
from ..rounding import exact
from ..schemes import SCHEMES, Scheme
from .run import Run

SAMPLINGS = list(SCHEMES)

# The options of one sampling scheme each; any other scheme refuses them.
SCHEME_OPTIONS = {option: name for name, scheme in SCHEMES.items() for option in scheme.options}
# Schemes without a sampling rate, and so without a batch drawn from a dataset.
RATELESS = tuple(name for name, scheme in SCHEMES.items() if not scheme.takes_rate)


def describe_run(args: argparse.Namespace) -> Run:
    """The run the arguments describe, after refusing every option that does not apply to it."""
    solve_for = args.solve_for if args.command == "calibrate" else None
    rate_given = args.rate is not None or args.batch_size is not None
    sampling = args.sampling or ("poisson" if rate_given or solve_for == "rate" else "gaussian")
    for option, owner in SCHEME_OPTIONS.items():
        if getattr(args, option) is not None and sampling != owner:
            refuse(option, f"applies to --sampling {owner} only")
    if sampling in RATELESS:
        for option in ("rate", "batch_size", "dataset_size", "epochs"):
            if getattr(args, option) is not None:
                refuse(option, f"does not apply to --sampling {sampling}, which has no sampling rate")
    if solve_for is not None:
        for option, solved in [
            ("sigma", "sigma"),
            ("steps", "steps"),
            ("epochs", "steps"),
            ("rate", "rate"),
            ("batch_size", "rate"),
        ]:
            if getattr(args, option) is not None and solve_for == solved:
                refuse(option, f"is what --for {solve_for} calibrates")
        if args.epochs is not None and solve_for == "rate":
            refuse("epochs", "gives steps that change with the rate being calibrated; give --steps")
        for option, owner in [("max_sigma", "sigma"), ("max_steps", "steps")]:
            if getattr(args, option) is not None and solve_for != owner:
                refuse(option, f"applies to --for {owner} only")
    rate, steps = _rate(args, solve_for), _steps(args)
    if not 0 <= args.tail_mass < 1:
        raise ValueError(f"--tail-mass must be in [0, 1), got {exact(args.tail_mass)}")
    config = dp.DiscretizationConfig(discretization=args.discretization, tail_mass_truncation=args.tail_mass)
    return Run(
        _scheme(args, sampling, rate), args.sigma, steps, config, args.dataset_size, args.batch_size, args.epochs
    )


def _rate(args: argparse.Namespace, solve_for: str | None) -> float | None:
    if args.batch_size is None:
        # Calibrating the rate starts from any valid one; the search replaces it.
        return 0.01 if solve_for == "rate" else args.rate
    if args.rate is not None:
        refuse("batch_size", "and --rate both give the sampling rate; give one")
    size = required(args.dataset_size, "dataset_size", "--batch-size needs --dataset-size")
    if not 0 < args.batch_size < size:
        refuse("batch_size", f"must be between 1 and --dataset-size - 1, got {args.batch_size}")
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
        refuse("epochs", "and --steps both give the number of steps; give one")
    if args.batch_size is None or args.dataset_size is None:
        refuse("epochs", "needs --dataset-size and --batch-size")
    if not args.epochs > 0:
        refuse("epochs", f"must be positive, got {exact(args.epochs)}")
    # Rounded up: a partial last pass is still a step, and more steps only add privacy loss.
    passes: Fraction = Fraction(args.epochs) * args.dataset_size / args.batch_size
    return math.ceil(passes)


def _scheme(args: argparse.Namespace, sampling: str, rate: float | None) -> Scheme:
    scheme = SCHEMES[sampling]
    if scheme.takes_rate:
        rate = required(rate, "rate", "--rate (or --dataset-size with --batch-size) is required here")

    return scheme.from_options(rate, lambda name: getattr(args, name))


def required(value: Any, name: str, message: str | None = None) -> Any:
    if value is None:
        raise ValueError(message or f"--{name.replace('_', '-')} is required here")
    return value


def refuse(option: str, reason: str) -> NoReturn:
    raise ValueError(f"--{option.replace('_', '-')} {reason}")


def check_probability(name: str, value: float) -> None:
    checks.check_probability(value, f"--{name}")


# The longest number the command line reads: any double or count fits in fewer characters.
_LONGEST_NUMBER = 400
_LARGEST_COUNT = 2**63 - 1


def finite(text: str) -> float:
    """A float option, written in ASCII: NaN and the infinities are refused where they are read."""
    value: float = _parsed(text, float, "float")
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"must be a finite number, got {_echo(text)!r}")
    return value


def count(text: str) -> int:
    """An integer option, written in ASCII decimal digits, within 64 bits (the runs' own limits come later)."""
    value: int = _parsed(text, int, "integer")
    if not -_LARGEST_COUNT <= value <= _LARGEST_COUNT:
        raise argparse.ArgumentTypeError(f"must be at most {_LARGEST_COUNT}, got {_echo(text)!r}")
    return value


def _parsed(text: str, kind: Callable[[str], Any], name: str) -> Any:
    # Python reads digits of every script (and floats of any length); options take the ASCII ones.
    if not text.isascii() or len(text) > _LONGEST_NUMBER:
        raise argparse.ArgumentTypeError(f"invalid {name} value: {_echo(text)!r}")
    try:
        return kind(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"invalid {name} value: {_echo(text)!r}") from None


def _echo(text: str) -> str:
    """An argument as a message repeats it: cut when long."""
    return text if len(text) <= 40 else f"{text[:40]}... ({len(text)} characters)"


def check_picture_path(path: str) -> None:
    """Refuse a picture that cannot be written before the work that draws it."""
    from ..plot import picture_formats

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
