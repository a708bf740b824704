"""``kesto-accounting audit``: canary scores against the run they were trained in.

Reads the attack scores of held-in and held-out canaries, prints each lower
bound on epsilon beside the accounted upper bound, the p-value of the accounted
claim and the empirical noise multiplier (see :mod:`kesto.audit`).
"""

from __future__ import annotations

import argparse
import math
import os
from typing import TYPE_CHECKING, Any

from .. import _native
from ..rounding import exact, shown
from ..schemes import run_pld
from .parser import run_arguments
from .progress import Progress
from .rules import check_picture_path, check_probability, finite
from .run import Run

if TYPE_CHECKING:
    import numpy as np
    import numpy.typing as npt

EXAMPLE = """example: scores of 1000 canaries of each kind, against a run of noise 1.1 at rate 0.01 over 1000 steps
  $ kesto-accounting audit --in-scores in.npy --out-scores out.txt --sigma 1.1 --rate 0.01 --steps 1000
without --sigma, no accounted claim is tested; with --steps but not --sigma, the empirical noise
multiplier is still found; --plot draws the ROC over the accounted trade-off curve"""

HELP = "lower bounds on epsilon from canary scores, tested against the accounted run"


def add_audit_parser(commands: Any) -> None:
    """Add the ``audit`` command to the command line's subparsers."""
    command = commands.add_parser(
        "audit",
        help=HELP,
        description=HELP[0].upper() + HELP[1:] + ".",
        epilog=EXAMPLE,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    command.set_defaults(run=audit)
    scores = command.add_argument_group("the scores (higher for canaries trained on)")
    scores.add_argument("--in-scores", required=True, metavar="FILE", help="held-in scores: .npy, or one per line")
    scores.add_argument("--out-scores", required=True, metavar="FILE", help="held-out scores: .npy, or one per line")
    scores.add_argument(
        "--significance", type=finite, default=0.05, help="probability that a bound fails (default 0.05)"
    )
    scores.add_argument("--delta", type=finite, default=1e-5, help="the delta of every epsilon (default 1e-5)")
    scores.add_argument("--plot", metavar="FILE.png", help="draw the ROC over the accounted trade-off curve")
    scores.add_argument("--log-axes", action="store_true", help="--plot: log scales on both axes")
    run_arguments(command)


def audit(args: argparse.Namespace, run: Run, progress: Progress) -> tuple[str, dict[str, Any]]:
    """Run the audit the arguments describe: its record as text and as JSON data."""
    try:
        from ..audit import AccountedRun, CanaryScoreAuditor
    except ModuleNotFoundError as missing:
        raise ModuleNotFoundError(
            f"the audit needs {missing.name}: pip install 'kesto_accounting[audit]'", name=missing.name
        ) from missing
    check_probability("significance", args.significance)
    check_probability("delta", args.delta)
    if args.plot is not None:
        check_picture_path(args.plot)
    if os.path.abspath(args.in_scores) == os.path.abspath(args.out_scores):
        raise ValueError("--in-scores and --out-scores name the same file")
    if run.sigma is not None and run.steps is None:
        raise ValueError("--sigma needs --steps: the accounted run is the noise and the number of steps")
    progress("reading the scores")
    auditor = CanaryScoreAuditor(
        read_scores(args.in_scores, "--in-scores"), read_scores(args.out_scores, "--out-scores")
    )
    significance, delta = args.significance, args.delta
    progress("lower bounds")
    bounds = {
        "clopper_pearson": auditor.epsilon_clopper_pearson(significance, delta),
        "one_run": auditor.epsilon_one_run(significance, delta),
        "one_run_fdp": auditor.epsilon_one_run_fdp(significance, delta),
        "gdp": auditor.epsilon_from_gdp(significance, delta),
    }
    family = None if run.steps is None else AccountedRun(run.scheme, run.steps)
    accounted_epsilon = p_value = noise = None
    if family is not None:
        progress("testing the run's curves")
        bounds["one_run_fdp_accounted"] = auditor.epsilon_one_run_fdp(significance, delta, run=family)
        noise = auditor.empirical_noise_multiplier(family, significance=significance)
    pld = None
    if run.sigma is not None and run.steps is not None:
        pld = run_pld(run.scheme, run.sigma, run.steps, run.config)
        accounted_epsilon = pld.epsilon_at(delta)
        p_value = auditor.p_value(pld)
    if args.plot is not None:
        from ..audit.plot import plot_audit

        progress("drawing")
        plot_audit(auditor, args.plot, pld=pld, significance=significance, delta=delta, log_axes=args.log_axes)
    attack = {
        "auroc": auditor.attack_auroc(),
        "tpr_at_fpr_0.01": auditor.tpr_at_given_fpr(0.01),
        "max_accuracy": auditor.max_accuracy(),
    }
    data: dict[str, Any] = {
        "lower_bounds": bounds,
        "accounted_epsilon": accounted_epsilon,
        "p_value": p_value,
        "empirical_noise_multiplier": None if noise is None or math.isinf(noise) else noise,
        "delta": delta,
        "significance": significance,
        "held_in": auditor.roc.held_in,
        "held_out": auditor.roc.held_out,
        "attack": attack,
        "plot": args.plot,
    }
    grid = None if family is None else family.config.discretization if pld is None else _native.pld_grid_step(pld)
    if grid is not None:
        data["run"] = run.data(grid)
    text = _record(data, run, grid)
    return text, data


def _record(data: dict[str, Any], run: Run, grid: float | None) -> str:
    significance, delta = data["significance"], data["delta"]
    lines = [
        f"audit of {data['held_in']} held-in and {data['held_out']} held-out canaries, "
        f"significance {exact(significance)}, delta {exact(delta)}",
        f"lower bounds on epsilon (each fails with probability at most {exact(significance)}):",
    ]
    names = {
        "clopper_pearson": "Clopper-Pearson, Bonferroni over the ROC hull",
        "one_run": "one run (Steinke, Nasr, Jagielski)",
        "one_run_fdp": "one run f-DP, Gaussian-DP curves",
        "one_run_fdp_accounted": "one run f-DP, this run's curves",
        "gdp": "Gaussian-DP fit",
    }
    lines += [f"  {shown(value, 'down'):<12} {names[name]}" for name, value in data["lower_bounds"].items()]
    if data["accounted_epsilon"] is not None:
        lines.append(f"accounted epsilon = {shown(data['accounted_epsilon'], 'up')} (upper bound)")
        verdict = (
            "the scores contradict the accounting"
            if data["p_value"] <= significance
            else "the scores do not contradict the accounting"
        )
        lines.append(f"p-value of the accounted claim = {shown(data['p_value'], 'up')}: {verdict}")
    if grid is not None:
        noise = data["empirical_noise_multiplier"]
        if noise is None:
            lines.append("empirical noise multiplier: none (no noise multiplier up to 1e4 is rejected)")
        else:
            line = f"empirical noise multiplier = {shown(noise, 'up')}"
            if run.sigma is not None:
                line += (
                    f" <= {exact(run.sigma)} used: the scores contradict the accounting"
                    if noise <= run.sigma
                    else f" > {exact(run.sigma)} used: the attack did not reach the guarantee"
                )
            lines.append(line)
    attack = data["attack"]
    lines.append(
        f"attack: AUROC {shown(attack['auroc'], 'down')}, TPR {shown(attack['tpr_at_fpr_0.01'], 'down')} at FPR 0.01, "
        f"max accuracy {shown(attack['max_accuracy'], 'down')}"
    )
    if grid is not None:
        lines += run.lines(grid)
    if data["plot"] is not None:
        lines.append(f"picture written to {data['plot']}")
    return "\n  ".join(lines)


def read_scores(path: str, option: str) -> npt.NDArray[np.float64]:
    """The scores in ``path``: a NumPy ``.npy`` array, or text with one score a line.

    Raises:
        ValueError: If the file is not one of these, or holds something other than numbers.
        OSError: If it cannot be read.
    """
    import numpy as np

    with open(path, "rb") as file:
        head = file.read(6)
    if head == b"\x93NUMPY":
        try:
            values = np.load(path, allow_pickle=False)
        except ValueError as error:
            raise ValueError(f"{option} {path}: not a NumPy array of numbers ({error})") from None
        if values.dtype.kind not in "iuf":
            raise ValueError(f"{option} {path}: holds {values.dtype}, not numbers")
        return np.asarray(values, dtype=np.float64)
    scores = []
    with open(path, encoding="utf-8", errors="replace") as file:
        for number, line in enumerate(file, 1):
            if line.strip():
                try:
                    scores.append(float(line))
                except ValueError:
                    raise ValueError(f"{option} {path}, line {number}: not a number: {line.strip()[:40]!r}") from None
    return np.array(scores, dtype=np.float64)
