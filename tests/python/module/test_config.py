import math
import struct
import subprocess
import sys

import pytest

import kesto_accounting as dp

DEFAULT_REPR = (
    "DiscretizationConfig(discretization=0.0001, log_mass_truncation_bound=-50, max_grid_size=10000000, "
    "tail_mass_truncation=0.000000000000001, max_conv_grid=32768, seed=42, mc_resolution=0.00001, "
    "mc_failure_probability=0.000001)"
)

FIELDS = [
    "discretization",
    "log_mass_truncation_bound",
    "max_grid_size",
    "max_conv_grid",
    "tail_mass_truncation",
    "seed",
    "mc_resolution",
    "mc_failure_probability",
    "resolved_num_mc_samples",
]


def test_defaults_repr_and_properties():
    config = dp.DiscretizationConfig()
    assert repr(config) == DEFAULT_REPR
    assert str(config) == DEFAULT_REPR
    assert [name for name in vars(dp.DiscretizationConfig) if not name.startswith("__")] == FIELDS
    assert (config.discretization, config.log_mass_truncation_bound, config.max_grid_size) == (1e-4, -50.0, 10000000)
    assert (config.max_conv_grid, config.tail_mass_truncation, config.seed) == (32768, 1e-15, 42)
    assert (config.mc_resolution, config.mc_failure_probability) == (1e-5, 1e-6)


def test_positional_and_keyword_construction_agree():
    positional = dp.DiscretizationConfig(1e-3, -20.0, 500, 0.0, 7, 64, 0.01, 0.02)
    keyword = dp.DiscretizationConfig(
        mc_failure_probability=0.02, seed=7, max_conv_grid=64, discretization=1e-3,
        log_mass_truncation_bound=-20, max_grid_size=500, tail_mass_truncation=0, mc_resolution=0.01,
    )
    assert positional == keyword
    assert hash(positional) == hash(keyword)
    assert (positional.seed, positional.max_conv_grid) == (7, 64)


@pytest.mark.parametrize(
    "kwargs, exc, message",
    [
        # max_conv_grid is checked first, even when everything else is wrong too.
        (dict(max_conv_grid=0, discretization=-1.0, mc_resolution=5.0), ValueError, "max_conv_grid must be > 0"),
        (dict(discretization=0.0), ValueError, "Invalid parameter: Discretization must be positive, got 0"),
        (dict(discretization=-0.5), ValueError, "Invalid parameter: Discretization must be positive, got -0.5"),
        (dict(discretization=math.nan), ValueError, "Invalid parameter: Discretization must be positive, got NaN"),
        (dict(discretization=-1.0, log_mass_truncation_bound=1.0), ValueError,
         "Invalid parameter: Discretization must be positive, got -1"),
        (dict(log_mass_truncation_bound=0.0), ValueError,
         "Invalid parameter: Log mass truncation bound must be negative, got 0"),
        (dict(log_mass_truncation_bound=-0.0), ValueError,
         "Invalid parameter: Log mass truncation bound must be negative, got -0"),
        (dict(max_grid_size=0), ValueError, "Invalid parameter: max_grid_size must be positive, got 0"),
        (dict(mc_resolution=1.0), ValueError, "Invalid parameter: mc_resolution must be finite and in (0, 1), got 1"),
        (dict(mc_resolution=math.nan, mc_failure_probability=2.0), ValueError,
         "Invalid parameter: mc_resolution must be finite and in (0, 1), got NaN"),
        (dict(mc_failure_probability=math.inf), ValueError,
         "Invalid parameter: mc_failure_probability must be finite and in (0, 1), got inf"),
        (dict(mc_failure_probability=1e-400), ValueError,
         "Invalid parameter: mc_failure_probability must be finite and in (0, 1), got 0"),
    ],
)
def test_validation_order_and_messages(kwargs, exc, message):
    with pytest.raises(exc) as info:
        dp.DiscretizationConfig(**kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize("value", [0.0, -1.0, math.nan, math.inf])
def test_tail_mass_truncation_is_not_validated(value):
    config = dp.DiscretizationConfig(tail_mass_truncation=value)
    assert repr(config.tail_mass_truncation) == repr(value)


@pytest.mark.parametrize(
    "kwargs, exc, name",
    [
        (dict(seed=-1), OverflowError, "seed"),
        (dict(max_grid_size=2**64), OverflowError, "max_grid_size"),
        (dict(max_conv_grid=1.5), TypeError, "max_conv_grid"),
        (dict(discretization="x"), TypeError, "discretization"),
        (dict(mc_resolution=None), TypeError, "mc_resolution"),
    ],
)
def test_conversion_failures_carry_the_parameter_note(kwargs, exc, name):
    with pytest.raises(exc) as info:
        dp.DiscretizationConfig(**kwargs)
    assert info.value.__notes__ == [f"while processing '{name}'"]


def test_integer_like_arguments_are_accepted():
    class Seven:
        def __index__(self):
            return 7

        def __float__(self):
            return 0.5

    config = dp.DiscretizationConfig(seed=Seven(), discretization=Seven(), max_grid_size=True)
    assert (config.seed, config.discretization, config.max_grid_size) == (7, 0.5, 1)
    assert dp.DiscretizationConfig(seed=2**64 - 1).seed == 2**64 - 1


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((1, 2, 3, 4, 5, 6, 7, 8, 9), {}, "DiscretizationConfig() takes from 0 to 8 positional arguments but 9 were given"),
        ((), {"discretisation": 1.0}, "DiscretizationConfig() got an unexpected keyword argument 'discretisation'"),
        ((0.1,), {"discretization": 0.2}, "DiscretizationConfig() got multiple values for argument 'discretization'"),
    ],
)
def test_binding_errors(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        dp.DiscretizationConfig(*args, **kwargs)
    assert str(info.value) == message


def test_equality_and_hash():
    a = dp.DiscretizationConfig()
    assert a == dp.DiscretizationConfig(1e-4, -50.0, 10000000, 1e-15, 42, 32768, 1e-5, 1e-6)
    assert hash(a) == hash(dp.DiscretizationConfig())
    assert a != dp.DiscretizationConfig(seed=43)
    assert not (a == 1) and a != 1 and a != "config"
    with pytest.raises(TypeError):
        a < a  # noqa: B015
    nan = dp.DiscretizationConfig(tail_mass_truncation=math.nan)
    assert nan != nan and not (nan == nan)
    # 0.0 and -0.0 compare equal, so they hash alike.
    assert dp.DiscretizationConfig(tail_mass_truncation=0.0) == dp.DiscretizationConfig(tail_mass_truncation=-0.0)
    assert hash(dp.DiscretizationConfig(tail_mass_truncation=0.0)) == hash(
        dp.DiscretizationConfig(tail_mass_truncation=-0.0)
    )
    assert len({dp.DiscretizationConfig(), dp.DiscretizationConfig(), dp.DiscretizationConfig(seed=1)}) == 2


def test_hash_is_siphash13_of_the_record():
    # With PYTHONHASHSEED=0 the interpreter hashes bytes with SipHash-1-3 under an
    # all-zero key, the same function over the same 64 little-endian bytes.
    script = (
        "import struct, kesto_accounting as dp\n"
        "c = dp.DiscretizationConfig(0.001, -20.0, 5, 1e-9, 7, 100, 0.01, 0.02)\n"
        "b = struct.pack('<ddQdQQdd', 0.001, -20.0, 5, 1e-9, 100, 7, 0.01, 0.02)\n"
        "print(hash(c) == hash(b), hash(dp.DiscretizationConfig()) == hash(struct.pack('<ddQdQQdd', "
        "1e-4, -50.0, 10000000, 1e-15, 32768, 42, 1e-5, 1e-6)))\n"
    )
    result = subprocess.run(
        [sys.executable, "-c", script], env={"PYTHONHASHSEED": "0", **_path_env()}, capture_output=True, text=True,
        check=True,
    )
    assert result.stdout.split() == ["True", "True"]


def _path_env():
    import os

    return {key: value for key, value in os.environ.items() if key in ("PATH", "PYTHONPATH", "HOME")}


def test_properties_are_read_only():
    config = dp.DiscretizationConfig()
    for name in FIELDS:
        with pytest.raises(AttributeError):
            setattr(config, name, 1)


def _resolution(n, p):
    return -math.expm1(math.log(p / (2 * n)) / n)


@pytest.mark.parametrize("r, p", [(1e-2, 1e-6), (1e-5, 1e-6), (1e-4, 0.5), (3e-3, 1e-9)])
def test_resolved_num_mc_samples_is_smallest_sufficient(r, p):
    n = dp.DiscretizationConfig(mc_resolution=r, mc_failure_probability=p).resolved_num_mc_samples
    assert _resolution(n, p) <= r
    assert n == 1 or _resolution(n - 1, p) > r


def test_resolved_num_mc_samples_edges():
    assert dp.DiscretizationConfig(mc_resolution=1 - 5e-7).resolved_num_mc_samples == 1
    with pytest.raises(ValueError, match=r"^Invalid parameter: requested mc_resolution=0\.0+1 requires too many samples$"):
        dp.DiscretizationConfig(mc_resolution=1e-300).resolved_num_mc_samples


def test_signature_and_docstring():
    assert dp.DiscretizationConfig.__text_signature__ == (
        "(discretization=1e-4, log_mass_truncation_bound=..., max_grid_size=10000000, tail_mass_truncation=1e-15, "
        "seed=42, max_conv_grid=32768, mc_resolution=1e-5, mc_failure_probability=1e-6)"
    )
    assert dp.DiscretizationConfig.__doc__.startswith("Discretization configuration for PLD computation.\n\nArgs:\n")
    assert dp.DiscretizationConfig.__doc__.endswith("    pld = dp.gaussian_pld(1.1, config=config)")
    assert dp.DiscretizationConfig.__module__ == "kesto_accounting"
