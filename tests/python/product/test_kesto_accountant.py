"""kesto.PLDAccountant against dp-accounting's interface and its own PLD accountant."""

import math

import pytest

dp_accounting = pytest.importorskip("dp_accounting")
from dp_accounting import dp_event, mechanism_calibration  # noqa: E402
from dp_accounting.pld import PLDAccountant as PeerAccountant  # noqa: E402
from dp_accounting.pld import privacy_loss_distribution as peer_pld  # noqa: E402

import kesto  # noqa: E402
import kesto_accounting as dp  # noqa: E402
from kesto import _native, calibrate  # noqa: E402

E = dp_accounting
DELTA = 1e-5
INTERVAL = 1e-4
ADD_OR_REMOVE = E.NeighboringRelation.ADD_OR_REMOVE_ONE
REPLACE = E.NeighboringRelation.REPLACE_ONE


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
        (E.ComposedDpEvent([E.GaussianDpEvent(1.0), E.LaplaceDpEvent(1.0)]), True),
        (E.PoissonSampledDpEvent(0.1, dp_event.DiscreteLaplaceDpEvent(0.5, 2)), True),
        (E.UnsupportedDpEvent(), False),
        (E.SelfComposedDpEvent(E.RandomizedResponseDpEvent(0.5, 2), 3), False),
        (E.SampledWithoutReplacementDpEvent(100, 10, E.GaussianDpEvent(1.0)), False),
        (E.GaussianDpEvent(-1.0), False),
        (E.LaplaceDpEvent(-1.0), False),
        (dp_event.DiscreteLaplaceDpEvent(0.0, 1), False),
        (dp_event.DiscreteLaplaceDpEvent(1.0, 1.5), False),
        (dp_event.MixtureOfGaussiansDpEvent(1.0, [0, 1], [0.5, 0.4]), False),
        (dp_event.MixtureOfGaussiansDpEvent(1.0, [-1], [1.0]), False),
        (dp_event.MixtureOfGaussiansDpEvent(1.0, [1, 2], [1.0]), False),
        (kesto.EpsilonDeltaDpEvent(1.0, 2.0), False),
    ],
)
def test_supports(event, supported):
    accountant = kesto.PLDAccountant()
    assert accountant.supports(event) is supported
    if not supported:
        with pytest.raises(E.UnsupportedEventError):
            accountant.compose(event)


@pytest.mark.parametrize(
    "event, message",
    [
        (E.LaplaceDpEvent(1.0), None),
        (dp_event.DiscreteLaplaceDpEvent(1.0, 2), None),
        (E.RandomizedResponseDpEvent(0.5, 2), None),
        (E.RandomizedResponseDpEvent(1.5, 2), "noise_parameter must be in \\[0, 1\\]"),
        (E.RandomizedResponseDpEvent(0.5, 0), "num_buckets must be an integer >= 1"),
        (dp_event.MixtureOfGaussiansDpEvent(1.0, [1], [1.0]), "supported only under ADD_OR_REMOVE_ONE"),
        (E.TruncatedSubsampledGaussianDpEvent(100, 0.1, 20, 1.0), "supported only under ADD_OR_REMOVE_ONE"),
        (E.PoissonSampledDpEvent(0.1, E.GaussianDpEvent(1.0)), None),
        (E.PoissonSampledDpEvent(0.1, E.LaplaceDpEvent(1.0)), "only a Poisson-sampled GaussianDpEvent"),
    ],
)
def test_events_under_replace_one(event, message):
    accountant = kesto.PLDAccountant(REPLACE)
    assert accountant.supports(event) is (message is None)
    if message is not None:
        with pytest.raises(E.UnsupportedEventError, match=message):
            accountant.compose(event)


def test_randomized_response_is_unsupported_under_add_or_remove():
    with pytest.raises(E.UnsupportedEventError, match="supported only under REPLACE_ONE"):
        kesto.PLDAccountant().compose(E.RandomizedResponseDpEvent(0.5, 2))


def test_other_neighboring_relations_are_refused():
    with pytest.raises(ValueError, match="not supported"):
        kesto.PLDAccountant(E.NeighboringRelation.REPLACE_SPECIAL)


@pytest.mark.parametrize(
    "kwargs, step",
    [
        ({"value_discretization_interval": 1e-3}, 1e-3),
        ({"value_discretization_interval": 1e-3, "config": dp.DiscretizationConfig(discretization=1e-3)}, 1e-3),
        ({"config": dp.DiscretizationConfig(discretization=1e-2)}, 1e-2),
        ({}, 1e-4),
    ],
)
def test_the_peers_interval_keyword_sets_the_grid(kwargs, step):
    accountant = kesto.PLDAccountant(**kwargs).compose(E.LaplaceDpEvent(2.0))
    expected = _native.laplace_pld(2.0, dp.DiscretizationConfig(discretization=step))
    assert accountant.get_epsilon(DELTA) == expected.epsilon_at(DELTA)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (
            {"value_discretization_interval": 1e-3, "config": dp.DiscretizationConfig()},
            "differs from config.discretization",
        ),
        ({"value_discretization_interval": 0.0}, "must be positive and finite"),
        ({"value_discretization_interval": math.nan}, "must be positive and finite"),
    ],
)
def test_the_interval_keyword_refuses_bad_values(kwargs, message):
    with pytest.raises(ValueError, match=message):
        kesto.PLDAccountant(**kwargs)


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


def peer_event_pld(event, relation, pessimistic, interval):
    """The peer's PLD of a (composed) event, built from its mechanism PLDs."""
    if isinstance(event, E.SelfComposedDpEvent):
        return peer_event_pld(event.event, relation, pessimistic, interval).self_compose(event.count)
    if isinstance(event, E.ComposedDpEvent):
        first, *rest = [peer_event_pld(inner, relation, pessimistic, interval) for inner in event.events]
        for pld in rest:
            first = first.compose(pld)
        return first
    common = {"pessimistic_estimate": pessimistic, "value_discretization_interval": interval}
    # The optimistic estimate is the peer's privacy-buckets rounding; connect-the-dots is pessimistic only.
    buckets = {} if pessimistic else {"use_connect_dots": False}
    q, inner = 1.0, event
    if isinstance(event, E.PoissonSampledDpEvent):
        q, inner = event.sampling_probability, event.event
    if isinstance(inner, E.GaussianDpEvent):
        return peer_pld.from_gaussian_mechanism(inner.noise_multiplier, sampling_prob=q,
                                                neighboring_relation=relation, **common)
    if isinstance(inner, E.LaplaceDpEvent):
        return peer_pld.from_laplace_mechanism(inner.noise_multiplier, sampling_prob=q, **common, **buckets)
    if isinstance(inner, dp_event.DiscreteLaplaceDpEvent):
        return peer_pld.from_discrete_laplace_mechanism(inner.noise_parameter, inner.sensitivity, **common)
    if isinstance(inner, E.RandomizedResponseDpEvent):
        return peer_pld.from_randomized_response(inner.noise_parameter, inner.num_buckets, **common)
    if isinstance(inner, dp_event.MixtureOfGaussiansDpEvent):
        return peer_pld.from_mixture_gaussian_mechanism(inner.standard_deviation, inner.sensitivities,
                                                        inner.sampling_probs, **common, **buckets)
    raise AssertionError(f"no peer PLD for {event}")


def laplace_exact(scale):
    return max(1 / scale + 2 * math.log1p(-DELTA), 0.0)


def randomized_response_exact(p, k):
    return math.log(max((1 - p + p / k - DELTA) / (p / k), 1.0))


def discrete_laplace_exact(a):
    # Sensitivity 1: delta(epsilon) = (1 - e^{epsilon - a}) / (1 + e^{-a}) on [-a, a].
    return a + math.log1p(-DELTA * (1 + math.exp(-a)))


MIXTURE = dp_event.MixtureOfGaussiansDpEvent(2.0, [0.0, 1.0, 2.0], [0.5, 0.3, 0.2])
# The peer takes minutes for a mixture at the default grid, so mixtures use a coarser one.
COARSE = 1e-3

# Events x relations, each at a grid interval, with the exact epsilon where one is known.
EVENTS = [
    (E.LaplaceDpEvent(1.0), ADD_OR_REMOVE, INTERVAL, laplace_exact(1.0)),
    (E.LaplaceDpEvent(3.0), ADD_OR_REMOVE, INTERVAL, laplace_exact(3.0)),
    (E.SelfComposedDpEvent(E.LaplaceDpEvent(2.0), 10), ADD_OR_REMOVE, INTERVAL, None),
    (E.SelfComposedDpEvent(E.PoissonSampledDpEvent(0.1, E.LaplaceDpEvent(1.0)), 20), ADD_OR_REMOVE, INTERVAL, None),
    (dp_event.DiscreteLaplaceDpEvent(0.5, 1), ADD_OR_REMOVE, INTERVAL, discrete_laplace_exact(0.5)),
    (E.SelfComposedDpEvent(dp_event.DiscreteLaplaceDpEvent(0.1, 10), 5), ADD_OR_REMOVE, INTERVAL, None),
    (E.RandomizedResponseDpEvent(0.5, 4), REPLACE, INTERVAL, randomized_response_exact(0.5, 4)),
    (E.RandomizedResponseDpEvent(0.9, 10), REPLACE, INTERVAL, randomized_response_exact(0.9, 10)),
    # The peer's own accountant ignores the count of a randomized response; its PLDs compose it.
    (E.SelfComposedDpEvent(E.RandomizedResponseDpEvent(0.5, 4), 10), REPLACE, INTERVAL, None),
    (MIXTURE, ADD_OR_REMOVE, COARSE, None),
    (E.SelfComposedDpEvent(E.PoissonSampledDpEvent(0.1, E.GaussianDpEvent(1.0)), 100), REPLACE, INTERVAL, None),
    (
        E.ComposedDpEvent([E.LaplaceDpEvent(2.0), dp_event.DiscreteLaplaceDpEvent(1.0, 1),
                           E.SelfComposedDpEvent(MIXTURE, 3), E.GaussianDpEvent(3.0)]),
        ADD_OR_REMOVE,
        COARSE,
        None,
    ),
    (E.ComposedDpEvent([E.RandomizedResponseDpEvent(0.5, 4), poisson_gaussian(0.2, 2.0, 10)]), REPLACE, INTERVAL, None),
]


@pytest.mark.parametrize("event, relation, interval, exact", EVENTS)
def test_events_within_a_thousandth_of_the_peers_pessimistic_value_and_never_below_a_lower_bound(
    event, relation, interval, exact
):
    ours = kesto.PLDAccountant(relation, value_discretization_interval=interval).compose(event).get_epsilon(DELTA)
    pessimistic = peer_event_pld(event, relation, True, interval).get_epsilon_for_delta(DELTA)
    optimistic = peer_event_pld(event, relation, False, interval).get_epsilon_for_delta(DELTA)
    assert ours <= pessimistic * (1 + 1e-3)
    # Where the losses fall on the grid both of the peer's estimates are exact; then only
    # the round-off of the FFT composition (a few units in the last place) separates us.
    assert ours >= optimistic * (1 - 1e-13)
    if exact is not None:
        assert ours >= exact
