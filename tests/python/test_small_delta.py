"""Rarely sampled Gaussian steps read at small delta: tight against independent brackets, monotone in the grid.

Where a step is sampled rarely, nearly all of its mass sits on a few grid points and
the delta asked for lies far out in a tail of masses near 1e-12 per interval; a
round-off charge sized by the largest mass used to swamp that tail, more so on a
finer grid. The references are certified brackets of epsilon and their estimate,
computed once by prv-accountant (eps_error 1e-3, delta_error 1e-16), run as a black
box; the numbers are stored here. Both subsampled-Gaussian paths, the one that
discretizes the exact curves once (kesto.poisson_gaussian_pld) and
dp.poisson_pld(dp.gaussian_pld(...)), must stay at or above the lower end of each
bracket (every epsilon is an upper bound) and, at the interval 1e-4, within 1% of
the estimate. Halving the interval must not raise epsilon beyond a relative 1e-6,
except where the mass charged to infinite loss rose with it: the second path
discretizes the Gaussian first, and how much of its tail that grid cuts depends on it.
"""

import functools

import pytest

import kesto
import kesto_accounting as dp

INTERVAL = 1e-4
SLACK = 0.01
MONOTONE = 1e-6

# (sigma, q, T, delta): (lower end, estimate) of prv-accountant's bracket.
REFERENCES = {
    (0.8, 1e-4, 2, 1e-12): (0.17621770388958147, 0.1772212434241863),
    (0.8, 1e-4, 100, 1e-12): (0.36033296894146744, 0.36133892925267685),
    (0.5, 1e-4, 100, 1e-12): (5.069162924082118, 5.070193942954898),
    (1.0, 1e-3, 1000, 1e-12): (0.8827460040221715, 0.8837542643217956),
    (2.0, 1e-3, 10_000, 1e-10): (0.30352263284527925, 0.3045226421469149),
    (0.5, 1e-3, 10_000, 1e-8): (8.528735804508246, 8.529735809198792),
}

PATHS = {
    "exact": lambda sigma, q, config: kesto.poisson_gaussian_pld(sigma, q, config),
    "poisson_pld": lambda sigma, q, config: dp.poisson_pld(dp.gaussian_pld(sigma, config), q),
}


@functools.lru_cache(maxsize=None)
def composed(path, sigma, q, steps, interval):
    return PATHS[path](sigma, q, dp.DiscretizationConfig(discretization=interval)).self_compose(steps)


@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("case", REFERENCES, ids=lambda c: "sigma={}-q={:g}-T={}-delta={:g}".format(*c))
def test_within_the_bracket(case, path):
    sigma, q, steps, delta = case
    lower, estimate = REFERENCES[case]
    epsilon = composed(path, sigma, q, steps, INTERVAL).epsilon_at(delta)
    assert lower <= epsilon <= (1 + SLACK) * estimate


@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("case", REFERENCES, ids=lambda c: "sigma={}-q={:g}-T={}-delta={:g}".format(*c))
def test_a_finer_interval_is_no_looser(case, path):
    sigma, q, steps, delta = case
    coarse = composed(path, sigma, q, steps, INTERVAL)
    fine = composed(path, sigma, q, steps, INTERVAL / 2)
    assert fine.epsilon_at(delta) >= REFERENCES[case][0]
    if fine.infinity_mass <= coarse.infinity_mass:
        assert fine.epsilon_at(delta) <= (1 + MONOTONE) * coarse.epsilon_at(delta)
