"""An infinite epsilon that the settings cause is returned with a warning naming the setting; a true one is not."""

import math
import warnings

import pytest

import kesto
import kesto.accounting as dp

EXACT = dp.DiscretizationConfig(discretization=1e-3)
MONTE_CARLO = dp.DiscretizationConfig(mc_resolution=0.01, mc_failure_probability=0.1)


def monte_carlo_pld():
    return dp.bnb_mc_pld(dp.toeplitz_gram_matrix([1.0, 0.5], n_steps=8, min_sep=2), 2, 1.0, MONTE_CARLO)


@pytest.mark.parametrize(
    "build, delta, setting",
    [
        # Below the mass a Monte Carlo PLD leaves unresolved (at most mc_resolution 0.01).
        (monte_carlo_pld, 1e-3, "set mc_resolution below the delta"),
        # Below the tails cut off and the tail budget.
        (lambda: dp.gaussian_pld(1.0, EXACT), 1e-300, "set a smaller tail_mass_truncation"),
        # A step without noise: infinite at every delta below its mass, whatever the settings.
        (lambda: dp.non_private_pld(EXACT), 1e-5, None),
    ],
    ids=["monte-carlo", "tail-budget", "non-private"],
)
def test_the_warning_names_the_setting_only_when_one_helps(build, delta, setting):
    pld = build()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        epsilon = kesto.epsilon_at(pld, delta)
    assert math.isinf(epsilon) and math.isinf(pld.epsilon_at(delta))
    assert len(caught) == (1 if setting else 0)
    if setting:
        message = str(caught[0].message)
        assert caught[0].category is kesto.InfiniteEpsilonWarning
        assert f"at delta {delta:g}" in message and setting in message
        assert caught[0].filename == __file__  # points at the caller's line
    # Above the unresolved mass the same PLD reads a finite epsilon, without a warning.
    if pld.infinity_mass < 0.5:
        assert math.isfinite(kesto.epsilon_at(pld, 2 * pld.infinity_mass))


def test_the_accountant_returns_infinity_with_the_warning():
    dp_accounting = pytest.importorskip("dp_accounting")
    accountant = kesto.PLDAccountant(config=EXACT)
    accountant.compose(dp_accounting.GaussianDpEvent(1.0), 10)
    with pytest.warns(kesto.InfiniteEpsilonWarning, match="tail_mass_truncation") as caught:
        assert math.isinf(accountant.get_epsilon(1e-300))
    assert caught[0].filename == __file__
    # A non-private event's infinite epsilon is its true answer: no warning (pytest makes warnings errors).
    accountant.compose(dp_accounting.NonPrivateDpEvent())
    assert math.isinf(accountant.get_epsilon(1e-5))
