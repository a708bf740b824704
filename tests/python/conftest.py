"""Fixtures and helpers shared by several test files."""

import struct

import pytest

import kesto_accounting as dp


@pytest.fixture(scope="session")
def config():
    """A coarse grid: quick to build, fine enough for the behaviours under test."""
    return dp.DiscretizationConfig(discretization=1e-3)


@pytest.fixture(scope="session")
def gaussian(config):
    return dp.gaussian_pld(1.0, config)


def fingerprint(pld):
    """Enough metrics to tell any two differently sampled PLDs apart, bit for bit (hex, so NaN compares equal)."""
    return (
        [pld.delta_at(i / 8).hex() for i in range(-8, 40)]
        + [pld.epsilon_at(10.0 ** -i).hex() for i in range(1, 4)]
        + [pld.beta_at(0.01).hex(), pld.infinity_mass.hex(), pld.mc_resolution.hex(), repr(pld)]
    )


def pytest_collection_modifyitems(items):
    """Tests that start Dask schedulers and workers carry the `cluster` mark."""
    for item in items:
        if {"cluster", "separate_processes"} & set(getattr(item, "fixturenames", ())):
            item.add_marker(pytest.mark.cluster)


def siphash13(data: bytes) -> int:
    """SipHash-1-3 with a zero key, as the library's state digest."""
    mask = (1 << 64) - 1

    def rotl(x, b):
        return ((x << b) | (x >> (64 - b))) & mask

    v = [0x736F6D6570736575, 0x646F72616E646F6D, 0x6C7967656E657261, 0x7465646279746573]

    def sipround():
        v[0] = (v[0] + v[1]) & mask
        v[1] = rotl(v[1], 13) ^ v[0]
        v[0] = rotl(v[0], 32)
        v[2] = (v[2] + v[3]) & mask
        v[3] = rotl(v[3], 16) ^ v[2]
        v[0] = (v[0] + v[3]) & mask
        v[3] = rotl(v[3], 21) ^ v[0]
        v[2] = (v[2] + v[1]) & mask
        v[1] = rotl(v[1], 17) ^ v[2]
        v[2] = rotl(v[2], 32)

    tail = len(data) % 8
    for i in range(0, len(data) - tail, 8):
        m = int.from_bytes(data[i : i + 8], "little")
        v[3] ^= m
        sipround()
        v[0] ^= m
    last = ((len(data) & 0xFF) << 56) | int.from_bytes(data[len(data) - tail :], "little")
    v[3] ^= last
    sipround()
    v[0] ^= last
    v[2] ^= 0xFF
    for _ in range(3):
        sipround()
    return v[0] ^ v[1] ^ v[2] ^ v[3]


def sealed(body: bytes) -> bytes:
    """A state whose checksum is valid, whatever its contents."""
    return body + struct.pack("<Q", siphash13(body))
