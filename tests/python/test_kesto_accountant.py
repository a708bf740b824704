"""kesto.PLDAccountant against dp-accounting's interface and its own PLD accountant."""

import math

import pytest

dp_accounting = pytest.importorskip("dp_accounting")
from dp_accounting import mechanism_calibration  # noqa: E402
from dp_accounting.pld import PLDAccountant as PeerAccountant  # noqa: E402
from dp_accounting.pld import privacy_loss_distribution as peer_pld  # noqa: E402

import kesto  # noqa: E402
from kesto import calibrate  # noqa: E402

E = dp_accounting
DELTA = 1e-5
INTERVAL = 1e-4


def poisson_gaussian(q, sigma, count):
    return E.SelfComposedDpEvent(E.PoissonSampledDpEvent(q, E.GaussianDpEvent(sigma)), count)


def peer_optimistic(parts):
    """The peer's optimistic estimate of a composition of (q, sigma, count) Poisson-Gaussian parts."""
    composed = None
    for q, sigma, count in parts:
        pld = peer_pld.from_gaussian_mechanism(
            sigma, pessimistic_estimate=False, value_discretization_interval=INTERVAL,
            sampling_prob=q, use_connect_dots=True,
        ).self_compose(count)
        composed = pld if composed is None else composed.compose(pld)
    return composed.get_epsilon_for_delta(DELTA)


# Events with their (q, sigma, count) parts, q = 1 meaning no sampling.
CROSS_CHECK = [
    (poisson_gaussian(0.01, 1.1, 300), [(0.01, 1.1, 300)]),
    (E.SelfComposedDpEvent(E.GaussianDpEvent(5.0), 40), [(1.0, 5.0, 40)]),
    (
        E.ComposedDpEvent([E.GaussianDpEvent(3.0), poisson_gaussian(0.05, 2.0, 100)]),
        [(1.0, 3.0, 1), (0.05, 2.0, 100)],
    ),
    (poisson_gaussian(0.2, 4.0, 50), [(0.2, 4.0, 50)]),
]


@pytest.mark.parametrize("event, parts", CROSS_CHECK)
def test_epsilon_at_most_the_peers_and_above_its_optimistic_bound(event, parts):
    ours = kesto.PLDAccountant().compose(event).get_epsilon(DELTA)
    pessimistic = PeerAccountant(value_discretization_interval=INTERVAL).compose(event).get_epsilon(DELTA)
    assert peer_optimistic(parts) <= ours <= pessimistic + 1e-6


def exact_gaussian_epsilon(mu, delta):
    """Smallest epsilon of the Gaussian mechanism with ratio mu at delta, by bisection at 40 digits."""
    import mpmath

    with mpmath.workdps(40):
        mu = mpmath.mpf(mu)
        curve = lambda e: mpmath.ncdf(mu / 2 - e / mu) - mpmath.exp(e) * mpmath.ncdf(-mu / 2 - e / mu)  # noqa: E731
        low, high = mpmath.mpf(0), mpmath.mpf(200)
        for _ in range(120):
            middle = (low + high) / 2
            low, high = (middle, high) if curve(middle) > delta else (low, middle)
        return float(high)


# Gaussians compose exactly into one: mu^2 = sum of count / sigma^2.
@pytest.mark.parametrize(
    "event, mu",
    [
        (E.SelfComposedDpEvent(E.GaussianDpEvent(20.0), 100_000), math.sqrt(100_000) / 20.0),
        (E.ComposedDpEvent([E.GaussianDpEvent(2.0), E.GaussianDpEvent(3.0), E.GaussianDpEvent(6.0)]),
         math.sqrt(1 / 4 + 1 / 9 + 1 / 36)),
        (E.ComposedDpEvent([E.SelfComposedDpEvent(E.GaussianDpEvent(1.0), 3), E.GaussianDpEvent(0.5)]),
         math.sqrt(3 + 4)),
    ],
)
def test_gaussians_fold_into_one_gaussian(event, mu):
    ours = kesto.PLDAccountant().compose(event).get_epsilon(DELTA)
    exact = exact_gaussian_epsilon(mu, DELTA)
    assert exact <= ours <= exact * (1 + 1e-4) + INTERVAL


def test_truncated_poisson_without_truncation_matches_the_peer():
    event = E.SelfComposedDpEvent(E.TruncatedSubsampledGaussianDpEvent(10000, 0.01, 300, 1.1), 300)
    ours = kesto.PLDAccountant().compose(event).get_epsilon(DELTA)
    theirs = PeerAccountant(value_discretization_interval=INTERVAL).compose(event).get_epsilon(DELTA)
    assert ours == pytest.approx(theirs, rel=1e-3)


@pytest.mark.parametrize(
    "event, supported",
    [
        (E.NoOpDpEvent(), True),
        (E.NonPrivateDpEvent(), True),
        (E.GaussianDpEvent(1.0), True),
        (poisson_gaussian(0.1, 1.0, 5), True),
        (E.ComposedDpEvent([E.GaussianDpEvent(1.0), E.NonPrivateDpEvent()]), True),
        (E.PoissonSampledDpEvent(0.1, E.ComposedDpEvent([E.GaussianDpEvent(1.0)])), True),
        (kesto.EpsilonDeltaDpEvent(1.0, 1e-6), True),
        (E.LaplaceDpEvent(1.0), False),
        (E.UnsupportedDpEvent(), False),
        (E.ComposedDpEvent([E.GaussianDpEvent(1.0), E.LaplaceDpEvent(1.0)]), False),
        (E.SelfComposedDpEvent(E.RandomizedResponseDpEvent(0.5, 2), 3), False),
        (E.SampledWithoutReplacementDpEvent(100, 10, E.GaussianDpEvent(1.0)), False),
        (E.GaussianDpEvent(-1.0), False),
        (kesto.EpsilonDeltaDpEvent(1.0, 2.0), False),
    ],
)
def test_supports(event, supported):
    accountant = kesto.PLDAccountant()
    assert accountant.supports(event) is supported
    if not supported:
        with pytest.raises(E.UnsupportedEventError):
            accountant.compose(event)


def test_sampled_events_are_unsupported_under_replace_one():
    accountant = kesto.PLDAccountant(E.NeighboringRelation.REPLACE_ONE)
    assert not accountant.supports(poisson_gaussian(0.1, 1.0, 5))
    with pytest.raises(ValueError, match="not supported"):
        kesto.PLDAccountant(E.NeighboringRelation.REPLACE_SPECIAL)


def test_replace_one_doubles_the_gaussian_sensitivity():
    replace = kesto.PLDAccountant(E.NeighboringRelation.REPLACE_ONE).compose(E.GaussianDpEvent(4.0), 10)
    add_remove = kesto.PLDAccountant().compose(E.GaussianDpEvent(2.0), 10)
    assert replace.get_epsilon(DELTA) == add_remove.get_epsilon(DELTA)


def test_repeated_compose_calls_equal_one_counted_call():
    event = E.PoissonSampledDpEvent(0.05, E.GaussianDpEvent(1.5))
    one_by_one = kesto.PLDAccountant()
    for _ in range(30):
        one_by_one.compose(event)
    counted = kesto.PLDAccountant().compose(event, 30)
    assert one_by_one.get_epsilon(DELTA) == counted.get_epsilon(DELTA)
    assert one_by_one.get_delta(1.0) == counted.get_delta(1.0)


@pytest.mark.parametrize(
    "event, epsilon, delta_at_one",
    [
        (E.NoOpDpEvent(), 0.0, 0.0),
        (E.NonPrivateDpEvent(), math.inf, 1.0),
        (E.GaussianDpEvent(0.0), math.inf, 1.0),
        (E.PoissonSampledDpEvent(0.0, E.GaussianDpEvent(1.0)), 0.0, 0.0),
    ],
)
def test_degenerate_events(event, epsilon, delta_at_one):
    accountant = kesto.PLDAccountant().compose(event)
    assert accountant.get_epsilon(DELTA) == epsilon
    assert accountant.get_delta(1.0) == delta_at_one


def test_epsilon_delta_event_composes_with_a_gaussian():
    accountant = kesto.PLDAccountant().compose(kesto.EpsilonDeltaDpEvent(0.5, 1e-6)).compose(E.GaussianDpEvent(3.0))
    gaussian = kesto.PLDAccountant().compose(E.GaussianDpEvent(3.0))
    assert accountant.get_epsilon(DELTA) > gaussian.get_epsilon(DELTA)
    assert accountant.get_delta(100.0) >= 1e-6


def test_the_peers_calibration_runs_on_our_accountant():
    def make_event(sigma):
        return poisson_gaussian(0.01, sigma, 300)

    sigma = mechanism_calibration.calibrate_dp_mechanism(kesto.PLDAccountant, make_event, 2.0, DELTA, tol=1e-4)
    ours = calibrate.noise_multiplier(kesto.Poisson(0.01), target_epsilon=2.0, delta=DELTA, steps=300)
    assert sigma == pytest.approx(ours.value, rel=2e-3)
    assert kesto.PLDAccountant().compose(make_event(sigma)).get_epsilon(DELTA) <= 2.0 + 1e-9
