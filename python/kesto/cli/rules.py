"""The rules between options: which apply to which run, and the run they describe."""

from __future__ import annotations

import argparse
import math
import os
from fractions import Fraction
from typing import Any, NoReturn

import kesto_accounting as dp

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
    if not 0.0 < value < 1.0:
        raise ValueError(f"--{name} must be in (0, 1), got {exact(value)}")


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
