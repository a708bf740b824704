"""Hostile input to the kesto package: each case once hung, crashed, poisoned a
ledger, or answered NaN or optimistically. Every case now answers soundly or
refuses, naming what to change."""

import concurrent.futures
import contextlib
import io
import math
import os
import subprocess
import sys
import textwrap
import threading
import time

import dp_accounting as peer
import pytest

import kesto
import kesto.opacus
import kesto_accounting as dp
from kesto import distributed
from kesto.accountant import EpsilonDeltaDpEvent
from kesto.cli import main

COARSE = dp.DiscretizationConfig(discretization=1e-3)
MC_CONFIG = dp.DiscretizationConfig(mc_resolution=0.01, mc_failure_probability=0.1)
GRAM = [1.0, 0.5, 0.5, 1.0]

# ---------------------------------------------------------------- the accountant


@pytest.mark.parametrize(
    "event, count, outcome",
    [
        (peer.GaussianDpEvent(1e308), 1, "answer"),
        (peer.TruncatedSubsampledGaussianDpEvent(1000, 0.01, 20, math.inf), 1, "answer"),
        (peer.TruncatedSubsampledGaussianDpEvent(1000, 0.01, 20, -1.0), 1, "noise_multiplier must be >= 0"),
        (peer.PoissonSampledDpEvent(1e-300, peer.LaplaceDpEvent(1.0)), 1, "answer"),
        (peer.LaplaceDpEvent(5e-324), 1, "non-private"),
        (EpsilonDeltaDpEvent(math.inf, 1e-6), 1, "non-private"),
        (peer.LaplaceDpEvent(1.0), 2**62, "count must be an integer from 0 to 4294967295"),
        (peer.SelfComposedDpEvent(peer.LaplaceDpEvent(1.0), 2**31), 4, "count of one event must total at most"),
        (peer.GaussianDpEvent(-1.0), 1, "noise_multiplier must be >= 0"),
        (peer.PoissonSampledDpEvent(1.5, peer.GaussianDpEvent(1.0)), 1, "sampling_probability must be in"),
    ],
)
def test_accountant_refuses_at_compose_what_it_cannot_account(event, count, outcome):
    accountant = kesto.PLDAccountant(config=COARSE)
    accountant.compose(peer.GaussianDpEvent(2.0), 3)
    before = accountant.get_epsilon(1e-5)
    if outcome in ("answer", "non-private"):
        accountant.compose(event, count)
        epsilon = accountant.get_epsilon(1e-5)
        assert epsilon == math.inf if outcome == "non-private" else before <= epsilon < before + 0.01
    else:
        with pytest.raises(peer.UnsupportedEventError, match=outcome):
            accountant.compose(event, count)
        assert accountant.get_epsilon(1e-5) == before  # the ledger is as it was
    accountant.compose(peer.GaussianDpEvent(2.0), 1)  # and later queries still answer
    assert accountant.get_epsilon(1e-5) >= before


# ---------------------------------------------------------------- the Opacus adapter


def opacus_epsilon(history):
    accountant = kesto.opacus.KestoAccountant(config=COARSE)
    accountant.load_state_dict({"history": history})
    return accountant.get_epsilon(1e-5)


def calibrated(**kwargs):
    arguments = dict(target_epsilon=3.0, target_delta=1e-5, sample_rate=0.01, steps=100, config=COARSE, tolerance=0.01)
    return kesto.opacus.get_noise_multiplier(**{**arguments, **kwargs})


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: opacus_epsilon([(1.0, 0.01, 2**40)]), ValueError, "steps must be an integer from 0 to 4294967295"),
        (lambda: calibrated(steps=2**40), ValueError, "steps must be at most 4294967295"),
        (lambda: calibrated(tolerance=1e-300), ValueError, r"tolerance must be in \[1e-09, 0.5\], got 1e-300"),
        (lambda: calibrated(config="x"), TypeError, "config must be a kesto_accounting.DiscretizationConfig"),
        (lambda: calibrated(sample_rate=0.0), ValueError, r"sample_rate must be in \(0, 1\), got 0"),
    ],
)
def test_opacus_refuses_with_the_argument_named(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_opacus_answers_at_the_ends():
    assert opacus_epsilon([(10**400, 0.01, 10)]) == 0.0  # infinite noise, written as an integer
    # A rate of 1 is a step on every record: the Gaussian mechanism.
    assert calibrated(sample_rate=1.0, steps=10) == pytest.approx(
        kesto.calibrate.noise_multiplier(kesto.Gaussian(), target_epsilon=3.0, delta=1e-5, steps=10, config=COARSE,
                                         tolerance=0.01).value
    )


def test_opacus_warns_when_the_certificate_is_incomplete(monkeypatch):
    stopped = kesto.Calibration("noise_multiplier", 0.05, 1407.0, 1e6, 1e-5, 1e-3, None, False, 9, 3,
                                stopped_by="Exact self-composition requires an FFT buffer ...")
    assert not stopped.complete
    monkeypatch.setattr(kesto.calibrate, "noise_multiplier", lambda *args, **kwargs: stopped)
    with pytest.warns(kesto.CalibrationWarning, match="could not be completed"):
        assert calibrated() == 0.05


# ---------------------------------------------------------------- the command line


def run_cli(*argv):
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            status = main(list(argv))
        except SystemExit as stop:
            status = stop.code
    return status, out.getvalue(), err.getvalue()


RUN = ["--sigma", "1.1", "--rate", "0.01", "--steps", "100"]


@pytest.mark.parametrize(
    "argv, status, message",
    [
        (["epsilon", *RUN, "--discretization", "1e308"], 1, "not a number): use a finer --discretization"),
        (["curve", *RUN, "--discretization", "1e308"], 1, "not a number): use a finer --discretization"),
        (["epsilon", "--sigma", "1.1", "--rate", "0.01", "--steps", "9223372036854775808"], 2,
         "argument --steps: must be at most 9223372036854775807"),
        (["epsilon", "--sigma", "1.1", "--rate", "0.01", "--steps", str(2**40)], 2, "--steps must be at most 4294967295"),
        (["calibrate", "--target-epsilon", "3", "--rate", "0.01", "--steps", "100", "--tolerance", "5e-324"], 2,
         "--tolerance must be in [1e-09, 0.5], got 5e-324"),
        (["curve", *RUN, "--points", "9223372036854775808"], 2, "argument --points: must be at most"),
        (["curve", *RUN, "--points", "4294967295"], 2, "--points must be from 2 to 100000"),
        (["epsilon", "--sigma", "1" * 5000, "--steps", "10"], 2, "invalid float value: '1111111111111111111111111111111111111111... (5000 characters)'"),
        (["epsilon", "--sigma", "1.1", "--steps", "\u0661\u0660"], 2, "argument --steps: invalid integer value"),
        (["epsilon", "--sigma", "1.1", "--rate", "1", "--steps", "10"], 2, "a rate of 1 is no sampling"),
    ],
)
def test_cli_refuses_with_the_option_named(argv, status, message):
    got, out, err = run_cli(*argv)
    assert (got, out) == (status, "")
    assert message in err and len(err.splitlines()) == 1 and len(err) < 300


def test_cli_curve_ends_at_the_epsilon_command():
    # One builder of a run: the curve's last point is the epsilon of the whole run.
    gaussian = ["--sampling", "gaussian", "--sigma", "3", "--steps", "1000", "--discretization", "1e-3", "--json"]
    _, curve, _ = run_cli("curve", *gaussian)
    _, epsilon, _ = run_cli("epsilon", *gaussian)
    assert '"epsilon": 99.672' in epsilon
    import json

    assert json.loads(curve)["epsilon_of_steps"][-1]["epsilon"] == json.loads(epsilon)["epsilon"]


# ---------------------------------------------------------------- kesto.distributed


class Damaging(concurrent.futures.Executor):
    """Runs each task at once; its answer is replaced by ``damage(answer)``, or its future cancelled."""

    def __init__(self, damage):
        self.damage = damage

    def submit(self, function, *args, **kwargs):
        future = concurrent.futures.Future()
        if self.damage is None:
            future.cancel()
        else:
            future.set_result(self.damage(function(*args, **kwargs)))
        return future


@pytest.mark.parametrize(
    "damage, error, message",
    [
        (lambda answer: (answer[0], answer[1][:8]), RuntimeError, "returned 8 bytes where"),
        (lambda answer: ((9, 9, 9), answer[1]), RuntimeError, "answered for other shards"),
        (lambda answer: answer[1], RuntimeError, "answered for other shards"),
        (lambda answer: (answer[0], b"\xff" * len(answer[1])), RuntimeError, "non-finite privacy loss"),
        (None, concurrent.futures.CancelledError, "cancelled outside this call"),
    ],
)
def test_distributed_checks_every_task(damage, error, message):
    with pytest.raises(error, match=message):
        distributed.bnb_mc_pld(GRAM, 2, 0.5, MC_CONFIG, executor=Damaging(damage), progress=False)


@pytest.mark.parametrize(
    "damage, error, message",
    [
        (lambda answer: (0, answer[1]), RuntimeError, "answered for another case"),
        (None, concurrent.futures.CancelledError, "cancelled outside this call"),
    ],
)
def test_sweep_checks_every_case(damage, error, message):
    with pytest.raises(error, match=message):
        distributed.sweep(abs, [1, -2], executor=Damaging(damage), progress=False)


def test_distributed_raises_when_the_executor_is_shut_down_during_the_call():
    pool = concurrent.futures.ThreadPoolExecutor(1)
    pool.submit(time.sleep, 0.5)  # the call's tasks queue behind it, and are cancelled by the shutdown
    threading.Timer(0.1, lambda: pool.shutdown(wait=False, cancel_futures=True)).start()
    with pytest.raises(concurrent.futures.CancelledError):
        distributed.bnb_mc_pld(GRAM, 2, 0.5, MC_CONFIG, executor=pool, shards_per_task=1, progress=False)


# ---------------------------------------------------------------- under an address-space cap


@pytest.mark.skipif(
    "KESTO_FUZZ_SEED" not in os.environ, reason="minutes of calibration: runs with the long fuzz runs (KESTO_FUZZ_SEED)"
)
def test_calibration_under_an_address_space_cap_never_dies_by_a_signal():
    script = textwrap.dedent(
        """
        import resource, warnings
        resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
        warnings.simplefilter("ignore")
        import kesto.opacus
        for kwargs in [dict(target_epsilon=1.0, steps=10**9), dict(target_epsilon=1e6, steps=100)]:
            try:
                kesto.opacus.get_noise_multiplier(target_delta=1e-5, sample_rate=0.01, **kwargs)
            except (MemoryError, ValueError, RuntimeError) as refusal:
                print(type(refusal).__name__, refusal)
        """
    )
    done = subprocess.run([sys.executable, "-c", script], env=os.environ, capture_output=True, text=True)
    assert done.returncode == 0, (done.returncode, done.stderr[-2000:])
