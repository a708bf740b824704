"""Fixtures shared by several test files."""

import pytest

import kesto_accounting as dp


@pytest.fixture(scope="session")
def config():
    """A coarse grid: quick to build, fine enough for the behaviours under test."""
    return dp.DiscretizationConfig(discretization=1e-3)


@pytest.fixture(scope="session")
def gaussian(config):
    return dp.gaussian_pld(1.0, config)
