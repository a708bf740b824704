"""The ``kesto-accounting`` command line: epsilon, delta, calibrate and curve.

Exit status: 0 on success, 2 on bad arguments (one line on stderr, no
traceback), 1 when a calibration target cannot be met or the computation fails.
"""

from __future__ import annotations

import argparse
import json
import math
import sys
import time
from collections.abc import Sequence
from typing import IO, Any, NoReturn, Optional

import kesto_accounting as dp

from . import __version__, calibrate
from .calibrate import CalibrationError
from .curves import privacy_curves
from .schemes import Gaussian, ParallelPoisson, Poisson, RandomAllocation, Scheme, TruncatedPoisson, run_pld

PROG = "kesto-accounting"

EXAMPLES = {
    "epsilon": """example: DP-SGD, noise multiplier 1.1, Poisson sampling at rate 0.01, 10 000 steps
  $ kesto-accounting epsilon --sigma 1.1 --rate 0.01 --steps 10000 --delta 1e-5
  epsilon = 5.19289 at delta = 1e-05
    noise multiplier 1.1, Poisson sampling, rate 0.01, 10000 steps, grid 0.0001""",
    "delta": """example: the delta of the same run at epsilon 4
  $ kesto-accounting delta --sigma 1.1 --rate 0.01 --steps 10000 --epsilon 4
  delta = 0.000462141 at epsilon = 4
    noise multiplier 1.1, Poisson sampling, rate 0.01, 10000 steps, grid 0.0001""",
    "calibrate": """examples: the least noise for epsilon 3 at delta 1e-5 over 1000 steps at rate 0.01,
then the most steps, and the highest rate, that noise multiplier 1.1 allows
  $ kesto-accounting calibrate --target-epsilon 3 --rate 0.01 --steps 1000
  noise_multiplier = 0.813611: epsilon 2.99984 <= 3 at delta 1e-05 (0.812798 misses the target; ...)
  $ kesto-accounting calibrate --for steps --sigma 1.1 --rate 0.01 --target-epsilon 3
  $ kesto-accounting calibrate --for rate --sigma 1.1 --steps 1000 --target-epsilon 3""",
    "curve": """example: both curves of a run as a table, and as a picture beside dp-accounting's
  $ kesto-accounting curve --sigma 1.1 --rate 0.01 --steps 1000
  $ kesto-accounting curve --sigma 1.1 --rate 0.01 --steps 1000 --plot curve.png --peer""",
}


class _Parser(argparse.ArgumentParser):
    """Bad arguments end the program with one line and exit status 2."""

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: error: {message}\n")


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


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = _build_parser()
    args = parser.parse_args(argv)
    progress = _Progress(sys.stderr)
    try:
        scheme = _scheme(args)
        config = dp.DiscretizationConfig(discretization=args.discretization)
        result = args.run(args, scheme, config, progress)
    except CalibrationError as error:
        progress.done()
        print(f"{PROG} {args.command}: {error}", file=sys.stderr)
        return 1
    except (ValueError, OverflowError, TypeError) as error:
        progress.done()
        print(f"{PROG} {args.command}: error: {_one_line(error)}", file=sys.stderr)
        return 2
    except (RuntimeError, MemoryError, ImportError) as error:
        progress.done()
        print(f"{PROG} {args.command}: failed: {_one_line(error)}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        progress.done()
        print(f"{PROG} {args.command}: interrupted", file=sys.stderr)
        return 130
    progress.done()
    text, data = result
    print(json.dumps(data, indent=2) if args.json else text)
    return 0


def _epsilon(args: argparse.Namespace, scheme: Scheme, config: dp.DiscretizationConfig, progress: _Progress) -> Any:
    sigma, steps = _need(args, "sigma"), _need(args, "steps")
    _check_probability("delta", args.delta)
    progress(f"composing {steps} steps")
    epsilon = run_pld(scheme, sigma, steps, config).epsilon_at(args.delta)
    text = f"epsilon = {epsilon:.6g} at delta = {args.delta:g}\n  {_run_line(scheme, sigma, steps, config)}"
    return text, {"epsilon": epsilon, "delta": args.delta, **_run_data(scheme, sigma, steps, config)}


def _delta(args: argparse.Namespace, scheme: Scheme, config: dp.DiscretizationConfig, progress: _Progress) -> Any:
    sigma, steps = _need(args, "sigma"), _need(args, "steps")
    if not args.epsilon >= 0 or math.isinf(args.epsilon):
        raise ValueError(f"--epsilon must be finite and >= 0, got {args.epsilon:g}")
    progress(f"composing {steps} steps")
    delta = run_pld(scheme, sigma, steps, config).delta_at(args.epsilon)
    text = f"delta = {delta:.6g} at epsilon = {args.epsilon:g}\n  {_run_line(scheme, sigma, steps, config)}"
    return text, {"delta": delta, "epsilon": args.epsilon, **_run_data(scheme, sigma, steps, config)}


def _calibrate(args: argparse.Namespace, scheme: Scheme, config: dp.DiscretizationConfig, progress: _Progress) -> Any:
    common = dict(target_epsilon=args.target_epsilon, delta=args.delta, config=config, tolerance=args.tolerance)
    if args.solve_for == "sigma":
        steps = _need(args, "steps")
        result = calibrate.noise_multiplier(
            scheme, steps=steps, max_noise_multiplier=args.max_sigma, progress=progress, **common
        )
    elif args.solve_for == "steps":
        result = calibrate.max_steps(
            scheme, noise_multiplier=_need(args, "sigma"), limit=args.max_steps, progress=progress, **common
        )
    else:
        result = calibrate.max_rate(
            scheme, noise_multiplier=_need(args, "sigma"), steps=_need(args, "steps"), progress=progress, **common
        )
    data = {
        "parameter": result.parameter,
        "value": result.value,
        "epsilon": result.epsilon,
        "target_epsilon": result.target_epsilon,
        "delta": result.delta,
        "tolerance": result.tolerance,
        "bound": result.bound,
        "at_limit": result.at_limit,
        "evaluations": result.evaluations,
        "coarse_evaluations": result.coarse_evaluations,
        "scheme": _scheme_data(scheme),
        "discretization": config.discretization,
    }
    return f"{result}\n  {scheme.describe()}, grid {config.discretization:g}", data


def _curve(args: argparse.Namespace, scheme: Scheme, config: dp.DiscretizationConfig, progress: _Progress) -> Any:
    sigma, steps = _need(args, "sigma"), _need(args, "steps")
    _check_probability("delta", args.delta)
    curves = privacy_curves(
        scheme, sigma, steps, delta=args.delta, config=config, epsilon_points=args.points, peer=args.peer,
        progress=progress,
    )
    if args.plot is not None:
        from .plot import plot_privacy

        progress("drawing")
        plot_privacy(scheme, sigma, steps, args.plot, curves=curves)
    nothing: list[Optional[float]] = [None] * max(len(curves.deltas), len(curves.steps))
    peer_deltas: Sequence[Optional[float]] = curves.peer_deltas or nothing
    peer_steps: Sequence[Optional[float]] = curves.peer_step_epsilons or nothing
    lines = [_run_line(scheme, sigma, steps, config), "", "  epsilon        delta" + ("    dp-accounting" if curves.peer_deltas else "")]
    lines += [f"  {e:<12.6g} {d:<12.6g}" + (f" {p:.6g}" if p is not None else "") for e, d, p in zip(curves.epsilons, curves.deltas, peer_deltas)]
    lines += ["", f"  steps        epsilon at delta {args.delta:g}" + ("    dp-accounting" if curves.peer_step_epsilons else "")]
    lines += [f"  {n:<12d} {e:<12.6g}" + (f" {p:.6g}" if p is not None else "") for n, e, p in zip(curves.steps, curves.step_epsilons, peer_steps)]
    if args.plot is not None:
        lines += ["", f"picture written to {args.plot}"]
    data = {**curves.as_dict(), **_run_data(scheme, sigma, steps, config), "plot": args.plot}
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
            name, help=helps[name], description=helps[name][0].upper() + helps[name][1:] + ".",
            epilog=EXAMPLES[name], formatter_class=argparse.RawDescriptionHelpFormatter,
        )
        command.set_defaults(run=run)
        _run_arguments(command)
        if name == "delta":
            command.add_argument("--epsilon", type=float, required=True, help="the epsilon at which to read delta")
        else:
            command.add_argument("--delta", type=float, default=1e-5, help="the delta at which to read epsilon (default 1e-5)")
        if name == "calibrate":
            command.add_argument("--target-epsilon", type=float, required=True, help="the epsilon budget")
            command.add_argument("--for", dest="solve_for", choices=["sigma", "steps", "rate"], default="sigma",
                                 help="what to calibrate (default sigma: the least noise multiplier)")
            command.add_argument("--tolerance", type=float, default=calibrate.DEFAULT_TOLERANCE,
                                 help="relative distance to the optimum (default 1e-3)")
            command.add_argument("--max-sigma", type=float, default=calibrate.DEFAULT_MAX_NOISE_MULTIPLIER,
                                 help="the largest noise multiplier searched (default 1000)")
            command.add_argument("--max-steps", type=int, default=calibrate.DEFAULT_MAX_STEPS,
                                 help="the largest number of steps searched (default 10000000)")
        if name == "curve":
            command.add_argument("--points", type=int, default=25, help="epsilons in the delta table (default 25)")
            command.add_argument("--plot", metavar="FILE.png", help="also draw both curves into this picture")
            command.add_argument("--peer", action="store_true", help="add dp-accounting's curves (slow)")
    return parser


def _run_arguments(command: argparse.ArgumentParser) -> None:
    run = command.add_argument_group("the run")
    run.add_argument("--sigma", "--noise-multiplier", dest="sigma", type=float, help="noise multiplier of every step")
    run.add_argument("--steps", type=int, help="number of steps (a multiple of --t for random allocation)")
    run.add_argument("--sampling", choices=["gaussian", "poisson", "truncated-poisson", "parallel-poisson", "random-allocation"],
                     help="how records reach each step (default: poisson with --rate, else gaussian)")
    run.add_argument("--rate", type=float, help="sampling rate of the Poisson schemes")
    run.add_argument("--batch-size-max", type=int, help="truncated Poisson: the largest batch")
    run.add_argument("--dataset-size", type=int, help="truncated Poisson: records in the dataset")
    run.add_argument("--microbatches", type=int, help="parallel Poisson: samples summed per step")
    run.add_argument("--t", type=int, help="random allocation: steps per round")
    run.add_argument("--k", type=int, default=1, help="random allocation: steps per record and round (default 1)")
    run.add_argument("--discretization", type=float, default=1e-4, help="grid step of the privacy loss (default 1e-4)")
    run.add_argument("--json", action="store_true", help="print the result as JSON")


def _scheme(args: argparse.Namespace) -> Scheme:
    calibrating_rate = args.command == "calibrate" and args.solve_for == "rate"
    sampling = args.sampling or ("poisson" if args.rate is not None or calibrating_rate else "gaussian")
    if sampling == "gaussian":
        return Gaussian()
    if sampling == "random-allocation":
        return RandomAllocation(t=_need(args, "t"), k=args.k)
    # Calibrating the rate starts from any valid rate; the search replaces it.
    rate = (args.rate if args.rate is not None else 0.01) if calibrating_rate else _need(args, "rate")
    if sampling == "poisson":
        return Poisson(rate)
    if sampling == "truncated-poisson":
        return TruncatedPoisson(rate, _need(args, "batch_size_max"), _need(args, "dataset_size"))
    return ParallelPoisson(rate, _need(args, "microbatches"))


def _need(args: argparse.Namespace, name: str) -> Any:
    value = getattr(args, name)
    if value is None:
        raise ValueError(f"--{name.replace('_', '-')} is required here")
    return value


def _check_probability(name: str, value: float) -> None:
    if not 0.0 < value < 1.0:
        raise ValueError(f"--{name} must be in (0, 1), got {value:g}")


def _run_line(scheme: Scheme, sigma: float, steps: int, config: dp.DiscretizationConfig) -> str:
    return f"noise multiplier {sigma:g}, {scheme.describe()}, {steps} steps, grid {config.discretization:g}"


def _run_data(scheme: Scheme, sigma: float, steps: int, config: dp.DiscretizationConfig) -> dict[str, Any]:
    return {"noise_multiplier": sigma, "steps": steps, "scheme": _scheme_data(scheme), "discretization": config.discretization}


def _scheme_data(scheme: Scheme) -> dict[str, Any]:
    return {"name": type(scheme).__name__, **vars(scheme)}


def _one_line(error: BaseException) -> str:
    return " ".join(str(error).split()) or type(error).__name__


if __name__ == "__main__":
    sys.exit(main())
