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

import json
import os
import sys
from collections.abc import Sequence

from ..calibrate import CalibrationError
from .parser import build_parser
from .progress import Progress
from .records import Failed, one_line
from .rules import describe_run
from .run import PROG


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
    parser = build_parser()
    args = parser.parse_args(argv)
    progress = Progress(sys.stderr)
    try:
        run = describe_run(args)
        text, data = args.run(args, run, progress)
    except (CalibrationError, Failed) as error:
        return _fail(progress, f"{PROG} {args.command}: {one_line(error)}", 1)
    except (ValueError, OverflowError, TypeError) as error:
        return _fail(progress, f"{PROG} {args.command}: error: {one_line(error)}", 2)
    except OSError as error:
        # The computation is done by now: only writing the picture can fail this way.
        return _fail(progress, f"{PROG} {args.command}: error: {one_line(error)}", 2)
    except (RuntimeError, MemoryError, ImportError) as error:
        return _fail(progress, f"{PROG} {args.command}: failed: {one_line(error)}", 1)
    except KeyboardInterrupt:
        return _fail(progress, f"{PROG} {args.command}: interrupted", 130)
    except Exception as error:  # a fault of ours: still one line, with what went wrong
        return _fail(progress, f"{PROG} {args.command}: failed: {type(error).__name__}: {one_line(error)}", 1)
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


def _fail(progress: Progress, line: str, status: int) -> int:
    progress.done()
    print(line, file=sys.stderr)
    return status
