"""Long calls stop on Ctrl-C (SIGINT) with KeyboardInterrupt, leave nothing
behind, and show progress only on a terminal. Each long call runs in a child
process, so a call that ignored the signal fails the test by its timeout
instead of hanging the suite."""

import os
import pty
import select
import signal
import subprocess
import sys
import time

import pytest

import kesto_accounting as dp

# Calls that run for tens of seconds (within the work limits): the grid
# evaluation of a parallel Poisson mixture, and of a truncated Poisson curve on a fine grid.
LONG_CALLS = {
    "parallel_poisson": "dp.parallel_poisson_gaussian_pld(1.0, 0.3385, 11, dp.DiscretizationConfig())",
    "truncated_poisson": (
        "dp.truncated_poisson_gaussian_pld(1.0, 0.05, 40, 1000, "
        "dp.DiscretizationConfig(1e-6, max_grid_size=10**8))"
    ),
    # Monte Carlo sampling of 2 x 2.9 million losses over 300 bins.
    "bnb_mc": (
        "dp.bnb_mc_pld([float(i == j) for i in range(300) for j in range(300)], 300, 1.0, "
        "dp.DiscretizationConfig())"
    ),
    # A long b-min-sep chain: each shard of 1024 samples alone takes seconds.
    "b_min_sep_mc": (
        "dp.bandmf_b_min_sep_warm_mc_pld([1.0, 0.624], 50000, 0.0458, 4.32, "
        "dp.DiscretizationConfig(1e-3, mc_resolution=1e-3))"
    ),
    # About 31 geometric convolutions of 32 770 points.
    "random_allocation": "dp.random_allocation_gaussian_pld(1.0, 1000, 1, dp.DiscretizationConfig())",
}

CHILD = """
import signal, sys
import kesto_accounting as dp
# A shell that starts the suite in the background hands its children SIGINT
# ignored, and Python then installs no handler of its own: install it here.
signal.signal(signal.SIGINT, signal.default_int_handler)
print("ready", flush=True)
try:
    {call}
except KeyboardInterrupt:
    print("interrupted", flush=True)
    # Nothing is left behind: the next call works and gives the usual answer.
    pld = dp.gaussian_pld(1.0, dp.DiscretizationConfig(1e-2))
    print(pld.epsilon_at(1e-5) == {expected!r}, flush=True)
    sys.exit(0)
print("finished", flush=True)
sys.exit(1)
"""

EXPECTED_EPSILON = dp.gaussian_pld(1.0, dp.DiscretizationConfig(1e-2)).epsilon_at(1e-5)


def start_child(call, **kwargs):
    code = CHILD.format(call=call, expected=EXPECTED_EPSILON)
    return subprocess.Popen([sys.executable, "-c", code], env=os.environ, **kwargs)


@pytest.mark.parametrize("name", sorted(LONG_CALLS))
def test_sigint_stops_a_long_call_with_keyboard_interrupt(name):
    child = start_child(LONG_CALLS[name], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "ready\n"
        time.sleep(1.0)  # well inside the call
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=20)
    finally:
        child.kill()
    assert out.split() == ["interrupted", "True"]
    assert child.returncode == 0


def test_a_result_computed_while_a_handler_raised_is_dropped():
    # A handler that raises its own exception ends the call with that exception,
    # never with a result.
    code = """
import signal, sys
import kesto_accounting as dp

class Stop(Exception):
    pass

def handler(signum, frame):
    raise Stop()

signal.signal(signal.SIGALRM, handler)
signal.setitimer(signal.ITIMER_REAL, 0.5)
try:
    dp.parallel_poisson_gaussian_pld(1.0, 0.3385, 11, dp.DiscretizationConfig())
except Stop:
    sys.exit(0)
sys.exit(1)
"""
    result = subprocess.run([sys.executable, "-c", code], env=os.environ, timeout=60)
    assert result.returncode == 0


def test_handlers_that_do_not_raise_leave_results_unchanged():
    # A handler that only counts runs many times during the call; the result is the same bits.
    code = """
import signal, struct, sys
import kesto_accounting as dp

config = dp.DiscretizationConfig(2e-3)
quiet = dp.parallel_poisson_gaussian_pld(1.0, 0.3385, 11, config).__reduce__()[1][0]
ticks = []
signal.signal(signal.SIGALRM, lambda signum, frame: ticks.append(1))
signal.setitimer(signal.ITIMER_REAL, 0.01, 0.01)
busy = dp.parallel_poisson_gaussian_pld(1.0, 0.3385, 11, config).__reduce__()[1][0]
signal.setitimer(signal.ITIMER_REAL, 0)
print(len(ticks) > 0, busy == quiet)
"""
    result = subprocess.run([sys.executable, "-c", code], env=os.environ, timeout=120, capture_output=True, text=True)
    assert result.stdout.split() == ["True", "True"], result.stderr


def read_until(fd, marker, timeout):
    seen = b""
    deadline = time.monotonic() + timeout
    while marker not in seen and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:  # the child closed the terminal
                break
            if not chunk:
                break
            seen += chunk
    return seen


def test_progress_is_shown_on_a_terminal_after_a_while():
    controller, terminal = pty.openpty()
    child = start_child(LONG_CALLS["parallel_poisson"], stdout=subprocess.PIPE, stderr=terminal, text=True)
    os.close(terminal)
    try:
        assert child.stdout.readline() == "ready\n"
        shown = read_until(controller, b"%", timeout=30)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=20)
        shown += read_until(controller, b"\x1b[K", timeout=2)
    finally:
        child.kill()
        os.close(controller)
    assert b"kesto_accounting [" in shown
    assert out.split() == ["interrupted", "True"]


def test_no_progress_when_standard_error_is_not_a_terminal():
    child = start_child(LONG_CALLS["parallel_poisson"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "ready\n"
        time.sleep(3.0)  # past the delay after which a terminal shows progress
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=20)
    finally:
        child.kill()
    assert out.split() == ["interrupted", "True"]
    assert err == ""
