"""Copies and pickles of Pld and DiscretizationConfig: exact round trips, and
refusal of damaged or foreign states."""

import copy
import math
import os
import pickle
import struct
import subprocess
import sys

import pytest

import kesto_accounting as dp
from conftest import sealed, siphash13

CONFIG = dp.DiscretizationConfig(discretization=1e-3)


def state(pld):
    """The bytes a Pld pickles to: equal states mean bit-identical PLDs."""
    cls, (payload,) = pld.__reduce__()
    assert cls is dp.Pld
    return payload


def plds():
    gaussian = dp.gaussian_pld(1.0, CONFIG)
    return {
        "gaussian": gaussian,
        "poisson": dp.poisson_pld(gaussian, 0.1),
        "eps_delta": dp.eps_delta_pld(0.5, 1e-6, CONFIG),
        "identity": dp.identity_pld(CONFIG),
        "non_private": dp.non_private_pld(CONFIG),
        "composed": dp.poisson_pld(gaussian, 0.1).compose(gaussian),
        "self_composed": gaussian.self_compose(50),
        "truncated": dp.truncated_poisson_gaussian_pld(1.0, 0.05, 40, 1000, CONFIG),
    }


PLDS = plds()


def queries(pld):
    return (
        repr(pld),
        str(pld),
        pld.epsilon_at(1e-5),
        pld.delta_at(0.5),
        pld.advantage(),
        pld.beta_at(0.2),
        pld.risk_at(0.5),
        pld.infinity_mass,
        pld.mc_failure_probability,
        pld.mc_resolution,
    )


@pytest.mark.parametrize("name", sorted(PLDS))
@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_pld_pickle_round_trip_is_bit_identical(name, protocol):
    pld = PLDS[name]
    loaded = pickle.loads(pickle.dumps(pld, protocol=protocol))
    assert type(loaded) is dp.Pld
    assert state(loaded) == state(pld)
    assert queries(loaded) == queries(pld)


@pytest.mark.parametrize("name", ["gaussian", "poisson"])
def test_unpickled_pld_composes_like_the_original(name):
    pld = PLDS[name]
    loaded = pickle.loads(pickle.dumps(pld))
    # The Gaussian source survives: Poisson subsampling of the copy takes the same road.
    assert state(dp.poisson_pld(loaded, 0.2)) == state(dp.poisson_pld(pld, 0.2))
    assert state(loaded.self_compose(3)) == state(pld.self_compose(3))
    assert state(loaded | pld) == state(pld | pld)


def test_copies_of_immutable_objects_are_the_objects():
    pld = PLDS["poisson"]
    assert copy.copy(pld) is pld
    assert copy.deepcopy(pld) is pld
    assert copy.copy(CONFIG) is CONFIG
    assert copy.deepcopy({"k": [CONFIG, pld]})["k"][1] is pld


def test_pld_travels_to_another_process():
    pld = PLDS["poisson"]
    child = (
        "import pickle, sys, kesto_accounting\n"
        "pld = pickle.loads(sys.stdin.buffer.read())\n"
        "sys.stdout.write(repr(pld.epsilon_at(1e-5)))\n"
    )
    result = subprocess.run(
        [sys.executable, "-c", child], input=pickle.dumps(pld), capture_output=True, env=os.environ, check=True
    )
    assert float(result.stdout) == pld.epsilon_at(1e-5)


@pytest.mark.parametrize(
    "fields",
    [
        {},
        {"discretization": 0.5, "log_mass_truncation_bound": -1e-300, "max_grid_size": 1},
        {"tail_mass_truncation": float("nan"), "seed": 2**64 - 1, "max_conv_grid": 2**64 - 1},
        {"tail_mass_truncation": -0.0, "mc_resolution": 5e-324, "mc_failure_probability": 0.999999},
    ],
)
def test_config_round_trips_every_field(fields):
    config = dp.DiscretizationConfig(**fields)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        loaded = pickle.loads(pickle.dumps(config, protocol=protocol))
        assert repr(loaded) == repr(config)
        assert hash(loaded) == hash(config)
        for name in ("discretization", "log_mass_truncation_bound", "tail_mass_truncation", "mc_resolution"):
            assert struct.pack("<d", getattr(loaded, name)) == struct.pack("<d", getattr(config, name))


def test_config_pickle_is_validated_on_load():
    # A pickle written by hand (or by a different version) goes through the constructor's checks.
    payload = pickle.dumps(CONFIG, protocol=0).replace(b"F0.001", b"F-0.001")
    assert payload != pickle.dumps(CONFIG, protocol=0)
    with pytest.raises(ValueError, match="Discretization must be positive, got -0.001"):
        pickle.loads(payload)


# ---------------------------------------------------------------- damaged and foreign states


def test_reference_digest_matches_the_library():
    # The config hash is the same SipHash-1-3 over its eight fields.
    config = dp.DiscretizationConfig()
    words = struct.pack(
        "<ddQdQQdd",
        config.discretization,
        config.log_mass_truncation_bound,
        config.max_grid_size,
        config.tail_mass_truncation,
        config.max_conv_grid,
        config.seed,
        config.mc_resolution,
        config.mc_failure_probability,
    )
    digest = siphash13(words)
    assert hash(config) == (digest - (1 << 64) if digest >= 1 << 63 else digest)


def test_every_damaged_byte_and_every_truncation_is_refused():
    payload = state(PLDS["eps_delta"])
    original = queries(PLDS["eps_delta"])
    for i in range(len(payload)):
        for flip in (0x01, 0x80):
            damaged = bytearray(payload)
            damaged[i] ^= flip
            with pytest.raises(ValueError, match="^Invalid parameter: Pld state "):
                dp.Pld(bytes(damaged))
    for length in range(len(payload)):
        with pytest.raises(ValueError, match="^Invalid parameter: Pld state "):
            dp.Pld(payload[:length])
    assert queries(dp.Pld(payload)) == original


# Offsets in the state of a symmetric PLD without a Gaussian source: tag, version, flags, then the PMF.
REMOVE = 8 + 4 + 2
FIELDS = {"step": 0, "offset": 8, "infinity": 16, "neg_infinity": 24, "limit": 32, "upper": 40, "lower": 48, "size": 56}


def forged(field, raw):
    body = bytearray(state(PLDS["eps_delta"])[:-8])
    at = REMOVE + FIELDS[field]
    body[at : at + 8] = raw
    return sealed(bytes(body))


@pytest.mark.parametrize(
    "field, raw, reason",
    [
        ("step", struct.pack("<d", float("nan")), "grid step"),
        ("step", struct.pack("<d", 0.0), "grid step"),
        ("step", struct.pack("<d", float("inf")), "grid step"),
        ("infinity", struct.pack("<d", -0.5), "infinity mass"),
        ("neg_infinity", struct.pack("<d", float("nan")), "infinity mass"),
        ("limit", struct.pack("<Q", 0), "grid-size limit"),
        ("upper", struct.pack("<d", float("nan")), "tail budget"),
        ("lower", struct.pack("<d", -1.0), "tail budget"),
        ("offset", struct.pack("<q", 2**63 - 1), "grid offset"),
        ("size", struct.pack("<Q", 2**64 - 1), "truncated"),
        ("size", struct.pack("<Q", 0), "trailing data"),
    ],
)
def test_forged_states_with_a_valid_digest_are_refused(field, raw, reason):
    with pytest.raises(ValueError, match=f"^Invalid parameter: Pld state .*{reason}"):
        dp.Pld(forged(field, raw))


def test_forged_masses_are_refused():
    # The Gaussian PLD has many masses; the first two are set.
    body = bytearray(state(PLDS["gaussian"])[:-8])
    first_mass = REMOVE + 64
    for bad, reason in ((float("nan"), "mass"), (-0.01, "mass"), (1.5, "mass"), (0.75, "total mass")):
        changed = bytearray(body)
        changed[first_mass : first_mass + 16] = struct.pack("<dd", bad, bad)
        with pytest.raises(ValueError, match=f"invalid remove distribution: {reason}"):
            dp.Pld(sealed(bytes(changed)))


def test_other_format_versions_are_refused_by_name():
    body = bytearray(state(PLDS["eps_delta"])[:-8])
    body[8:12] = struct.pack("<I", 2)
    with pytest.raises(ValueError, match="format version 2; this library reads version 1"):
        dp.Pld(sealed(bytes(body)))


@pytest.mark.parametrize("args", [(), (None,), ("KESTOPLD",), (bytearray(b"KESTOPLD"),), (b"", b"")])
def test_the_class_is_not_a_constructor(args):
    with pytest.raises(TypeError, match="cannot create 'kesto_accounting.Pld' instances"):
        dp.Pld(*args)


@pytest.mark.parametrize("payload", [b"", b"KESTOPLD", pickle.dumps(1.5), b"\x00" * 100], ids=["empty", "tag", "float", "zeros"])
def test_foreign_bytes_are_refused(payload):
    with pytest.raises(ValueError, match="not from this library|truncated"):
        dp.Pld(payload)


def test_a_pickle_of_something_else_under_the_class_name_is_refused():
    # A pickle that names the class with a foreign payload never yields a Pld.
    payload = pickle.dumps(PLDS["identity"]).replace(b"KESTOPLD", b"KESTOPLX")
    with pytest.raises(ValueError, match="not from this library"):
        pickle.loads(payload)
    assert math.isfinite(PLDS["identity"].epsilon_at(1e-5))
