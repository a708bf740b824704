"""Property-based fuzzing of every public function, method, property and
operator, in a worker process with a memory cap and a per-call time limit
(fuzz_worker.py). For every generated call: the process survives, a failure is
one of TypeError, OverflowError, ValueError, RuntimeError or MemoryError with a
message, and every result is in range (epsilon >= 0; delta, beta, advantage and
masses in [0, 1]).

The signatures come from the type stub, so a function added to the module and
its stub is fuzzed without changes here. The arguments reach the long paths:
lists of up to a million floats, counts up to 2^64, grids down to the
smallest doubles. Every call is interrupted after KESTO_FUZZ_CALL_SECONDS
(2 s) as Ctrl-C would; one that does not answer within KESTO_FUZZ_RUNAWAY_SECONDS
(30 s) has run away.

By default (CI) each target runs a small fixed set of examples. A long run:

    KESTO_FUZZ_SEED=1 KESTO_FUZZ_EXAMPLES=400 KESTO_FUZZ_LOG=/tmp/fuzz.jsonl \
        nice python3 -m pytest -q tests/python/module/test_fuzz.py

draws fresh examples from the seed (no shrinking, so a run keeps its pace) and
writes one JSON line per target to the log: its outcome counts, the slowest
answer to the interruption, every call that took over a second to answer it,
and every crash, panic or runaway."""

import ast
import collections
import inspect
import json
import os
import pathlib
import pickle
import select
import subprocess
import sys

import pytest
from hypothesis import HealthCheck, Phase, given, seed, settings
from hypothesis import strategies as st

import kesto_accounting as dp

pytestmark = pytest.mark.fuzz

HERE = pathlib.Path(__file__).parent
STUB = HERE.parents[2] / "python" / "kesto_accounting.pyi"
EXAMPLES = int(os.environ.get("KESTO_FUZZ_EXAMPLES", "12"))
SEED = os.environ.get("KESTO_FUZZ_SEED")
LOG = os.environ.get("KESTO_FUZZ_LOG")
# A call the worker's alarm could not stop within this many seconds has run away.
RUNAWAY_SECONDS = float(os.environ.get("KESTO_FUZZ_RUNAWAY_SECONDS", "30"))

# ---------------------------------------------------------------- the worker


class Worker:
    """One worker process, restarted after it dies (the death is reported once)."""

    def __init__(self):
        self.process = None

    def start(self):
        self.process = subprocess.Popen(
            [sys.executable, str(HERE / "fuzz_worker.py")],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            env=os.environ,
        )
        assert self.read(RUNAWAY_SECONDS * 4) == ("ready",)

    def read(self, timeout):
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        if not ready:
            return None
        try:
            return pickle.load(self.process.stdout)
        except EOFError:
            return ("died", self.process.wait())

    def call(self, request):
        if self.process is None:
            self.start()
        try:
            pickle.dump(request, self.process.stdin)
            self.process.stdin.flush()
        except BrokenPipeError:
            outcome = ("died", self.process.wait())
        else:
            outcome = self.read(RUNAWAY_SECONDS)
        if outcome is None:
            self.stop()
            return ("runaway",)
        if outcome[0] == "died":
            self.stop()
        return outcome

    def stop(self):
        if self.process is not None:
            self.process.kill()
            self.process.wait()
            for pipe in (self.process.stdin, self.process.stdout):
                try:
                    pipe.close()
                except BrokenPipeError:  # unflushed input to a dead worker
                    pass
            self.process = None


@pytest.fixture(scope="module")
def worker():
    w = Worker()
    yield w
    w.stop()


class Tally:
    """Per target: outcome counts, the slowest answer to the interruption, the calls
    that took over a second to answer it, and the failures."""

    def __init__(self):
        self.counts = collections.Counter()
        self.slowest_stop = 0.0
        self.slow_stops = []
        self.failures = []

    def add(self, request, outcome):
        self.counts[outcome[0]] += 1
        if outcome[0] == "timeout":
            self.slowest_stop = max(self.slowest_stop, outcome[1])
            if outcome[1] > 1.0:
                self.slow_stops.append(repr((request, round(outcome[1], 3)))[:2000])
        elif outcome[0] not in ("ok", "error"):
            self.failures.append(repr((request, outcome))[:2000])

    def write(self, target):
        if LOG:
            with open(LOG, "a") as log:
                entry = {"target": target, "counts": dict(self.counts), "slowest_stop_s": round(self.slowest_stop, 3),
                         "slow_stops": self.slow_stops, "failures": self.failures}
                log.write(json.dumps(entry) + "\n")


def check(worker, target, args, kwargs=None, tally=None):
    request = (target, args, kwargs or {})
    outcome = worker.call(request)
    kind = outcome[0]
    if tally is not None:
        tally.add(request, outcome)
    assert kind in ("ok", "error", "timeout"), f"{target}{args}{kwargs or ''}: {outcome}"
    if kind == "ok":
        assert outcome[1] == [], f"{target}{args}: results out of range: {outcome[1]}"


# ---------------------------------------------------------------- values

SPECIAL_FLOATS = [0.0, -0.0, 5e-324, 1e-300, 1e-15, 1e-5, 0.1, 0.5, 1.0 - 2**-53, 1.0, 2.0, 50.0, 1e300,
                  float("inf"), float("-inf"), float("nan"), -1.0, -1e-300]
SPECIAL_INTS = [0, 1, 2, 3, 7, 100, 10**4, 10**6, 2**31 - 1, 2**31, 2**32 - 1, 2**32, 2**47 - 1, 2**63 - 1, 2**63,
                2**64 - 1, 2**64, -1, -(2**63), 2**100]


def tagged(kind, strategy):
    return strategy.map(lambda value: (kind, value))


floats = tagged("float", st.one_of(st.sampled_from(SPECIAL_FLOATS), st.floats(), st.floats(-10, 10)))
small_floats = tagged("float", st.one_of(st.floats(-3, 3), st.sampled_from(SPECIAL_FLOATS)))
ints = tagged("int", st.one_of(st.integers(-3, 40), st.sampled_from(SPECIAL_INTS), st.integers()))
wrong_types = st.one_of(
    tagged("str", st.sampled_from(["", "1.5", "x"])),
    tagged("bytes", st.sampled_from([b"", b"ab"])),
    tagged("bytearray", st.just(b"ab")),
    tagged("bool", st.booleans()),
    st.just(("none",)),
    tagged("hostile", st.sampled_from(["float_raises", "float_returns_text", "huge_index", "object"])),
    st.just(("pld", "gaussian")),
    tagged("list", st.lists(small_floats, max_size=3)),
)
# A long list is one value repeated (sent as the pair, built by the worker).
long_lists = tagged("long_list", st.tuples(st.sampled_from([0.0, 0.1, 1.0, -0.5]), st.sampled_from([1000, 10**5, 10**6])))
float_lists = st.one_of(
    tagged("list", st.lists(small_floats, max_size=24)),
    long_lists,
    tagged("list", st.lists(floats, max_size=6)),
    tagged("tuple", st.lists(small_floats, max_size=6)),
    tagged("list", st.lists(st.one_of(small_floats, wrong_types), max_size=4)),
    tagged("hostile", st.sampled_from(["lying_sequence", "clearing_list"])),
)
PLD_NAMES = ["gaussian", "poisson", "eps_delta", "identity", "non_private", "truncated", "composed", "fine_step"]
plds = tagged("pld", st.sampled_from(PLD_NAMES))

CONFIG_FIELDS = {
    # Mostly coarse grids, so that a call takes milliseconds; the extremes come now and then.
    "discretization": tagged(
        "float", st.one_of(st.sampled_from([0.01, 0.05, 0.2, 1.0]), st.sampled_from(SPECIAL_FLOATS + [1e-4, 1e-6, 1e-9]))
    ),
    "log_mass_truncation_bound": tagged("float", st.one_of(st.sampled_from([-10.0, -50.0]), st.sampled_from(SPECIAL_FLOATS))),
    "max_grid_size": tagged("int", st.one_of(st.sampled_from([1, 2, 50, 1000, 20000]), st.sampled_from(SPECIAL_INTS))),
    "tail_mass_truncation": floats,
    "seed": ints,
    "max_conv_grid": tagged("int", st.one_of(st.sampled_from([1, 2, 64, 1024]), st.sampled_from(SPECIAL_INTS))),
    "mc_resolution": tagged("float", st.one_of(st.sampled_from([0.3, 0.05, 1e-3, 1e-6]), st.floats())),
    "mc_failure_probability": tagged("float", st.one_of(st.sampled_from([0.3, 0.01, 1e-9]), st.floats())),
}
# One strategy per constructor parameter: a field added to the class must be fuzzed too.
assert set(CONFIG_FIELDS) == set(inspect.signature(dp.DiscretizationConfig).parameters), "fuzz every config field"
# A config always gets a coarse grid unless the extreme is drawn explicitly.
configs = st.fixed_dictionaries(
    {"discretization": CONFIG_FIELDS["discretization"], "max_grid_size": CONFIG_FIELDS["max_grid_size"]},
    optional={name: strategy for name, strategy in CONFIG_FIELDS.items() if name not in ("discretization", "max_grid_size")},
).map(lambda fields: ("config", fields))

BY_ANNOTATION = {
    "float": floats,
    "int": ints,
    "int | None": st.one_of(st.just(("none",)), ints),
    "bool": tagged("bool", st.booleans()),
    "list[float]": float_lists,
    "Pld": plds,
    "DiscretizationConfig": configs,
    "object": st.one_of(configs, floats, plds),
}


def argument(annotation):
    # One argument in ten is of a wrong type.
    return st.one_of(*([BY_ANNOTATION[annotation]] * 9), wrong_types)


# ---------------------------------------------------------------- targets from the stub


def stub_targets():
    """(target, [(parameter, annotation, has_default)]) for every callable of the stub the module has."""
    tree = ast.parse(STUB.read_text())
    targets = []

    def parameters(function, skip):
        args = function.args.posonlyargs + function.args.args
        first_default = len(args) - len(function.args.defaults)
        return [
            (a.arg, ast.unparse(a.annotation), i >= first_default) for i, a in enumerate(args) if i >= skip
        ]

    for node in tree.body:
        if isinstance(node, ast.FunctionDef) and hasattr(dp, node.name):
            targets.append((f"dp.{node.name}", parameters(node, 0)))
        if isinstance(node, ast.ClassDef):
            receiver = {"Pld": ("pld", "Pld"), "DiscretizationConfig": ("config", "DiscretizationConfig")}[node.name]
            family, annotation = receiver
            for member in node.body:
                if not isinstance(member, ast.FunctionDef):
                    continue
                if member.name == "__new__":
                    targets.append(("config.new", parameters(member, 1)))
                elif member.name == "__mul__":
                    targets.append(("op.mul", [("self", "Pld", False), ("count", "int", False)]))
                elif member.name == "__rmul__":
                    targets.append(("op.rmul", [("count", "int", False), ("self", "Pld", False)]))
                elif member.name == "__or__":
                    targets.append(("op.or", [("self", "Pld", False), ("other", "Pld", False)]))
                elif member.name == "__eq__":
                    targets.append(("op.eq", [("self", annotation, False), ("other", "object", False)]))
                elif not member.name.startswith("__"):
                    targets.append((f"{family}.{member.name}", [("self", annotation, False)] + parameters(member, 1)))
    targets += [(f"pld.{name}", [("self", "Pld", False)]) for name in ("repr", "str", "pickle")]
    return sorted(dict(targets).items())


TARGETS = stub_targets()


def calls(parameters, positional_only):
    """Positional arguments, or keywords for some, dropping optional ones now and then."""

    @st.composite
    def build(draw):
        args, kwargs = [], {}
        for name, annotation, has_default in parameters:
            if has_default and draw(st.booleans()):
                continue
            # The receiver is always an instance: Python itself handles any other.
            value = draw(BY_ANNOTATION[annotation] if name == "self" else argument(annotation))
            if name != "self" and not positional_only and (kwargs or draw(st.integers(0, 4)) == 0):
                kwargs[name] = value
            else:
                args.append(value)
        return args, kwargs

    return build()


def test_every_public_callable_is_fuzzed():
    names = {target for target, _ in TARGETS}
    public = {f"dp.{name}" for name in dir(dp) if not name.startswith("_") and callable(getattr(dp, name))}
    assert public - {"dp.Pld", "dp.DiscretizationConfig"} <= names
    assert {"config.new", "pld.epsilon_at", "pld.self_compose", "op.mul", "op.rmul", "op.or"} <= names


@pytest.mark.parametrize("target, parameters", TARGETS, ids=[t for t, _ in TARGETS])
def test_fuzz(worker, target, parameters):
    # Fixed examples by default; fresh ones from a seed, unshrunk, for a long run.
    @settings(
        max_examples=EXAMPLES,
        derandomize=SEED is None,
        deadline=None,
        database=None,
        suppress_health_check=list(HealthCheck),
        **({} if SEED is None else {"phases": [Phase.generate]}),
    )
    @given(calls(parameters, positional_only=target.startswith("op.")))
    def run(call):
        args, kwargs = call
        check(worker, target, args, kwargs, tally)

    tally = Tally()
    if SEED is not None:
        run = seed(int(SEED))(run)
    try:
        run()
    finally:
        tally.write(target)


def test_worker_reports_crashes_and_restarts(worker):
    # The suite's own machinery: a dead worker is a failure, and the next call gets a fresh one.
    assert worker.call(("dp.gaussian_pld", [("float", 1.0), ("config", {"discretization": ("float", 0.05)})], {}))[0] == "ok"
    worker.process.kill()
    worker.process.wait()
    assert worker.call(("dp.identity_pld", [("config", {})], {}))[0] == "died"
    assert worker.call(("dp.identity_pld", [("config", {})], {}))[0] == "ok"
