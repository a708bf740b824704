"""The kesto-accounting command line, run in-process."""

import json
import math
import os
import re
import shutil
import subprocess
import sys
from fractions import Fraction
from pathlib import Path

import pytest

import kesto
import kesto.accounting as dp
from kesto.cli import main
from kesto.rounding import shown

RUN = ["--sigma", "1.1", "--rate", "0.01", "--steps", "300", "--discretization", "1e-3"]


def run(capsys, *argv):
    code = main(list(argv))
    out, err = capsys.readouterr()
    return code, out, err


def test_epsilon_human_and_json(capsys):
    code, out, err = run(capsys, "epsilon", *RUN)
    expected = kesto.run_pld(kesto.Poisson(0.01), 1.1, 300, dp.DiscretizationConfig(1e-3)).epsilon_at(1e-5)
    assert code == 0 and err == ""
    assert out.startswith(f"epsilon = {shown(expected, 'up')} at delta = 1e-05")
    code, out, _ = run(capsys, "epsilon", *RUN, "--json")
    data = json.loads(out)
    assert data["epsilon"] == expected and data["scheme"] == {"name": "Poisson", "rate": 0.01}


FIXED = ["--rate", "0.01", "--discretization", "1e-3", "--json"]


@pytest.mark.parametrize(
    "argv, fixed",
    [
        (["epsilon", "--sigma", "1.1", "--steps", "300"], {}),
        (["delta", "--sigma", "1.1", "--steps", "300", "--epsilon", "1"], {}),
        (["curve", "--sigma", "1.1", "--steps", "300", "--points", "3"], {}),
        (["calibrate", "--steps", "300", "--target-epsilon", "1"], {"steps": 300}),
        (["calibrate", "--for", "steps", "--sigma", "1.1", "--target-epsilon", "1"], {"noise_multiplier": 1.1}),
        (["calibrate", "--for", "rate", "--sigma", "1.1", "--steps", "300", "--target-epsilon", "1",
          "--dataset-size", "20000"], {"noise_multiplier": 1.1, "steps": 300, "dataset_size": 20000}),
    ],
    ids=["epsilon", "delta", "curve", "calibrate-sigma", "calibrate-steps", "calibrate-rate"],
)
def test_every_record_is_self_contained(capsys, argv, fixed):
    argv = [*argv, *FIXED] if "--for" not in argv or "rate" not in argv else [*argv, *FIXED[2:]]
    code, out, _ = run(capsys, *argv, "--tail-mass", "1e-14")
    data = json.loads(out)
    assert code == 0
    assert data["grid"] == data["discretization"] == 1e-3 and data["tail_mass"] == 1e-14
    assert data["version"] == kesto.__version__ and data["scheme"]["name"] == "Poisson"
    assert {k: data[k] for k in fixed} == fixed
    assert data["noise_multiplier"] is not None and data["steps"] is not None
    if data.get("parameter") == "rate":
        # The rate found, never the starting point of the search, and the batch that fits under it.
        assert data["scheme"]["rate"] == data["value"] != 0.01
        assert data["batch_size"] == math.floor(Fraction(data["value"]) * 20000)
    code, text, _ = run(capsys, *[a for a in argv if a != "--json"], "--tail-mass", "1e-14")
    assert "grid 0.001, tail budget 1e-14, kesto-accounting " + kesto.__version__ in text
    if data.get("parameter") == "rate":
        printed = shown(data["value"], "down")
        assert text.startswith(f"rate = {printed}:") and f"rate {printed}," in text and "rate 0.01," not in text


@pytest.mark.parametrize(
    "training, rate, steps",
    [
        (["--epochs", "3"], Fraction(128, 10000), 235),  # 234.375 steps, rounded up
        (["--epochs", "2.5", "--batch-size", "100", "--dataset-size", "30000"], Fraction(1, 300), 750),
        (["--steps", "40"], Fraction(128, 10000), 40),
    ],
)
def test_the_training_set_up_gives_rate_and_steps(capsys, training, rate, steps):
    sizes = [] if "--batch-size" in training else ["--batch-size", "128", "--dataset-size", "10000"]
    code, out, _ = run(capsys, "epsilon", "--sigma", "1.1", *sizes, *training, "--discretization", "1e-2", "--json")
    data = json.loads(out)
    assert code == 0 and data["steps"] == steps
    # batch / dataset, or the float just above it: the rate is never understated.
    assert Fraction(data["scheme"]["rate"]) >= rate and math.isclose(data["scheme"]["rate"], rate, rel_tol=1e-15)


def test_the_grid_reported_is_the_one_used(capsys):
    code, out, _ = run(capsys, "epsilon", "--sigma", "1", "--steps", "1", "--discretization", "1e-9", "--json")
    data = json.loads(out)
    assert code == 0 and data["discretization"] == 1e-9
    # Coarsened by a power of two to stay within the grid-size limit.
    assert data["grid"] > 1e-9 and math.log2(data["grid"] / 1e-9) == pytest.approx(round(math.log2(data["grid"] / 1e-9)))
    code, out, _ = run(capsys, "epsilon", "--sigma", "1", "--steps", "1", "--discretization", "1e-9")
    assert f"grid {data['grid']!r} (1e-09 asked, coarsened to stay within 10000000 points)" in out


def test_delta_and_calibrate(capsys):
    code, out, _ = run(capsys, "delta", *RUN, "--epsilon", "1.0", "--json")
    assert code == 0 and 0 < json.loads(out)["delta"] < 1
    code, out, _ = run(capsys, "calibrate", "--target-epsilon", "1.0", "--rate", "0.01", "--steps", "300",
                       "--discretization", "1e-3", "--json")
    data = json.loads(out)
    assert code == 0 and data["parameter"] == "noise_multiplier" and data["epsilon"] <= 1.0


def test_curve_writes_a_picture(capsys, tmp_path):
    pytest.importorskip("matplotlib")
    picture = tmp_path / "run.png"
    code, out, _ = run(capsys, "curve", *RUN, "--points", "5", "--plot", str(picture))
    assert code == 0 and picture.read_bytes()[:4] == b"\x89PNG"
    assert f"picture written to {picture}" in out


def test_curve_tables_line_up(capsys):
    code, out, _ = run(capsys, "curve", *RUN, "--points", "4")
    tables = [block.splitlines() for block in out.split("\n\n")[1:]]
    assert code == 0 and len(tables) == 2
    for header, *rows in tables:
        # Header cells may hold single spaces ("epsilon at delta 1e-05"); columns are two spaces or more apart.
        columns = [m.start() for m in re.finditer(r"\S+(?: \S+)*", header)]
        assert len(columns) == 2 and rows
        assert all([m.start() for m in re.finditer(r"\S+", row)] == columns for row in rows), (header, rows)


def test_curve_says_why_an_epsilon_is_infinite(capsys):
    code, out, _ = run(capsys, "curve", *RUN, "--points", "2", "--delta", "1e-20")
    assert code == 0 and "  300          inf" in out
    assert out.rstrip().endswith("inf: delta 1e-20 is not above the probability this run charges to infinite loss "
                                 "(the tail budget --tail-mass 1e-15 and the cut tails), so no epsilon is certified "
                                 "there: ask for a larger --delta, or a smaller --tail-mass")


@pytest.mark.parametrize(
    "argv, message",
    [
        (["epsilon", "--sigma", "x"], "invalid float value: 'x'"),
        (["epsilon", "--sigma", "1.0"], "--steps is required here"),
        (["epsilon", "--sigma", "-1", "--steps", "3"], "--sigma must be >= 0.000001"),
        (["epsilon", "--sigma", "1", "--steps", "3", "--delta", "2"], r"--delta must be in (0, 1)"),
        (["epsilon", "--sigma", "1", "--steps", "0"], "steps must be a positive integer"),
        (["epsilon", "--sigma", "1", "--steps", "3", "--rate", "1.5"], "--rate must be in (0, 1)"),
        (["epsilon", "--sigma", "1", "--steps", "3", "--sampling", "truncated-poisson", "--rate", "0.1"], "--batch-size-max is required"),
        (["calibrate", "--target-epsilon", "0", "--steps", "3"], "--target-epsilon must be positive"),
        (["calibrate", "--for", "rate", "--sampling", "gaussian", "--sigma", "1", "--steps", "3", "--target-epsilon", "1"], "has no sampling rate"),
        (["epsilon", "--sigma", "nan", "--steps", "3"], "--sigma/--noise-multiplier: must be a finite number, got 'nan'"),
        (["epsilon", "--sigma", "1", "--steps", "3", "--delta", "inf"], "--delta: must be a finite number, got 'inf'"),
        (["epsilon", "--sigma", "1e-300", "--steps", "3"], "got 1e-300"),  # not 300 digits
        (["epsilon", "--sigma", "1", "--steps", "3", "--tail-mass", "-1"], "--tail-mass must be in [0, 1)"),
        # Options that do not apply to the run are refused, not ignored.
        (["epsilon", "--sigma", "1", "--steps", "3", "--sampling", "gaussian", "--rate", "0.01"], "--rate does not apply to --sampling gaussian"),
        (["epsilon", "--sigma", "1", "--steps", "3", "--rate", "1"], "a rate of 1 is no sampling: use the Gaussian mechanism (kesto.Gaussian(), --sampling gaussian)"),
        (["epsilon", "--sigma", "1", "--steps", "3", "--rate", "0.01", "--microbatches", "2"], "--microbatches applies to --sampling parallel-poisson only"),
        (["epsilon", "--sigma", "1", "--steps", "3", "--t", "3", "--sampling", "random-allocation", "--epochs", "2"], "--epochs does not apply"),
        (["calibrate", "--sigma", "1", "--steps", "3", "--rate", "0.1", "--target-epsilon", "1"], "--sigma is what --for sigma calibrates"),
        (["calibrate", "--for", "steps", "--sigma", "1", "--steps", "3", "--rate", "0.1", "--target-epsilon", "1"], "--steps is what --for steps calibrates"),
        (["calibrate", "--for", "rate", "--sigma", "1", "--steps", "3", "--rate", "0.1", "--target-epsilon", "1"], "--rate is what --for rate calibrates"),
        (["calibrate", "--for", "rate", "--sigma", "1", "--dataset-size", "9", "--batch-size", "3", "--epochs", "1", "--target-epsilon", "1"], "--batch-size is what --for rate calibrates"),
        (["calibrate", "--for", "steps", "--sigma", "1", "--rate", "0.1", "--max-sigma", "9", "--target-epsilon", "1"], "--max-sigma applies to --for sigma only"),
        # The training set-up.
        (["epsilon", "--sigma", "1", "--steps", "3", "--rate", "0.1", "--batch-size", "3", "--dataset-size", "9"], "--batch-size and --rate both give the sampling rate"),
        (["epsilon", "--sigma", "1", "--steps", "3", "--batch-size", "3"], "--batch-size needs --dataset-size"),
        (["epsilon", "--sigma", "1", "--steps", "3", "--batch-size", "9", "--dataset-size", "9"], "--batch-size must be between 1 and --dataset-size - 1"),
        (["epsilon", "--sigma", "1", "--rate", "0.1", "--epochs", "3"], "--epochs needs --dataset-size and --batch-size"),
        (["epsilon", "--sigma", "1", "--steps", "3", "--batch-size", "3", "--dataset-size", "9", "--epochs", "1"], "--epochs and --steps both give the number of steps"),
        # A picture that cannot be written is refused before any work.
        (["curve", "--sigma", "1", "--steps", "3", "--plot", "/nonexistent/x.png"], "--plot: the folder /nonexistent does not exist"),
        (["curve", "--sigma", "1", "--steps", "3", "--plot", "x.doc"], "--plot: pictures can be"),
        (["frobnicate"], "invalid choice: 'frobnicate'"),
        # Options are spelled out; a mistyped one is named with the nearest of the command's own.
        (["epsilon", "--noise", "1.1", "--steps", "3"],
         "kesto-accounting epsilon: error: unrecognized arguments: --noise (did you mean --noise-multiplier?)"),
        (["delta", "--step", "3", "--epsilon", "1"], "unrecognized arguments: --step (did you mean --steps?)"),
        (["epsilon", "--noise_multiplier", "1.1", "--steps", "3"], "(did you mean --noise-multiplier?)"),
        (["calibrate", "--steps", "3", "--target_epsilon=1"], "(did you mean --target-epsilon?)"),
        (["curve", "--colour", "red"], "; 'kesto-accounting curve --help' lists the options"),
        ([], "the following arguments are required: COMMAND"),
    ],
)
def test_bad_arguments_exit_2_with_one_line(capsys, argv, message):
    if "--plot" in argv:
        pytest.importorskip("matplotlib")
    with pytest.raises(SystemExit) as exit_:
        code = main(argv)
        raise SystemExit(code)
    _, err = capsys.readouterr()
    assert exit_.value.code == 2
    assert err.count("\n") == 1 and "Traceback" not in err
    assert message in err


def test_an_unreachable_target_exits_1(capsys):
    code, out, err = run(capsys, "calibrate", "--target-epsilon", "0.001", "--rate", "0.1", "--steps", "100000",
                         "--max-sigma", "5", "--discretization", "1e-3")
    assert code == 1 and out == ""
    assert "no noise multiplier up to 5 meets epsilon 0.001" in err and err.count("\n") == 1


@pytest.mark.parametrize(
    "argv, message",
    [
        # Below the mass the run charges to infinite loss no epsilon is certified: not "epsilon = inf", exit 0.
        (["epsilon", *RUN, "--delta", "1e-20"], "ask for a larger --delta, or a smaller --tail-mass"),
        # The core's advice, in the command line's options.
        (["epsilon", "--sigma", "1", "--rate", "0.01", "--steps", "100000000"],
         "beyond the limit of 33554432: use a coarser --discretization or fewer steps"),
    ],
)
def test_a_failed_computation_exits_1_with_one_line(capsys, argv, message):
    code, out, err = run(capsys, *argv)
    assert code == 1 and out == "" and err.count("\n") == 1
    assert message in err


def test_a_closed_pipe_ends_quietly():
    read, write = os.pipe()
    os.close(read)  # the reader is gone before anything is written, as after `| head -0`
    root = Path(__file__).resolve().parents[3]
    env = {**os.environ, "PYTHONPATH": os.pathsep.join([str(Path(kesto.__file__).parents[1]), *sys.path])}
    done = subprocess.run([sys.executable, "-m", "kesto", "epsilon", *RUN, "--json"], stdout=write,
                          stderr=subprocess.PIPE, text=True, env=env, cwd=root, check=False)
    os.close(write)
    assert done.stderr == "" and done.returncode == 1


@pytest.mark.parametrize("command", ["epsilon", "delta", "calibrate", "curve"])
def test_help_shows_a_worked_example(capsys, command):
    with pytest.raises(SystemExit) as exit_:
        main([command, "--help"])
    out, _ = capsys.readouterr()
    assert exit_.value.code == 0
    assert "example" in out and f"$ kesto-accounting {command}" in out


def test_console_script_is_installed():
    script = shutil.which("kesto-accounting")
    if script is None:
        pytest.skip("kesto-accounting is not installed (day-to-day runs use PYTHONPATH)")
    done = subprocess.run([script, "--version"], capture_output=True, text=True, check=True)
    assert done.stdout.strip() == f"kesto-accounting {kesto.__version__}"
