"""The worker process of the product fuzz suite (test_product_fuzz.py).

It is the module suite's worker (tests/python/module/fuzz_worker.py: the memory
cap, the alarm, the request loop), with the product's targets: kesto._native,
the accountant with dp-accounting events, the Opacus adapter, the command line,
and kesto.distributed with faulty executors. Requests stay plain data; events
and executors are built here from their descriptions."""

import concurrent.futures
import contextlib
import io
import math
import pathlib
import pickle
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "module"))
import fuzz_worker  # noqa: E402

import dp_accounting  # noqa: E402
import kesto_accounting as dp  # noqa: E402
from dp_accounting import dp_event  # noqa: E402

import kesto  # noqa: E402
import kesto.opacus  # noqa: E402
from kesto import _native, distributed  # noqa: E402
from kesto.accountant import EpsilonDeltaDpEvent  # noqa: E402
from kesto.cli import main as cli_main  # noqa: E402

# The accountant refuses an event with dp-accounting's own error; a cancelled task is the executor's.
fuzz_worker.ALLOWED = fuzz_worker.ALLOWED + (dp_accounting.UnsupportedEventError, concurrent.futures.CancelledError)
GRAM = [1.0, 0.5, 0.5, 1.0]
MC_CONFIG = dp.DiscretizationConfig(mc_resolution=0.05, mc_failure_probability=0.1)

# ---------------------------------------------------------------- values


def decode(encoded):
    kind = encoded[0]
    if kind == "event":
        return event(encoded[1])
    if kind == "state":
        _, (state,) = fuzz_worker.plds()[encoded[1]].__reduce__()
        return state
    return original_decode(encoded)


original_decode = fuzz_worker.decode


def event(described):
    """A dp-accounting event from its description: its name, then its arguments (numbers encoded, events described)."""
    return BUILDERS[described[0]](*[event(a) if a[0] in BUILDERS else decode(a) for a in described[1:]])


BUILDERS = {
    "gaussian": dp_event.GaussianDpEvent,
    "laplace": dp_event.LaplaceDpEvent,
    "discrete_laplace": dp_event.DiscreteLaplaceDpEvent,
    "rr": dp_event.RandomizedResponseDpEvent,
    "mixture": dp_event.MixtureOfGaussiansDpEvent,
    "poisson": dp_event.PoissonSampledDpEvent,
    "truncated": dp_event.TruncatedSubsampledGaussianDpEvent,
    "epsilon_delta": EpsilonDeltaDpEvent,
    "self": dp_event.SelfComposedDpEvent,
    "composed": lambda *events: dp_event.ComposedDpEvent(list(events)),
    "noop": dp_event.NoOpDpEvent,
    "non_private": dp_event.NonPrivateDpEvent,
}


# ---------------------------------------------------------------- faulty executors


class Inline(concurrent.futures.Executor):
    """Runs each task at once and hands back its future, damaged as ``fault`` says."""

    def __init__(self, fault):
        self.fault = fault
        self.first = None

    def submit(self, function, *args, **kwargs):
        future = concurrent.futures.Future()
        if self.fault == "cancelled":
            future.cancel()
            return future
        if self.fault == "raising":
            future.set_exception(RuntimeError("the worker failed"))
            return future
        result = function(*args, **kwargs)
        self.first = result if self.first is None else self.first
        damaged = {
            "none": lambda r: r,
            "short": lambda r: (r[0], r[1][:8]) if isinstance(r, tuple) else r,
            "nan": lambda r: (r[0], b"\xff" * len(r[1])) if isinstance(r, tuple) else r,
            "repeated": lambda r: self.first,
            "bare": lambda r: r[1] if isinstance(r, tuple) else r,
            "empty": lambda r: None,
        }[self.fault]
        future.set_result(damaged(result))
        return future


def distributed_bnb(fault, shards_per_task):
    pld = distributed.bnb_mc_pld(
        GRAM, 2, 1.0, MC_CONFIG, executor=Inline(fault), shards_per_task=shards_per_task, progress=False
    )
    if pickle.dumps(pld) != pickle.dumps(dp.bnb_mc_pld(GRAM, 2, 1.0, MC_CONFIG)):
        raise AssertionError(f"an executor with fault {fault!r} changed the answer: {pld.epsilon_at(1e-2)}")
    return pld


def distributed_sweep(fault, values):
    results = distributed.sweep(abs, values, executor=Inline(fault), progress=False)
    if results != [abs(v) for v in values]:
        raise AssertionError(f"an executor with fault {fault!r} gave {results!r}")
    return results


# ---------------------------------------------------------------- the accountant, Opacus, the command line


def accountant(events_and_counts, delta):
    """Composes each event in turn; a refused one must leave the ledger as it was."""
    ledger = kesto.PLDAccountant()
    answered = None
    for described, count in events_and_counts:
        try:
            ledger.compose(described, count)
        except (dp_accounting.UnsupportedEventError, ValueError, TypeError):
            after = ledger.get_epsilon(delta)
            if answered is not None and after != answered:
                raise AssertionError(f"a refused event changed epsilon from {answered} to {after}") from None
            raise
        answered = ledger.get_epsilon(delta)
    return answered


def opacus_accountant(history, delta):
    accountant = kesto.opacus.KestoAccountant(config=dp.DiscretizationConfig(discretization=0.01))
    accountant.load_state_dict({"history": history})
    return accountant.get_epsilon(delta)


def cli(argv):
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            status = cli_main(argv)
        except SystemExit as stop:
            status = stop.code
    if "Deadline" in err.getvalue():
        raise fuzz_worker.Deadline()
    return ("cli", status, out.getvalue(), err.getvalue())


TARGETS = {
    "accountant": accountant,
    "opacus.get_noise_multiplier": lambda **kwargs: kesto.opacus.get_noise_multiplier(**kwargs),
    "opacus.accountant": opacus_accountant,
    "cli": cli,
    "distributed.bnb_mc_pld": distributed_bnb,
    "distributed.sweep": distributed_sweep,
}


def target_callable(target):
    family, name = target.split(".", 1) if target.startswith("native.") else (target, None)
    if family == "native":
        return getattr(_native, name)
    return TARGETS[target]


def cli_violations(status, out, err):
    found = []
    if status not in (0, 1, 2):
        found.append(f"exit status {status}")
    if status == 0 and "nan" in out.lower().replace("financ", ""):
        found.append(f"printed NaN: {out[:200]!r}")
    if status != 0:
        lines = err.strip().splitlines()
        if len(lines) != 1 or len(lines[0]) > 600:
            found.append(f"not one short line: {err[:300]!r}")
        elif re.search(r"failed: \w+(Error|Exception):", lines[0]):
            found.append(f"an exception of ours: {lines[0][:300]}")
        elif status == 2 and "--" not in lines[0] and "argument" not in lines[0] and "invalid choice" not in lines[0]:
            found.append(f"a refusal that names no option: {lines[0][:300]}")
    return found


def result_violations(target, args, result):
    if isinstance(result, tuple) and result and result[0] == "cli":
        return cli_violations(*result[1:])
    if isinstance(result, (bytes, bytearray)) and target.startswith("native.") and target.endswith("_pld"):
        return fuzz_worker.pld_violations(dp.Pld(bytes(result)))
    if isinstance(result, dp.Pld):
        return fuzz_worker.pld_violations(result)
    if isinstance(result, float) and (math.isnan(result) or result < 0):
        return [f"{target} = {result}"]
    return []


fuzz_worker.decode = decode
fuzz_worker.target_callable = target_callable
fuzz_worker.result_violations = result_violations

if __name__ == "__main__":
    fuzz_worker.main()
