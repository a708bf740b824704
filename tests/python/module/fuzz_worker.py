"""The worker process of the fuzz suite (test_fuzz.py): runs one call per
request read from standard input and writes its outcome to standard output,
both pickled. Requests are plain data describing the call (see `decode`), so
the worker never unpickles anything but lists, tuples, numbers and strings.

The worker runs under a memory cap (RLIMIT_AS) and stops each call after a few
seconds with a SIGALRM handler that raises, which the library honours like
Ctrl-C, and reports how long past the alarm the call took to stop; a call that
ignores it is killed by the parent's own timeout."""

import math
import os
import pickle
import resource
import signal
import sys
import time

import kesto_accounting as dp

ALLOWED = (TypeError, OverflowError, ValueError, RuntimeError, MemoryError)


class Deadline(Exception):
    """Raised by the alarm: the call ran longer than the fuzz suite waits."""


def on_alarm(signum, frame):
    raise Deadline()


# ---------------------------------------------------------------- hostile objects


class FloatRaises:
    def __float__(self):
        raise ValueError("float conversion refused")

    def __index__(self):
        raise ValueError("index conversion refused")


class FloatReturnsText:
    def __float__(self):
        return "not a float"

    def __index__(self):
        return "not an int"


class HugeIndex:
    def __index__(self):
        return 2**100


class LyingSequence:
    """Claims more items than it has, and fails on some."""

    def __len__(self):
        return 10**9

    def __getitem__(self, i):
        if i == 3:
            raise IndexError(i)
        return float(i)


def clearing_list():
    items = []

    class Clearer:
        def __float__(self):
            items.clear()
            return 1.0

    items += [Clearer()] + [2.0] * 50
    return items


HOSTILE = {
    "float_raises": FloatRaises,
    "float_returns_text": FloatReturnsText,
    "huge_index": HugeIndex,
    "lying_sequence": LyingSequence,
    "clearing_list": clearing_list,
    "object": object,
}


# ---------------------------------------------------------------- values

COARSE = dp.DiscretizationConfig(discretization=0.05)
PLDS = {}


def plds():
    if not PLDS:
        gaussian = dp.gaussian_pld(1.0, COARSE)
        PLDS.update(
            gaussian=gaussian,
            poisson=dp.poisson_pld(gaussian, 0.2),
            eps_delta=dp.eps_delta_pld(1.0, 1e-3, COARSE),
            identity=dp.identity_pld(COARSE),
            non_private=dp.non_private_pld(COARSE),
            truncated=dp.truncated_poisson_gaussian_pld(1.0, 0.1, 12, 100, COARSE),
            composed=gaussian.self_compose(20),
            fine_step=dp.gaussian_pld(2.0, dp.DiscretizationConfig(0.025)),
        )
    return PLDS


def decode(encoded):
    kind = encoded[0]
    if kind in ("float", "int", "bool", "str", "bytes"):
        return encoded[1]
    if kind == "none":
        return None
    if kind == "list":
        return [decode(item) for item in encoded[1]]
    if kind == "tuple":
        return tuple(decode(item) for item in encoded[1])
    if kind == "long_list":
        value, length = encoded[1]
        return [value] * length
    if kind == "bytearray":
        return bytearray(encoded[1])
    if kind == "config":
        return dp.DiscretizationConfig(**{name: decode(value) for name, value in encoded[1].items()})
    if kind == "pld":
        return plds()[encoded[1]]
    if kind == "hostile":
        return HOSTILE[encoded[1]]()
    raise AssertionError(f"unknown encoded value {encoded!r}")


# ---------------------------------------------------------------- calls


def target_callable(target):
    family, name = target.split(".", 1)
    if family == "dp":
        return getattr(dp, name)
    if family == "config":
        if name == "new":
            return dp.DiscretizationConfig
        return lambda config: getattr(config, name)
    if family == "pld":
        if name in ("infinity_mass", "mc_failure_probability", "mc_confidence", "mc_resolution"):
            return lambda pld: getattr(pld, name)
        if name == "repr":
            return repr
        if name == "str":
            return str
        if name == "pickle":
            return lambda pld: pickle.loads(pickle.dumps(pld))
        return lambda pld, *args, **kwargs: getattr(pld, name)(*args, **kwargs)
    if family == "op":
        operators = {
            "mul": lambda a, b: a * b,
            "rmul": lambda a, b: a * b,
            "or": lambda a, b: a | b,
            "eq": lambda a, b: a == b,
        }
        return operators[name]
    raise AssertionError(target)


def in_unit(value):
    return 0.0 <= value <= 1.0


def pld_violations(pld):
    """Results out of range for the queries every Pld answers."""
    found = []
    for delta in (0.0, 1e-10, 1e-5, 0.5, 1.0):
        epsilon = pld.epsilon_at(delta)
        if not epsilon >= 0.0:
            found.append(f"epsilon_at({delta}) = {epsilon}")
    for epsilon in (0.0, 0.5, 1.0, 10.0, 1e6):
        delta = pld.delta_at(epsilon)
        if not in_unit(delta):
            found.append(f"delta_at({epsilon}) = {delta}")
    for alpha in (0.0, 0.1, 0.5, 1.0):
        beta = pld.beta_at(alpha)
        if not in_unit(beta):
            found.append(f"beta_at({alpha}) = {beta}")
    if not in_unit(pld.infinity_mass):
        found.append(f"infinity_mass = {pld.infinity_mass}")
    if not in_unit(pld.advantage()):
        found.append(f"advantage() = {pld.advantage()}")
    risk = pld.risk_at(0.5)
    if not 0.0 <= risk <= 0.5:
        found.append(f"risk_at(0.5) = {risk}")
    if not in_unit(pld.mc_failure_probability):
        found.append(f"mc_failure_probability = {pld.mc_failure_probability}")
    if pickle.loads(pickle.dumps(pld)).__reduce__() != pld.__reduce__():
        found.append("pickle round trip differs")
    repr(pld), str(pld)
    return found


def result_violations(target, args, result):
    if isinstance(result, dp.Pld):
        return pld_violations(result)
    if isinstance(result, dp.DiscretizationConfig):
        repr(result), hash(result)
        return []
    name = target.split(".", 1)[1]
    value_range = {"epsilon_at": (0.0, math.inf), "delta_at": (0.0, 1.0), "beta_at": (0.0, 1.0),
                   "advantage": (0.0, 1.0), "risk_at": (0.0, 0.5), "infinity_mass": (0.0, 1.0)}
    if target.startswith("pld.") and name in value_range:
        low, high = value_range[name]
        if not low <= result <= high:
            return [f"{name} = {result}"]
    return []


def run(request, seconds):
    target, encoded_args, encoded_kwargs = request
    alarm_at = time.monotonic() + seconds
    try:
        signal.setitimer(signal.ITIMER_REAL, seconds)
        try:
            function = target_callable(target)
            args = [decode(encoded) for encoded in encoded_args]
            kwargs = {name: decode(encoded) for name, encoded in encoded_kwargs.items()}
            result = function(*args, **kwargs)
            violations = result_violations(target, args, result)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
    except Deadline:
        # How long past the alarm the call took to stop.
        return ("timeout", max(0.0, time.monotonic() - alarm_at))
    except ALLOWED as error:
        if not str(error):
            return ("bad_error", type(error).__name__, "empty message")
        return ("error", type(error).__name__)
    except BaseException as error:  # the panic class, SystemError, anything unexpected
        return ("bad_error", f"{type(error).__module__}.{type(error).__name__}", str(error))
    return ("ok", violations)


def main():
    memory = int(os.environ.get("KESTO_FUZZ_MEMORY", str(3 << 30)))
    if memory > 0:
        resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
    seconds = float(os.environ.get("KESTO_FUZZ_CALL_SECONDS", "2"))
    signal.signal(signal.SIGALRM, on_alarm)
    plds()
    requests = sys.stdin.buffer
    replies = sys.stdout.buffer
    pickle.dump(("ready",), replies)
    replies.flush()
    while True:
        try:
            request = pickle.load(requests)
        except EOFError:
            return
        pickle.dump(run(request, seconds), replies)
        replies.flush()


if __name__ == "__main__":
    main()
