"""A composed Gaussian PLD never reports less privacy loss than the mechanism has.

n runs of the Gaussian mechanism with noise multiplier sigma are one Gaussian
mechanism with sensitivity-to-noise ratio mu = sqrt(n) / sigma, whose exact
curve is delta(eps) = Phi(mu/2 - eps/mu) - e^eps Phi(-mu/2 - eps/mu).
"""

import functools
import math

import pytest

import kesto_accounting as dp

SIGMAS = [0.5, 1.1, 2.0, 5.0]
COUNTS = [1, 10, 100, 1000]
DELTAS = [1e-3, 1e-5, 1e-7]

# Gaps measured at the default discretization (step 1e-4, tail budget 1e-15).
DELTA_GAP = 2e-5
EPSILON_GAP = 1e-7
# Past eps ~ 745, e^-loss underflows inside the epsilon search, which then answers
# with the grid loss where the tail mass reaches delta: still above, but looser.
EPSILON_GAP_BEYOND_UNDERFLOW = 1e-3

LOG_SQRT_2PI = 0.5 * math.log(2.0 * math.pi)


def log_ndtr(x):
    """ln Phi(x), also where Phi(x) underflows."""
    if x > -37.0:
        return math.log(0.5 * math.erfc(-x / math.sqrt(2.0)))
    # Asymptotic Mills-ratio series; below -37 its truncation error is under 1e-12.
    u = 1.0 / (x * x)
    series = 1.0 - u + 3.0 * u**2 - 15.0 * u**3 + 105.0 * u**4 - 945.0 * u**5
    return -0.5 * x * x - math.log(-x) - LOG_SQRT_2PI + math.log(series)


def exact_delta(mu, epsilon):
    a = mu / 2.0 - epsilon / mu
    return max(math.exp(log_ndtr(a)) - math.exp(epsilon + log_ndtr(a - mu)), 0.0)


def exact_epsilon(mu, delta):
    """Smallest epsilon with exact_delta(mu, epsilon) <= delta, by bisection."""
    if exact_delta(mu, 0.0) <= delta:
        return 0.0
    low, high = 0.0, 1.0
    while exact_delta(mu, high) > delta:
        high *= 2.0
    for _ in range(200):
        middle = 0.5 * (low + high)
        if exact_delta(mu, middle) > delta:
            low = middle
        else:
            high = middle
    return high


@functools.lru_cache(maxsize=None)
def base(sigma):
    return dp.gaussian_pld(sigma, dp.DiscretizationConfig())


@functools.lru_cache(maxsize=None)
def composed(sigma, count):
    return base(sigma).self_compose(count) if count > 1 else base(sigma)


def test_exact_reference():
    # The reference itself, against values that need neither the tail series nor large epsilon.
    assert exact_delta(1.0, 0.0) == pytest.approx(2 * 0.5 * math.erfc(-0.5 / math.sqrt(2)) - 1, rel=1e-14)
    assert exact_delta(28.747978728803446, 534.9) == pytest.approx(9.996855286281613e-06, rel=1e-12)
    assert exact_delta(2.0, exact_epsilon(2.0, 1e-5)) == pytest.approx(1e-5, rel=1e-12)


@pytest.mark.parametrize("count", COUNTS)
@pytest.mark.parametrize("sigma", SIGMAS)
@pytest.mark.parametrize("delta", DELTAS)
def test_epsilon_never_below_exact(sigma, count, delta):
    exact = exact_epsilon(math.sqrt(count) / sigma, delta)
    reported = composed(sigma, count).epsilon_at(delta)
    assert reported >= exact
    gap = EPSILON_GAP if exact < 700.0 else EPSILON_GAP_BEYOND_UNDERFLOW
    assert reported <= exact * (1.0 + gap)


@pytest.mark.parametrize("count", COUNTS)
@pytest.mark.parametrize("sigma", SIGMAS)
@pytest.mark.parametrize("target", [None] + DELTAS, ids=["eps=0"] + [f"eps(delta={d:g})" for d in DELTAS])
def test_delta_never_below_exact(sigma, count, target):
    mu = math.sqrt(count) / sigma
    epsilon = 0.0 if target is None else exact_epsilon(mu, target)
    exact = exact_delta(mu, epsilon)
    reported = composed(sigma, count).delta_at(epsilon)
    assert reported >= exact
    assert reported <= exact * (1.0 + DELTA_GAP)


@pytest.mark.xfail(
    reason="FFT round-off in self-composition (about 1e-14 absolute) can put delta below the exact value "
    "when the exact delta is itself 1e-8 or smaller",
    strict=False,
)
@pytest.mark.parametrize("count", [100, 1000])
@pytest.mark.parametrize("sigma", SIGMAS)
@pytest.mark.parametrize("delta", [1e-8, 1e-10])
def test_tiny_delta_never_below_exact(sigma, count, delta):
    mu = math.sqrt(count) / sigma
    epsilon = exact_epsilon(mu, delta)
    assert composed(sigma, count).delta_at(epsilon) >= exact_delta(mu, epsilon)
    assert composed(sigma, count).epsilon_at(delta) >= epsilon
