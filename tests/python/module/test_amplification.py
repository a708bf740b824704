"""Sampling amplification: Poisson, parallel Poisson and truncated Poisson."""

import inspect
import math

import numpy as np
import pytest
from scipy import optimize
from scipy.stats import binom, norm

import kesto_accounting as dp

DEFAULT = dp.DiscretizationConfig()
COARSE = dp.DiscretizationConfig(discretization=1e-3)

# Largest relative excess of a Poisson-subsampled Gaussian PLD over the exact
# curve at the default grid step (measured: 0.066%).
POISSON_GAP = 2e-3
# The same for the analytic curves discretized by connect-the-dots at step 1e-3
# (measured: 5e-6 between grid points, round-off on them).
ANALYTIC_GAP = 1e-4


# ---------------------------------------------------------------- exact curves
# Written from the output distributions, independently of the library.


def half_line_delta(below_p, below_q, epsilon, lo=-40.0, hi=40.0):
    """max over t of P(x < t) - e^eps Q(x < t), for a loss decreasing in x."""

    def gap(t):
        return below_p(t) - math.exp(epsilon) * below_q(t)

    grid = np.linspace(lo, hi, 4001)
    best = float(grid[np.argmax(gap(grid))])
    step = (hi - lo) / 4000
    found = optimize.minimize_scalar(
        lambda t: -gap(t), bounds=(best - step, best + step), method="bounded", options={"xatol": 1e-12}
    )
    return max(float(gap(best)), float(gap(found.x)), 0.0)


def mixture_below(weights, sigma, sign):
    return lambda t: sum(w * norm.cdf((t - sign * c) / sigma) for c, w in enumerate(weights))


def remove_delta(epsilon, sigma, q):
    """q N(-1) + (1 - q) N(0) against N(0): the remove pair reflected, loss decreasing."""
    return half_line_delta(mixture_below([1 - q, q], sigma, -1), lambda t: norm.cdf(t / sigma), epsilon)


def add_delta(epsilon, sigma, q):
    return half_line_delta(lambda t: norm.cdf(t / sigma), mixture_below([1 - q, q], sigma, 1), epsilon)


def replace_delta(epsilon, sigma, q):
    def below(shift):
        return lambda t: q * norm.cdf((t - shift) / sigma) + (1 - q) * norm.cdf(t / sigma)

    return half_line_delta(below(-1.0), below(1.0), epsilon)


def poisson_gaussian_delta(epsilon, sigma, q):
    return max(remove_delta(epsilon, sigma, q), add_delta(epsilon, sigma, q))


# ---------------------------------------------------------------- signatures


@pytest.mark.parametrize(
    "function, parameters",
    [
        (dp.poisson_pld, ["base", "rate"]),
        (
            dp.truncated_poisson_gaussian_pld,
            ["noise_multiplier", "rate", "batch_size_max", "dataset_size", "config"],
        ),
        (dp.parallel_poisson_gaussian_pld, ["noise_multiplier", "rate", "microbatches", "config"]),
    ],
)
def test_signatures_and_keyword_calls(function, parameters):
    assert list(inspect.signature(function).parameters) == parameters
    assert function.__doc__.splitlines()[0].startswith(("Apply plain", "Compute the PLD"))
    values = {
        "base": dp.gaussian_pld(2.0, COARSE),
        "rate": 0.01,
        "noise_multiplier": 2.0,
        "batch_size_max": 10,
        "dataset_size": 1000,
        "microbatches": 2,
        "config": COARSE,
    }
    pld = function(**{name: values[name] for name in parameters})
    assert isinstance(pld, dp.Pld)


# ---------------------------------------------------------------- bad input

RATE_MESSAGE = "Invalid parameter: sampling rate must be in (0, 1), got "


@pytest.mark.parametrize("rate, shown", [(0.0, "0"), (1.0, "1"), (math.nan, "NaN"), (-0.5, "-0.5"), (2, "2")])
def test_rates_outside_the_open_unit_interval(rate, shown):
    base = dp.gaussian_pld(2.0, COARSE)
    calls = [
        lambda: dp.poisson_pld(base, rate),
        lambda: dp.parallel_poisson_gaussian_pld(2.0, rate, 3, COARSE),
        lambda: dp.truncated_poisson_gaussian_pld(2.0, rate, 10, 100, COARSE),
    ]
    for call in calls:
        with pytest.raises(ValueError) as error:
            call()
        assert str(error.value) == RATE_MESSAGE + shown


SIGMA_MESSAGE = "Invalid parameter: noise_multiplier must be >= 0.000001, got "


@pytest.mark.parametrize(
    "call, exception, message",
    [
        (lambda: dp.parallel_poisson_gaussian_pld(9.99e-7, 0.1, 2, COARSE), ValueError, SIGMA_MESSAGE + "0.000000999"),
        (lambda: dp.truncated_poisson_gaussian_pld(0.0, 0.1, 0, 0, COARSE), ValueError, SIGMA_MESSAGE + "0"),
        (lambda: dp.parallel_poisson_gaussian_pld(1.0, 0.1, 0, COARSE), ValueError,
         "Invalid parameter: microbatches must be > 0"),
        (lambda: dp.truncated_poisson_gaussian_pld(1.0, 0.1, 0, 0, COARSE), ValueError,
         "Invalid parameter: batch_size_max must be > 0"),
        (lambda: dp.truncated_poisson_gaussian_pld(1.0, 0.1, 10, 0, COARSE), ValueError,
         "Invalid parameter: dataset_size must be > 0"),
        (lambda: dp.parallel_poisson_gaussian_pld(1.0, 0.5, 2**64 - 1, COARSE), ValueError,
         "Invalid parameter: microbatches=18446744073709551615 at rate 0.5 needs more than 4096 binomial "
         "mixture components"),
    ],
)
def test_invalid_parameters(call, exception, message):
    with pytest.raises(exception) as error:
        call()
    assert str(error.value) == message


@pytest.mark.parametrize("sigma", [math.nan, math.inf])
@pytest.mark.parametrize(
    "build",
    [
        lambda s: dp.parallel_poisson_gaussian_pld(s, 0.1, 2, COARSE),
        lambda s: dp.truncated_poisson_gaussian_pld(s, 0.1, 10, 100, COARSE),
    ],
)
def test_non_finite_noise_has_no_loss_range(build, sigma):
    with pytest.raises(ValueError, match="^Infinite bounds: "):
        build(sigma)


@pytest.mark.parametrize(
    "call, parameter, exception",
    [
        (lambda: dp.poisson_pld("not a pld", 0.1), "base", TypeError),
        (lambda: dp.poisson_pld(dp.gaussian_pld(2.0, COARSE), "x"), "rate", TypeError),
        (lambda: dp.parallel_poisson_gaussian_pld(1.0, 0.1, -1, COARSE), "microbatches", OverflowError),
        (lambda: dp.parallel_poisson_gaussian_pld(1.0, 0.1, 2**64, COARSE), "microbatches", OverflowError),
        (lambda: dp.truncated_poisson_gaussian_pld(1.0, 0.1, 10, -5, COARSE), "dataset_size", OverflowError),
        (lambda: dp.truncated_poisson_gaussian_pld(1.0, 0.1, 10, 100, None), "config", TypeError),
    ],
)
def test_argument_conversion_errors_name_the_argument(call, parameter, exception):
    with pytest.raises(exception) as error:
        call()
    assert f"while processing '{parameter}'" in error.value.__notes__


# ---------------------------------------------------------------- Poisson


@pytest.mark.parametrize("sigma", [0.8, 1.1, 2.0, 4.0])
@pytest.mark.parametrize("q", [0.001, 0.01, 0.1, 0.5])
def test_poisson_gaussian_never_below_the_exact_curve(sigma, q):
    pld = dp.poisson_pld(dp.gaussian_pld(sigma, DEFAULT), q)
    for epsilon in [0.0, 0.01, 0.1, 0.3, 1.0, 2.0]:
        exact = poisson_gaussian_delta(epsilon, sigma, q)
        got = pld.delta_at(epsilon)
        assert got >= exact * (1 - 1e-9), (epsilon, got, exact)
        assert got <= exact * (1 + POISSON_GAP) + 1e-13, (epsilon, got, exact)


def test_gaussian_pld_read_before_or_after_subsampling_is_the_same():
    # gaussian_pld builds its masses on first read; poisson_pld does not read them.
    first_read = dp.gaussian_pld(1.1, DEFAULT)
    text = repr(first_read)
    subsampled_after_read = dp.poisson_pld(first_read, 0.01)
    never_read = dp.gaussian_pld(1.1, DEFAULT)
    subsampled_unread = dp.poisson_pld(never_read, 0.01)
    assert repr(never_read) == text
    assert never_read.epsilon_at(1e-5) == first_read.epsilon_at(1e-5)
    assert repr(subsampled_unread) == repr(subsampled_after_read)
    for epsilon in [0.0, 0.1, 1.0]:
        assert subsampled_unread.delta_at(epsilon) == subsampled_after_read.delta_at(epsilon)


def test_poisson_composition_stays_above_a_single_step():
    # T steps can never leak less than one.
    step = dp.poisson_pld(dp.gaussian_pld(1.1, DEFAULT), 0.01)
    assert step.self_compose(100).epsilon_at(1e-5) > step.epsilon_at(1e-5)


# ---------------------------------------------------------------- parallel Poisson


def test_one_microbatch_is_plain_poisson():
    parallel = dp.parallel_poisson_gaussian_pld(1.5, 0.05, 1, COARSE)
    plain = dp.poisson_pld(dp.gaussian_pld(1.5, COARSE), 0.05)
    for epsilon in [-0.1, 0.0, 0.05, 0.2, 1.0]:
        assert parallel.delta_at(epsilon) == plain.delta_at(epsilon)
    assert parallel.epsilon_at(1e-6) == plain.epsilon_at(1e-6)


def test_epsilon_never_decreases_with_more_microbatches():
    epsilons = [dp.parallel_poisson_gaussian_pld(1.0, 0.05, m, COARSE).epsilon_at(1e-5) for m in [1, 2, 3, 5, 8]]
    assert epsilons == sorted(epsilons)
    assert epsilons[-1] > epsilons[0]


@pytest.mark.parametrize("sigma, q, m", [(1.0, 0.5, 2), (2.0, 0.1, 3)])
def test_parallel_never_below_the_exact_mixture(sigma, q, m):
    weights = [binom.pmf(c, m, q) for c in range(m + 1)]
    pld = dp.parallel_poisson_gaussian_pld(sigma, q, m, COARSE)
    plain_below = lambda t: norm.cdf(t / sigma)  # noqa: E731
    for epsilon in [0.0, 0.1, 0.5, 1.0, math.log(4.0) - 1e-3, 2.0]:
        exact = max(
            half_line_delta(mixture_below(weights, sigma, -1), plain_below, epsilon),
            half_line_delta(plain_below, mixture_below(weights, sigma, 1), epsilon),
        )
        got = pld.delta_at(epsilon)
        assert got >= exact * (1 - 1e-9), (epsilon, got, exact)
        assert got <= exact * (1 + ANALYTIC_GAP) + 1e-14, (epsilon, got, exact)


def test_huge_microbatch_count_with_a_tiny_rate_is_not_private_for_free():
    # How long this takes is measured by benchmarks/bench_amplification.py.
    pld = dp.parallel_poisson_gaussian_pld(2.0, 1e-20, 2**64 - 1, COARSE)
    # The record is included with probability 1 - exp(-0.184) = 0.17.
    assert pld.delta_at(0.0) > 0.03


# ---------------------------------------------------------------- truncated Poisson


def test_no_truncation_is_plain_poisson():
    plain = dp.poisson_pld(dp.gaussian_pld(1.0, COARSE), 0.01)
    for batch, dataset in [(100, 100), (1000, 10000)]:
        pld = dp.truncated_poisson_gaussian_pld(1.0, 0.01, batch, dataset, COARSE)
        assert [pld.delta_at(e) for e in (0.0, 0.5, 1.0)] == [plain.delta_at(e) for e in (0.0, 0.5, 1.0)]


@pytest.mark.parametrize("sigma, q, batch, dataset", [(1.0, 0.05, 60, 1000), (2.0, 0.2, 25, 100)])
def test_truncated_never_below_the_curves_it_mixes(sigma, q, batch, dataset):
    tau = binom.sf(batch - 1, dataset - 1, q)
    q_t = batch * binom.sf(batch, dataset, q) / dataset / tau
    assert 1e-6 < tau < 1
    pld = dp.truncated_poisson_gaussian_pld(sigma, q, batch, dataset, COARSE)
    for epsilon in [0.0, 0.1, 0.5, 1.0, 2.0]:
        exact = tau * replace_delta(epsilon, sigma / 2, q_t) + (1 - tau) * poisson_gaussian_delta(epsilon, sigma, q)
        got = pld.delta_at(epsilon)
        assert got >= exact * (1 - 1e-9), (epsilon, got, exact)
        assert got <= exact * (1 + ANALYTIC_GAP) + 1e-14, (epsilon, got, exact)
