"""Composed PLDs never report less privacy loss than the mechanism has.

n runs of the Gaussian mechanism with noise multiplier sigma are one Gaussian
mechanism with sensitivity-to-noise ratio mu = sqrt(n) / sigma, whose exact
curve is delta(eps) = Phi(mu/2 - eps/mu) - e^eps Phi(-mu/2 - eps/mu); the
reference evaluates it with mpmath at 60 digits. Every reported epsilon must be
at or above the exact one, every reported delta at or above the exact delta,
at every delta down to 1e-12 and every count up to 1e5, on the default grid and
on a coarse one. The worst gaps are printed at the end of the run (-s).
"""

import functools
import math

import mpmath
import pytest

import kesto_accounting as dp

mpmath.mp.dps = 60

SIGMAS = [0.3, 1.0, 2.0, 5.0, 20.0, 50.0]
COUNTS = [1, 100, 10_000, 100_000]
DELTAS = [1e-5, 1e-8, 1e-10, 1e-12]
GRIDS = {"default": 1e-4, "coarse": 1e-2}

# Target for the default grid: epsilon within a relative 1e-3 of the exact one
# (plus one grid step, for the smallest epsilons).
EPSILON_GAP = 1e-3

WORST_GAPS = {}


def exact_delta(mu, epsilon):
    mu = mpmath.mpf(mu)
    epsilon = mpmath.mpf(epsilon)
    return mpmath.ncdf(mu / 2 - epsilon / mu) - mpmath.exp(epsilon) * mpmath.ncdf(-mu / 2 - epsilon / mu)


@functools.lru_cache(maxsize=None)
def exact_epsilon(mu, delta):
    """Smallest epsilon with exact_delta(mu, epsilon) <= delta, to a relative 1e-15."""
    if exact_delta(mu, 0) <= delta:
        return 0.0
    low, high = mpmath.mpf(0), mpmath.mpf(1)
    while exact_delta(mu, high) > delta:
        low, high = high, 2 * high
    while high - low > 1e-15 * high:
        middle = (low + high) / 2
        if exact_delta(mu, middle) > delta:
            low = middle
        else:
            high = middle
    return float(high)


@functools.lru_cache(maxsize=None)
def composed(sigma, count, step):
    pld = dp.gaussian_pld(sigma, dp.DiscretizationConfig(step))
    return pld if count == 1 else pld.self_compose(count)


def record_gap(grid, quantity, gap, case):
    key = (grid, quantity)
    if gap > WORST_GAPS.get(key, (-math.inf, None))[0]:
        WORST_GAPS[key] = (gap, case)


@pytest.fixture(scope="module", autouse=True)
def report_worst_gaps():
    yield
    for (grid, quantity), (gap, case) in sorted(WORST_GAPS.items()):
        print(f"\nworst relative {quantity} gap on the {grid} grid: {gap:.3e} at (sigma, n, delta) = {case}")


def test_exact_reference():
    # The reference itself, against closed forms and an independent evaluation.
    assert float(exact_delta(1.0, 0.0)) == pytest.approx(2 * 0.5 * math.erfc(-0.5 / math.sqrt(2)) - 1, rel=1e-14)
    assert float(exact_delta(28.747978728803446, 534.9)) == pytest.approx(9.996855286281613e-06, rel=1e-12)
    assert float(exact_delta(2.0, exact_epsilon(2.0, 1e-5))) == pytest.approx(1e-5, rel=1e-12)


@pytest.mark.parametrize("grid", GRIDS)
@pytest.mark.parametrize("count", COUNTS)
@pytest.mark.parametrize("sigma", SIGMAS)
def test_gaussian_composition_never_below_exact(sigma, count, grid):
    step = GRIDS[grid]
    try:
        pld = composed(sigma, count, step)
    except RuntimeError as error:
        # The default grid cannot hold sigma = 0.3 beyond 100 runs (nor 1 and 2
        # at 1e5): the refusal is the documented answer; the coarse grid covers them.
        assert grid == "default" and "exceeding the 33554432-element limit" in str(error)
        return
    mu = math.sqrt(count) / sigma
    for delta in DELTAS:
        case = (sigma, count, delta)
        exact = exact_epsilon(mu, delta)
        reported = pld.epsilon_at(delta)
        assert reported >= exact, case
        record_gap(grid, "epsilon", (reported - exact) / exact, case)
        if grid == "default":
            assert reported - exact <= EPSILON_GAP * exact + step, case
        # delta at the exact epsilon, and where the exact delta is 10x smaller.
        for epsilon in (exact, exact_epsilon(mu, delta / 10)):
            exact_at = float(exact_delta(mu, epsilon))
            reported_delta = pld.delta_at(epsilon)
            assert reported_delta >= exact_at, (case, epsilon)
            assert reported_delta >= pld.infinity_mass, (case, epsilon)
            record_gap(grid, "delta", (reported_delta - exact_at) / exact_at, case)


# Poisson-subsampled Gaussian: no closed form. The lower reference is the
# peer's optimistic estimate (it rounds every loss down), run as a black box at
# our interval. Over T steps its rounding loses up to T times the interval, so
# at T = 1e5 it is loose (about 5 below); it still catches a composition that
# reports less than the mechanism has.
peer = pytest.importorskip("dp_accounting.pld.privacy_loss_distribution")

POISSON_CASES = [(1.0, 0.01, 1000), (2.0, 0.05, 5000), (2.0, 0.01, 100_000)]
POISSON_DELTAS = [1e-5, 1e-8, 1e-10]


@functools.lru_cache(maxsize=None)
def peer_optimistic(sigma, q, steps):
    step = peer.from_gaussian_mechanism(
        sigma,
        sensitivity=1.0,
        pessimistic_estimate=False,
        value_discretization_interval=1e-4,
        sampling_prob=q,
        use_connect_dots=False,  # its connect-the-dots has no optimistic form
    )
    return step.self_compose(steps)


@pytest.mark.parametrize("sigma, q, steps", POISSON_CASES)
def test_poisson_composition_never_below_a_lower_bound(sigma, q, steps):
    ours = dp.poisson_pld(dp.gaussian_pld(sigma, dp.DiscretizationConfig()), q).self_compose(steps)
    lower = peer_optimistic(sigma, q, steps)
    for delta in POISSON_DELTAS:
        case = (sigma, q, steps, delta)
        bound = lower.get_epsilon_for_delta(delta)
        reported = ours.epsilon_at(delta)
        assert reported >= bound > 0, case
        record_gap("default", "Poisson epsilon (against the optimistic peer)", (reported - bound) / bound, case)
        assert ours.delta_at(bound) >= lower.get_delta_for_epsilon(bound), case


# Tight at small delta: between the peer's optimistic and pessimistic estimates
# (pessimistic with connect-the-dots, as its default), at most 1% above the
# latter, down to delta = 1e-12. Deep in the tail the round-off bound of the
# composition once swamped the answer: epsilon came out several times too
# large, and fell as the count grew. The rows with counts 100 to 3000 are those
# cases; the last row reaches the two-tilt regime of larger counts.
BRACKET_CASES = [
    (0.8, 0.001, 100), (0.8, 0.001, 300), (0.8, 0.001, 1000), (0.8, 0.001, 3000),
    (1.1, 0.01, 100), (1.1, 0.01, 300), (1.1, 0.01, 1000),
    (1.1, 0.01, 20_000),
]
BRACKET_DELTAS = [1e-5, 1e-8, 1e-10, 1e-12]
PESSIMISTIC_SLACK = 0.01


@functools.cache
def peer_pessimistic(sigma, q, steps):
    step = peer.from_gaussian_mechanism(
        sigma, sensitivity=1.0, pessimistic_estimate=True, value_discretization_interval=1e-4, sampling_prob=q
    )
    return step.self_compose(steps)


@functools.cache
def dpsgd(sigma, q, steps):
    return dp.poisson_pld(dp.gaussian_pld(sigma, dp.DiscretizationConfig()), q).self_compose(steps)


@pytest.mark.parametrize("sigma, q, steps", BRACKET_CASES)
def test_poisson_epsilon_between_the_peer_estimates_down_to_small_delta(sigma, q, steps):
    ours = dpsgd(sigma, q, steps)
    low, high = peer_optimistic(sigma, q, steps), peer_pessimistic(sigma, q, steps)
    for delta in BRACKET_DELTAS:
        case = (sigma, q, steps, delta)
        reported = ours.epsilon_at(delta)
        assert low.get_epsilon_for_delta(delta) <= reported, case
        assert reported <= (1 + PESSIMISTIC_SLACK) * high.get_epsilon_for_delta(delta), case


@pytest.mark.parametrize("sigma, q, counts", [(0.8, 0.001, (100, 300, 1000, 3000)), (1.1, 0.01, (100, 300, 1000))])
def test_poisson_epsilon_grows_with_the_count(sigma, q, counts):
    for delta in BRACKET_DELTAS:
        epsilons = [dpsgd(sigma, q, steps).epsilon_at(delta) for steps in counts]
        assert epsilons == sorted(epsilons), (sigma, q, delta, epsilons)


def test_poisson_epsilon_falls_with_delta_and_with_the_noise():
    deltas = [10.0**-k for k in range(3, 16)]
    for case in BRACKET_CASES:
        epsilons = [dpsgd(*case).epsilon_at(delta) for delta in deltas]
        assert epsilons == sorted(epsilons), case
    sigmas = [0.7, 0.8, 0.9, 1.0]
    for delta in BRACKET_DELTAS:
        epsilons = [dpsgd(sigma, 0.001, 1000).epsilon_at(delta) for sigma in sigmas]
        assert epsilons == sorted(epsilons, reverse=True), (delta, epsilons)


def constructors():
    config = dp.DiscretizationConfig(1e-3)
    gaussian = dp.gaussian_pld(1.0, config)
    return {
        "gaussian": gaussian,
        "eps_delta": dp.eps_delta_pld(1.0, 1e-6, config),
        "identity": dp.identity_pld(config),
        "non_private": dp.non_private_pld(config),
        "poisson": dp.poisson_pld(gaussian, 0.05),
        "parallel_poisson": dp.parallel_poisson_gaussian_pld(2.0, 0.05, 3, config),
        "truncated_poisson": dp.truncated_poisson_gaussian_pld(1.0, 0.1, 12, 100, dp.DiscretizationConfig(1e-2)),
        "random_allocation": dp.random_allocation_gaussian_pld(1.0, 10, 2, config),
    }


@pytest.mark.parametrize("name", sorted(constructors()))
def test_delta_never_below_the_infinity_mass_after_composition(name):
    pld = constructors()[name]
    for composed_pld in (pld.self_compose(10), pld.self_compose(1000), pld.compose(pld)):
        mass = composed_pld.infinity_mass
        assert 0.0 <= mass <= 1.0
        for epsilon in (0.0, 0.5, 1.0, 5.0, 50.0, 300.0, 1e4):
            delta = composed_pld.delta_at(epsilon)
            assert mass <= delta <= 1.0, (name, epsilon)
        for delta in (1.0, 0.999999, 0.5, 1e-5, 1e-10):
            assert composed_pld.epsilon_at(delta) >= 0.0, (name, delta)


def test_degenerate_compositions_keep_epsilon_and_delta_within_their_bounds():
    # epsilon_at(1.0) once came out as -49.7 from negative composed masses.
    pld = dp.truncated_poisson_gaussian_pld(1.0, 0.1, 12, 100, dp.DiscretizationConfig(1e-2)).self_compose(10)
    assert pld.epsilon_at(1.0) == 0.0
    assert pld.epsilon_at(0.999999) >= 0.0
    # An infinity mass near 1 plus the charged budget once reached 1.0000000000000004.
    near_certain = dp.gaussian_pld(1.0, dp.DiscretizationConfig(1e-2, -1e-3)).self_compose(1000)
    assert near_certain.infinity_mass <= 1.0
    # delta once came out 0 above the composed support, below the infinity mass.
    gaussian = composed(20.0, 100_000, 1e-4)
    for epsilon in (234.0, 300.0):
        assert gaussian.delta_at(epsilon) >= max(gaussian.infinity_mass, float(exact_delta(math.sqrt(1e5) / 20, epsilon)))
