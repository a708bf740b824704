"""Rarely sampled Gaussian steps read at small delta: tight against independent brackets, monotone in the grid.

Where a step is sampled rarely, nearly all of its mass sits on a few grid points and
the delta asked for lies far out in a tail of masses near 1e-12 per interval; a
round-off charge sized by the largest mass used to swamp that tail, more so on a
finer grid. The references are certified brackets of epsilon and their estimate,
computed once by prv-accountant (eps_error 1e-3, delta_error 1e-16), run as a black
box; the numbers are stored here. Both subsampled-Gaussian paths, the one that
discretizes the exact curves once (kesto.poisson_gaussian_pld) and
dp.poisson_pld(dp.gaussian_pld(...)), must stay at or above the lower end of each
bracket (every epsilon is an upper bound). At the interval 1e-4 the first must be
within 1% of the estimate; the second rounds every step twice, which at epsilon
0.05 after 1000 steps costs it 3%, and is held within 5%. The tail budget is 1e-18,
far below every delta read (the default 1e-15 alone moves epsilon by about 1% at
delta 1e-14). Halving the interval must not raise epsilon beyond a relative 1e-6,
except where the mass charged to infinite loss rose with it: the second path
discretizes the Gaussian first, and how much of its tail that grid cuts depends on it.
"""

import functools

import pytest

import kesto
import kesto_accounting as dp

INTERVAL = 1e-4
TAIL_MASS = 1e-18
SLACK = {"exact": 0.01, "poisson_pld": 0.05}
MONOTONE = 1e-6

# (sigma, q, T, delta): (lower end, estimate) of prv-accountant's bracket; at delta 1e-14
# its domain had to be capped (eps_max 1 and 0.25) for its own round-off to allow it.
REFERENCES = {
    (0.8, 1e-5, 10, 1e-14): (0.041515786467996696, 0.042597277182271465),
    (1.2, 1e-4, 1000, 1e-14): (0.048581805681675666, 0.049634765266157725),
    (0.5, 1e-5, 100, 1e-12): (2.145160763685108, 2.1461899498136927),
    (0.8, 1e-4, 2, 1e-12): (0.17621770388958147, 0.1772212434241863),
    (0.8, 1e-4, 100, 1e-12): (0.36033296894146744, 0.36133892925267685),
    (0.5, 1e-4, 100, 1e-12): (5.069162924082118, 5.070193942954898),
    (1.0, 1e-3, 1000, 1e-12): (0.8827460040221715, 0.8837542643217956),
    (2.0, 1e-3, 10_000, 1e-10): (0.30352263284527925, 0.3045226421469149),
    (0.5, 1e-3, 10_000, 1e-8): (8.528735804508246, 8.529735809198792),
    (0.6, 1e-4, 10_000, 1e-12): (3.5443339864349364, 3.545356931867347),
    (1.0, 1e-4, 300, 1e-10): (0.03775991605760417, 0.03875992250051867),
    (0.7, 1e-3, 100, 1e-13): (3.824300112232936, 3.8254985915083775),
}

PATHS = {
    "exact": lambda sigma, q, config: kesto.poisson_gaussian_pld(sigma, q, config),
    "poisson_pld": lambda sigma, q, config: dp.poisson_pld(dp.gaussian_pld(sigma, config), q),
}


@functools.cache
def composed(path, sigma, q, steps, interval):
    config = dp.DiscretizationConfig(discretization=interval, tail_mass_truncation=TAIL_MASS)
    return PATHS[path](sigma, q, config).self_compose(steps)


@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("case", REFERENCES, ids=lambda c: "sigma={}-q={:g}-T={}-delta={:g}".format(*c))
def test_within_the_bracket(case, path):
    sigma, q, steps, delta = case
    lower, estimate = REFERENCES[case]
    epsilon = composed(path, sigma, q, steps, INTERVAL).epsilon_at(delta)
    assert lower <= epsilon <= (1 + SLACK[path]) * estimate


@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("case", REFERENCES, ids=lambda c: "sigma={}-q={:g}-T={}-delta={:g}".format(*c))
def test_a_finer_interval_is_no_looser(case, path):
    sigma, q, steps, delta = case
    coarse = composed(path, sigma, q, steps, INTERVAL)
    fine = composed(path, sigma, q, steps, INTERVAL / 2)
    assert fine.epsilon_at(delta) >= REFERENCES[case][0]
    if fine.infinity_mass <= coarse.infinity_mass:
        assert fine.epsilon_at(delta) <= (1 + MONOTONE) * coarse.epsilon_at(delta)
