"""Fixtures and helpers shared by several test files."""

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
