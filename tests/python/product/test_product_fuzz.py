"""Property-based fuzzing of the kesto package, beside the module's suite
(tests/python/module/test_fuzz.py, whose worker, harness and value strategies
this suite imports): kesto._native from its stub, the accountant with
dp-accounting events, the Opacus adapter, the command line, and
kesto.distributed with executors that cancel, fail, shorten, repeat or damage
their tasks' answers.

For every generated call the worker survives; a failure is one of the allowed
errors with a message; a PLD answers in range; an accountant's refused event
leaves its epsilon as it was; the command line exits 0, 1 or 2 with one short
line on failure, never prints NaN, names the option it refuses and never
reports an exception of ours; a faulty executor either fails the call or
leaves the answer bit-identical to the local call.

The same environment variables as the module's suite: by default (CI) four
fixed examples per target, a minute or two; a long run:

    KESTO_FUZZ_SEED=1 KESTO_FUZZ_EXAMPLES=400 KESTO_FUZZ_LOG=/tmp/product-fuzz.jsonl \\
        nice python3 -m pytest -q tests/python/product/test_product_fuzz.py
"""

import ast
import importlib.util
import os
import pathlib
import subprocess
import sys

import pytest
from hypothesis import HealthCheck, Phase, given, seed, settings
from hypothesis import strategies as st

pytestmark = pytest.mark.fuzz

HERE = pathlib.Path(__file__).parent
EXAMPLES = int(os.environ.get("KESTO_FUZZ_EXAMPLES", "4"))
_spec = importlib.util.spec_from_file_location("module_fuzz", HERE.parent / "module" / "test_fuzz.py")
module_fuzz = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(module_fuzz)
NATIVE_STUB = HERE.parents[2] / "python" / "kesto" / "_native.pyi"
tagged, floats, small_floats, ints, configs = (
    module_fuzz.tagged,
    module_fuzz.floats,
    module_fuzz.small_floats,
    module_fuzz.ints,
    module_fuzz.configs,
)


class Worker(module_fuzz.Worker):
    """The module suite's worker, running the product's targets."""

    def start(self):
        self.process = subprocess.Popen(
            [sys.executable, str(HERE / "product_fuzz_worker.py")], stdin=subprocess.PIPE, stdout=subprocess.PIPE
        )
        assert self.read(module_fuzz.RUNAWAY_SECONDS * 4) == ("ready",)


@pytest.fixture(scope="module")
def worker():
    w = Worker()
    yield w
    w.stop()


# ---------------------------------------------------------------- values

rates = tagged("float", st.one_of(st.sampled_from([0.0, 1e-300, 0.01, 0.5, 1.0, 1.5, -0.1]), st.floats(0, 1), st.floats()))
states = tagged("state", st.sampled_from(module_fuzz.PLD_NAMES))
wrong_types = module_fuzz.wrong_types
BY_ANNOTATION = {
    **module_fuzz.BY_ANNOTATION,
    "kesto_accounting.DiscretizationConfig": configs,
    "kesto_accounting.Pld": module_fuzz.plds,
    "bytes": st.one_of(states, tagged("bytes", st.binary(max_size=64))),
    "list[bytes]": tagged("list", st.lists(states, max_size=4)),
    "list[kesto_accounting.Pld]": tagged("list", st.lists(module_fuzz.plds, max_size=4)),
    "Buffer": st.one_of(
        tagged("bytearray", st.binary(max_size=64)), tagged("bytes", st.sampled_from([b"", b"\0" * 8000]))
    ),
}


def leaf_events():
    noise = st.one_of(small_floats, floats)
    return st.one_of(
        st.tuples(st.just("gaussian"), noise),
        st.tuples(st.just("laplace"), noise),
        st.tuples(st.just("discrete_laplace"), noise, st.one_of(ints, tagged("int", st.integers(0, 3)))),
        st.tuples(st.just("rr"), rates, tagged("int", st.integers(-1, 5))),
        st.tuples(
            st.just("mixture"),
            noise,
            tagged("list", st.lists(small_floats, max_size=3)),
            tagged("list", st.lists(rates, max_size=3)),
        ),
        st.tuples(st.just("truncated"), tagged("int", st.integers(-1, 10**4)), rates, tagged("int", st.integers(-1, 200)), noise),
        st.tuples(st.just("epsilon_delta"), noise, rates),
        st.just(("noop",)),
        st.just(("non_private",)),
    )


events = st.recursive(
    leaf_events(),
    lambda inner: st.one_of(
        st.tuples(st.just("poisson"), rates, inner),
        st.tuples(st.just("self"), inner, tagged("int", st.integers(-1, 2000))),
        st.builds(lambda parts: ("composed", *parts), st.lists(inner, min_size=1, max_size=3)),
    ),
    max_leaves=4,
).map(lambda described: ("event", described))
counts = st.one_of(st.integers(0, 100), st.sampled_from([2**32 - 1, 2**32, 2**62]))
deltas = st.one_of(st.sampled_from([1e-5, 1e-10, 0.5]), st.floats(0, 1))

# Texts the command line meets: numbers written every way, and what is not a number.
NUMBER_TEXTS = ["1", "0", "-0", "0.01", "1e-5", "1e308", "1e-320", "5e-324", "-1", "nan", "inf", "1.5", "100",
                "9223372036854775808", "18446744073709551616", "1" * 500, "\u0661\u0660", "\uff11", "", " 1", "0x10",
                "1_000", "2.5e3", "4294967296"]
cli_values = st.one_of(st.sampled_from(NUMBER_TEXTS), st.integers(-5, 10**6).map(str), st.floats().map(repr))
CLI_OPTIONS = ["--sigma", "--steps", "--rate", "--delta", "--epsilon", "--discretization", "--tail-mass",
               "--batch-size", "--dataset-size", "--epochs", "--t", "--k", "--microbatches", "--batch-size-max",
               "--points", "--target-epsilon", "--tolerance", "--max-sigma", "--max-steps"]


@st.composite
def cli_argvs(draw):
    command = draw(st.sampled_from(["epsilon", "delta", "calibrate", "curve"]))
    # A coarse grid and a short run by default, so most calls answer within the alarm.
    chosen = {"--sigma": "1.1", "--steps": "10", "--discretization": "0.01"}
    for option in draw(st.lists(st.sampled_from(CLI_OPTIONS), max_size=4)):
        chosen[option] = draw(cli_values)
    argv = [command]
    sampling = draw(st.sampled_from([None, "gaussian", "poisson", "truncated-poisson", "parallel-poisson",
                                     "random-allocation"]))
    if sampling is not None:
        argv += ["--sampling", sampling]
    for option, value in chosen.items():
        argv.append(f"{option}={value}")
    return [("list", [("str", text) for text in argv])], {}


def native_targets():
    """(target, parameters) for every function of kesto._native's stub."""
    targets = []
    for node in ast.parse(NATIVE_STUB.read_text()).body:
        if isinstance(node, ast.FunctionDef):
            parameters = [(a.arg, ast.unparse(a.annotation)) for a in node.args.args]
            targets.append((f"native.{node.name}", parameters))
    return targets


def native_calls(parameters):
    @st.composite
    def build(draw):
        return [draw(st.one_of(*[BY_ANNOTATION[annotation]] * 9, wrong_types)) for _, annotation in parameters], {}

    return build()


def keywords(**strategies):
    return st.fixed_dictionaries({}, optional=strategies).map(lambda kwargs: ([], kwargs))


CALLS = {
    **{target: native_calls(parameters) for target, parameters in native_targets()},
    "accountant": st.tuples(
        st.lists(st.tuples(events, counts), min_size=1, max_size=3).map(lambda pairs: ("list", [
            ("tuple", [described, ("int", count)]) for described, count in pairs
        ])),
        tagged("float", deltas),
    ).map(lambda args: (list(args), {})),
    "opacus.get_noise_multiplier": st.tuples(
        tagged("float", st.one_of(st.sampled_from([1.0, 3.0, 1e6, 1e-9, 0.0, -1.0]), st.floats())),
        tagged("float", deltas),
        rates,
        tagged("int", st.one_of(st.integers(1, 200), st.sampled_from([0, 10**9, 2**40, 2**63]))),
        tagged("float", st.sampled_from([0.01, 0.5, 1e-300, 0.0, 2.0])),
    ).map(
        lambda a: ([], {"target_epsilon": a[0], "target_delta": a[1], "sample_rate": a[2], "steps": a[3],
                        "tolerance": a[4], "config": ("config", {"discretization": ("float", 0.02)})})
    ),
    "opacus.accountant": st.tuples(
        tagged("list", st.lists(
            tagged("tuple", st.tuples(st.one_of(small_floats, floats), rates, tagged("int", st.integers(-1, 10**4)) | ints)),
            max_size=3,
        )),
        tagged("float", deltas),
    ).map(lambda args: (list(args), {})),
    "cli": cli_argvs(),
    "distributed.bnb_mc_pld": st.tuples(
        tagged("str", st.sampled_from(["none", "short", "nan", "repeated", "bare", "empty", "cancelled", "raising"])),
        tagged("int", st.integers(1, 3)),
    ).map(lambda args: (list(args), {})),
    "distributed.sweep": st.tuples(
        tagged("str", st.sampled_from(["none", "repeated", "empty", "cancelled", "raising"])),
        tagged("list", st.lists(tagged("int", st.integers(-3, 3)), max_size=4)),
    ).map(lambda args: (list(args), {})),
}


@pytest.mark.parametrize("target", sorted(CALLS))
def test_product_fuzz(worker, target):
    @settings(
        max_examples=EXAMPLES,
        derandomize=module_fuzz.SEED is None,
        deadline=None,
        database=None,
        suppress_health_check=list(HealthCheck),
        **({} if module_fuzz.SEED is None else {"phases": [Phase.generate]}),
    )
    @given(CALLS[target])
    def run(call):
        args, kwargs = call
        module_fuzz.check(worker, target, args, kwargs, tally)

    tally = module_fuzz.Tally()
    if module_fuzz.SEED is not None:
        run = seed(int(module_fuzz.SEED))(run)
    try:
        run()
    finally:
        tally.write(target)
