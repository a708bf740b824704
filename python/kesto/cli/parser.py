"""The command line's parser: its commands, their options and worked examples."""

from __future__ import annotations

import argparse
import difflib
import sys
from collections.abc import Sequence
from typing import Any, NoReturn

from .. import __version__, calibrate
from .records import calibrate_record, curve_record, delta_record, epsilon_record
from .rules import SAMPLINGS, count, finite
from .run import PROG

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


class Parser(argparse.ArgumentParser):
    """Bad arguments end the program with one line and exit status 2.

    Options must be spelled out: an abbreviation accepted today would change
    meaning the day an option sharing its prefix is added.
    """

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        super().__init__(*args, **{**kwargs, "allow_abbrev": False})

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: error: {message}\n")

    def parse_args(self, args: Sequence[str] | None = None, namespace: Any = None) -> Any:  # type: ignore[override]
        """The arguments; an unknown option ends the program naming the closest known one.

        Options are checked before argparse parses, so a mistyped required option
        is named as mistyped rather than as missing.
        """
        words = list(sys.argv[1:] if args is None else args)
        command = self._command_parser(words)
        known = command.long_options()
        for word in words[: words.index("--")] if "--" in words else words:
            if word.startswith("--") and word.split("=", 1)[0] not in known:
                command.error(f"unrecognized arguments: {word}{command.closest_option(word)}")
        return super().parse_args(words, namespace)

    def long_options(self) -> list[str]:
        return [option for action in self._actions for option in action.option_strings if option.startswith("--")]

    def closest_option(self, unknown: str) -> str:
        """The hint after an unknown option: the options it resembles, else where to look."""
        name, known = unknown.split("=", 1)[0].replace("_", "-"), self.long_options()
        # An abbreviation names the options it begins; a misspelling the nearest one.
        close = [option for option in known if option.startswith(name)] or difflib.get_close_matches(
            name, known, n=1, cutoff=0.6
        )
        if close:
            return f" (did you mean {' or '.join(close)}?)"
        return f"; '{self.prog} --help' lists the options"

    def _command_parser(self, words: list[str]) -> Parser:
        """The parser of the command named first, whose options an unknown one is compared with."""
        for action in self._actions:
            if isinstance(action, argparse._SubParsersAction):
                command = next((word for word in words if not word.startswith("-")), "")
                chosen = action.choices.get(command)
                if isinstance(chosen, Parser):
                    return chosen
        return self


def build_parser() -> argparse.ArgumentParser:
    parser = Parser(
        prog=PROG,
        description="Differential-privacy accounting of noisy training runs with privacy loss distributions.",
        epilog="Run 'kesto-accounting COMMAND --help' for a worked example of each command.",
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND", parser_class=Parser)
    helps = {
        "epsilon": "the epsilon of a run at a delta",
        "delta": "the delta of a run at an epsilon",
        "calibrate": "the least noise, the most steps or the highest rate for a target epsilon",
        "curve": "delta against epsilon and epsilon against steps, as tables or a picture",
    }
    runs = {"epsilon": epsilon_record, "delta": delta_record, "calibrate": calibrate_record, "curve": curve_record}
    for name, run in runs.items():
        command = commands.add_parser(
            name,
            help=helps[name],
            description=helps[name][0].upper() + helps[name][1:] + ".",
            epilog=EXAMPLES[name],
            formatter_class=argparse.RawDescriptionHelpFormatter,
        )
        command.set_defaults(run=run)
        run_arguments(command)
        if name == "delta":
            command.add_argument("--epsilon", type=finite, required=True, help="the epsilon at which to read delta")
        else:
            command.add_argument(
                "--delta", type=finite, default=1e-5, help="the delta at which to read epsilon (default 1e-5)"
            )
        if name == "calibrate":
            command.add_argument("--target-epsilon", type=finite, required=True, help="the epsilon budget")
            command.add_argument(
                "--for",
                dest="solve_for",
                choices=["sigma", "steps", "rate"],
                default="sigma",
                help="what to calibrate (default sigma: the least noise multiplier)",
            )
            command.add_argument(
                "--tolerance",
                type=finite,
                default=calibrate.DEFAULT_TOLERANCE,
                help="relative distance to the optimum (default 1e-3)",
            )
            command.add_argument(
                "--max-sigma", type=finite, help="--for sigma: the largest noise multiplier searched (default 1000)"
            )
            command.add_argument(
                "--max-steps", type=count, help="--for steps: the largest number of steps searched (default 10000000)"
            )
        if name == "curve":
            command.add_argument("--points", type=count, default=25, help="epsilons in the delta table (default 25)")
            command.add_argument("--plot", metavar="FILE.png", help="also draw both curves into this picture")
            command.add_argument("--peer", action="store_true", help="add dp-accounting's curves (slow)")
    from .audit import add_audit_parser

    add_audit_parser(commands)
    return parser


def run_arguments(command: argparse.ArgumentParser) -> None:
    run = command.add_argument_group("the run")
    run.add_argument("--sigma", "--noise-multiplier", dest="sigma", type=finite, help="noise multiplier of every step")
    run.add_argument("--steps", type=count, help="number of steps (a multiple of --t for random allocation)")
    run.add_argument(
        "--sampling",
        choices=SAMPLINGS,
        help="how records reach each step (default: poisson with a rate, else gaussian)",
    )
    run.add_argument("--rate", type=finite, help="sampling rate of the Poisson schemes")
    run.add_argument("--batch-size-max", type=count, help="truncated Poisson: the largest batch")
    run.add_argument("--microbatches", type=count, help="parallel Poisson: samples summed per step")
    run.add_argument("--t", type=count, help="random allocation: steps per round")
    run.add_argument("--k", type=count, help="random allocation: steps per record and round (default 1)")
    run.add_argument("--discretization", type=finite, default=1e-4, help="grid step of the privacy loss (default 1e-4)")
    run.add_argument(
        "--tail-mass",
        type=finite,
        default=1e-15,
        help="probability mass the composition may charge to infinite loss (default 1e-15)",
    )
    run.add_argument("--json", action="store_true", help="print the result as JSON, in full precision")
    training = command.add_argument_group(
        "the training set-up", "instead of --rate and --steps: rate = batch / dataset, steps = epochs * dataset / batch"
    )
    training.add_argument("--dataset-size", type=count, help="records in the dataset (also truncated Poisson's)")
    training.add_argument("--batch-size", type=count, help="expected batch size")
    training.add_argument("--epochs", type=finite, help="passes over the dataset (steps rounded up)")
