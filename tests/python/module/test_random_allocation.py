"""k-out-of-t random allocation of the Gaussian mechanism."""

import math

import pytest
from scipy import integrate, optimize, special
from scipy.stats import norm

import kesto_accounting as dp

# A realization grid of 4096 points keeps each call well under a second.
SMALL = dp.DiscretizationConfig(discretization=1e-3, max_conv_grid=4096)
DELTAS = (1e-2, 1e-3, 1e-5, 1e-8)
EPSILONS = (0.0, 0.2, 0.5, 1.0, 2.0, 3.0)
MAX_U64 = 2**64 - 1


# ---------------------------------------------------------------- exact curves
# Written from the output distributions, independently of the library.


def gaussian_delta(epsilon, mu):
    """delta(eps) of N(mu, 1) against N(0, 1), both directions alike."""
    return norm.cdf(-epsilon / mu + mu / 2) - math.exp(epsilon) * norm.cdf(-epsilon / mu - mu / 2)


def gaussian_epsilon(delta, mu):
    return optimize.brentq(lambda e: gaussian_delta(e, mu) - delta, 0.0, 200.0, xtol=1e-13)


def one_of_two_deltas(sigma, epsilon):
    """Exact delta of both directions for one of two steps: P = (N(e1, s^2 I) + N(e2, s^2 I)) / 2
    against Q = N(0, s^2 I) in two dimensions.

    In the coordinates u = (x1 + x2)/sqrt2, v = (x1 - x2)/sqrt2, independent under every component,
    ln(P/Q) = u/(sqrt2 s^2) - 1/(2 s^2) + ln cosh(v/(sqrt2 s^2)) increases in u: for each v the
    event {ln(P/Q) > c} is a half-line of u, integrated in closed form, and v by quadrature."""
    s2 = sigma * sigma
    shift = 1 / math.sqrt(2)

    def density(x):
        return math.exp(-0.5 * (x / sigma) ** 2) / (sigma * math.sqrt(2 * math.pi))

    def u_threshold(c, v):
        w = abs(v) / (math.sqrt(2) * s2)
        log_cosh = w + math.log1p(math.exp(-2 * w)) - math.log(2)
        return math.sqrt(2) * s2 * (c + 1 / (2 * s2) - log_cosh)

    def p_of_v(v):
        return 0.5 * (density(v - shift) + density(v + shift))

    def remove(v):  # P(L > eps) - e^eps Q(L > eps) at this v
        u = u_threshold(epsilon, v)
        return p_of_v(v) * special.ndtr((shift - u) / sigma) - math.exp(epsilon) * density(v) * special.ndtr(-u / sigma)

    def add(v):  # Q(L < -eps) - e^eps P(L < -eps)
        u = u_threshold(-epsilon, v)
        return density(v) * special.ndtr(u / sigma) - math.exp(epsilon) * p_of_v(v) * special.ndtr((u - shift) / sigma)

    limit = 12 * sigma + 2
    return tuple(integrate.quad(f, -limit, limit, epsabs=1e-15, epsrel=1e-10, limit=400)[0] for f in (remove, add))


# One step's privacy loss is Gaussian with standard deviation 1/sigma. Its realization covers it
# out to the configured tail mass, e^-50 shared among up to 1000 steps: less than 10.5 standard
# deviations on each side, spread over max_conv_grid points, and never finer than the grid.
REALIZED_DEVIATIONS = 10.5


def realization_step(sigma, config, deviations=REALIZED_DEVIATIONS):
    """An upper bound on the grid step of one step's loss realization."""
    return max(config.discretization, 2 * deviations / (sigma * config.max_conv_grid))


# Every realization rounds a loss up by at most one of its steps, every geometric convolution
# the log of a sum by at most one more, and the move onto the configured grid by one grid step.
def loss_gap(sigma, config, convolutions, deviations=REALIZED_DEVIATIONS):
    return (1 + convolutions) * realization_step(sigma, config, deviations) + config.discretization


# ---------------------------------------------------------------- soundness


@pytest.mark.parametrize("sigma, t", [(1.0, 1), (0.5, 1), (2.0, 1), (2.0, 10), (0.8, 4), (3.0, 50)])
@pytest.mark.parametrize("config", [SMALL, dp.DiscretizationConfig()], ids=["small", "default"])
def test_one_step_per_block_bounds_the_composed_gaussian_closely(sigma, t, config):
    # k = t: t Gaussian steps, mu = sqrt(t) / sigma; each step's loss moves up by at most one
    # realization step and one grid step.
    pld = dp.random_allocation_gaussian_pld(sigma, t, t, config)
    mu = math.sqrt(t) / sigma
    gap = t * loss_gap(sigma, config, 0)
    for delta in DELTAS:
        exact = gaussian_epsilon(delta, mu)
        assert exact <= pld.epsilon_at(delta) <= exact + gap, delta
    for epsilon in EPSILONS:
        assert pld.delta_at(epsilon) >= gaussian_delta(epsilon, mu) * (1 - 1e-12), epsilon


@pytest.mark.parametrize("sigma", [0.7, 1.0, 2.0])
def test_one_of_two_steps_bounds_the_exact_two_dimensional_curve(sigma):
    pld = dp.random_allocation_gaussian_pld(sigma, 2, 1, SMALL)
    # Remove: one convolution of two realizations; add: one as well.
    gap = loss_gap(sigma, SMALL, 1)
    for epsilon in EPSILONS:
        exact = max(one_of_two_deltas(sigma, epsilon))
        assert pld.delta_at(epsilon) >= exact * (1 - 1e-9), epsilon
        assert pld.delta_at(epsilon) <= max(one_of_two_deltas(sigma, epsilon - gap)), epsilon


def test_hundreds_of_single_step_blocks_bound_the_composed_gaussian():
    # Exactly composed, 200 blocks would need an FFT beyond the size limit; the configured
    # tail budgets keep it small.
    pld = dp.random_allocation_gaussian_pld(1.0, 200, 200, dp.DiscretizationConfig())
    exact = gaussian_epsilon(1e-5, math.sqrt(200))
    assert exact <= pld.epsilon_at(1e-5) <= exact + 200 * loss_gap(1.0, dp.DiscretizationConfig(), 0)


def test_more_steps_for_one_participation_never_cost_more_than_the_gap():
    sigma = 1.0
    previous = math.inf
    for t in (1, 2, 3, 4, 7, 16, 50, 100, 1000):
        epsilon = dp.random_allocation_gaussian_pld(sigma, t, 1, SMALL).epsilon_at(1e-5)
        convolutions = 2 * t.bit_length()
        assert epsilon <= previous + loss_gap(sigma, SMALL, convolutions), t
        previous = epsilon


@pytest.mark.parametrize("t, k", [(10, 1), (10, 3), (20, 20)])
def test_more_noise_never_costs_more_than_the_gap(t, k):
    previous = math.inf
    for sigma in (0.5, 0.6, 0.8, 1.0, 1.5, 3.0, 10.0):
        epsilon = dp.random_allocation_gaussian_pld(sigma, t, k, SMALL).epsilon_at(1e-5)
        size = -(-t // k)
        assert epsilon <= previous + k * loss_gap(sigma, SMALL, 2 * size.bit_length()), sigma
        previous = epsilon


def test_blocks_of_three_and_four_lie_between_one_block_and_no_amplification():
    blocks = dp.random_allocation_gaussian_pld(1.0, 10, 3, SMALL).epsilon_at(1e-6)
    assert dp.random_allocation_gaussian_pld(1.0, 4, 1, SMALL).epsilon_at(1e-6) < blocks
    assert blocks < dp.random_allocation_gaussian_pld(1.0, 3, 3, SMALL).epsilon_at(1e-6)


def test_tiny_truncation_bound_still_bounds_the_gaussian():
    config = dp.DiscretizationConfig(discretization=1e-3, log_mass_truncation_bound=-1e6, max_conv_grid=4096)
    pld = dp.random_allocation_gaussian_pld(1.0, 1, 1, config)
    # e^-1e6 is below every double: the realization stops at tails of 1e-300, 37.1 deviations out.
    for delta in DELTAS:
        exact = gaussian_epsilon(delta, 1.0)
        assert exact <= pld.epsilon_at(delta) <= exact + loss_gap(1.0, config, 0, deviations=37.1)


# ---------------------------------------------------------------- bad input

SIGMA_MESSAGE = "Invalid parameter: noise_multiplier must be > 0, got "


@pytest.mark.parametrize(
    "sigma, t, k, message",
    [
        (0.0, 0, 0, SIGMA_MESSAGE + "0"),
        (-2.5, 10, 1, SIGMA_MESSAGE + "-2.5"),
        (math.nan, 10, 1, SIGMA_MESSAGE + "NaN"),
        (1.0, 0, 0, "Invalid parameter: t must be >= 1"),
        (1.0, 10, 0, "Invalid parameter: k must be in [1, t=10], got 0"),
        (1.0, 10, 11, "Invalid parameter: k must be in [1, t=10], got 11"),
        (1.0, 1, MAX_U64, "Invalid parameter: k must be in [1, t=1], got 18446744073709551615"),
    ],
)
def test_invalid_parameters(sigma, t, k, message):
    with pytest.raises(ValueError) as error:
        dp.random_allocation_gaussian_pld(sigma, t, k, SMALL)
    assert str(error.value) == message


def test_infinite_noise_has_a_degenerate_realization():
    with pytest.raises(RuntimeError, match=r"^Numerical error: degenerate quantile range \[0, 0\] at beta="):
        dp.random_allocation_gaussian_pld(math.inf, 4, 2, SMALL)


@pytest.mark.parametrize(
    "kwargs, parameter, exception",
    [
        (dict(noise_multiplier="x", t=2, k=1, config=SMALL), "noise_multiplier", TypeError),
        (dict(noise_multiplier=1.0, t=-1, k=1, config=SMALL), "t", OverflowError),
        (dict(noise_multiplier=1.0, t=2, k=2**64, config=SMALL), "k", OverflowError),
        (dict(noise_multiplier=1.0, t=2, k=1.5, config=SMALL), "k", TypeError),
        (dict(noise_multiplier=1.0, t=2, k=1, config=None), "config", TypeError),
    ],
)
def test_argument_conversion_errors_name_the_argument(kwargs, parameter, exception):
    with pytest.raises(exception) as error:
        dp.random_allocation_gaussian_pld(**kwargs)
    assert f"while processing '{parameter}'" in error.value.__notes__


@pytest.mark.parametrize(
    "t, k, max_conv_grid, message",
    [
        # One block of 1000 steps: 31 convolutions of up to 200 002 points, minutes of work.
        (1000, 1, 200000, "Invalid parameter: random allocation of 1000 steps in 1 blocks would run about "),
        # 2^64 - 1 single steps, or 2^63 - 1 blocks of two: beyond the self-composition count.
        (MAX_U64, MAX_U64, 32768, "Invalid parameter: self-composition count must not exceed 4294967295"),
        (MAX_U64, 2**63, 32768, "Invalid parameter: self-composition count must not exceed 4294967295"),
    ],
)
def test_huge_counts_are_refused_before_any_long_work(t, k, max_conv_grid, message):
    with pytest.raises(ValueError) as error:
        dp.random_allocation_gaussian_pld(1.0, t, k, dp.DiscretizationConfig(max_conv_grid=max_conv_grid))
    assert str(error.value).startswith(message)


def test_huge_block_on_a_small_grid_is_computed():
    config = dp.DiscretizationConfig(max_conv_grid=512)
    pld = dp.random_allocation_gaussian_pld(1.0, MAX_U64, 1, config)
    assert 0.0 < pld.epsilon_at(1e-5) < dp.random_allocation_gaussian_pld(1.0, 1000, 1, config).epsilon_at(1e-5) + 0.5
