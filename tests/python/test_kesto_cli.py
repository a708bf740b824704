"""The kesto-accounting command line, run in-process."""

import json
import shutil
import subprocess

import pytest

import kesto
from kesto.cli import main

RUN = ["--sigma", "1.1", "--rate", "0.01", "--steps", "300", "--discretization", "1e-3"]


def run(capsys, *argv):
    code = main(list(argv))
    out, err = capsys.readouterr()
    return code, out, err


def test_epsilon_human_and_json(capsys):
    code, out, err = run(capsys, "epsilon", *RUN)
    expected = kesto.run_pld(kesto.Poisson(0.01), 1.1, 300, kesto.accounting.DiscretizationConfig(1e-3)).epsilon_at(1e-5)
    assert code == 0 and err == ""
    assert out.startswith(f"epsilon = {expected:.6g} at delta = 1e-05")
    code, out, _ = run(capsys, "epsilon", *RUN, "--json")
    data = json.loads(out)
    assert data["epsilon"] == expected and data["scheme"] == {"name": "Poisson", "rate": 0.01}


def test_delta_and_calibrate(capsys):
    code, out, _ = run(capsys, "delta", *RUN, "--epsilon", "1.0", "--json")
    assert code == 0 and 0 < json.loads(out)["delta"] < 1
    code, out, _ = run(capsys, "calibrate", "--target-epsilon", "1.0", "--rate", "0.01", "--steps", "300",
                       "--discretization", "1e-3", "--json")
    data = json.loads(out)
    assert code == 0 and data["parameter"] == "noise_multiplier" and data["epsilon"] <= 1.0
    code, out, _ = run(capsys, "calibrate", "--for", "rate", "--sigma", "1.1", "--steps", "300",
                       "--target-epsilon", "1.0", "--discretization", "1e-3")
    assert code == 0 and out.startswith("rate = ")


def test_curve_writes_a_picture(capsys, tmp_path):
    pytest.importorskip("matplotlib")
    picture = tmp_path / "run.png"
    code, out, _ = run(capsys, "curve", *RUN, "--points", "5", "--plot", str(picture))
    assert code == 0 and picture.read_bytes()[:4] == b"\x89PNG"
    assert f"picture written to {picture}" in out


@pytest.mark.parametrize(
    "argv, message",
    [
        (["epsilon", "--sigma", "x"], "invalid float value: 'x'"),
        (["epsilon", "--sigma", "1.0"], "--steps is required here"),
        (["epsilon", "--sigma", "-1", "--steps", "3"], "noise_multiplier must be >= 0.000001"),
        (["epsilon", "--sigma", "1", "--steps", "3", "--delta", "2"], r"--delta must be in (0, 1)"),
        (["epsilon", "--sigma", "1", "--steps", "0"], "steps must be a positive integer"),
        (["epsilon", "--sigma", "1", "--steps", "3", "--rate", "1.5"], "sampling rate must be in (0, 1)"),
        (["epsilon", "--sigma", "1", "--steps", "3", "--sampling", "truncated-poisson", "--rate", "0.1"], "--batch-size-max is required"),
        (["calibrate", "--target-epsilon", "0", "--steps", "3"], "target epsilon must be positive"),
        (["calibrate", "--for", "rate", "--sampling", "gaussian", "--sigma", "1", "--steps", "3", "--target-epsilon", "1"], "has no sampling rate"),
        (["frobnicate"], "invalid choice: 'frobnicate'"),
        ([], "the following arguments are required: COMMAND"),
    ],
)
def test_bad_arguments_exit_2_with_one_line(capsys, argv, message):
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
