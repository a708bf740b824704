"""Balls-in-bins Monte Carlo PLD: soundness against exact curves, determinism, bad input."""

import math
import re

import numpy as np
import pytest
from scipy import optimize
from scipy.stats import norm

import kesto_accounting as dp
from conftest import fingerprint

DEFAULT = dp.DiscretizationConfig()
# About 260 000 samples per direction instead of 2.9 million.
LIGHT = dp.DiscretizationConfig(mc_resolution=1e-4)


def band_radius(config):
    """ln(2n / beta) / n for the smallest admissible n, recovered from the resolution it meets."""
    return -math.log1p(-config.mc_resolution)


def allowed_gap(delta, config):
    """How far above the exact delta the estimate may lie: the KL band's half-width
    sqrt(2 r delta (1 - delta)) (with a quarter of margin, the sampling noise) plus
    the unresolved mass and the grid step's worth of loss."""
    width = math.sqrt(2 * band_radius(config) * delta * (1 - delta))
    return 1.25 * width + 1.5 * config.mc_resolution + 2 * config.discretization * delta


# ---------------------------------------------------------------- exact curves
# Written from the dominating pair, independently of the library.


def gaussian_delta(mu, epsilon):
    return norm.cdf(-epsilon / mu + mu / 2) - math.exp(epsilon) * norm.cdf(-epsilon / mu - mu / 2)


def gaussian_epsilon(mu, delta):
    if gaussian_delta(mu, 0.0) <= delta:
        return 0.0
    return optimize.brentq(lambda e: gaussian_delta(mu, e) - delta, 0.0, 100.0, xtol=1e-13)


def two_bin_deltas(gram, sigma, epsilons):
    """max over directions of the hockey-stick divergence of P = (N(m1) + N(m2)) / 2
    against Q = N(0) in the plane, by quadrature on a fine grid; m1, m2 have Gram matrix `gram`."""
    means = np.linalg.cholesky(np.array(gram, dtype=float).reshape(2, 2))
    reach = 9 * sigma + math.sqrt(max(gram[0], gram[3]))
    x = np.linspace(-reach, reach, 2001)
    step = x[1] - x[0]
    xs, ys = np.meshgrid(x, x, indexing="ij")

    def density(mx, my):
        return np.exp(-((xs - mx) ** 2 + (ys - my) ** 2) / (2 * sigma**2)) / (2 * math.pi * sigma**2)

    q = density(0.0, 0.0)
    p = 0.5 * density(*means[0]) + 0.5 * density(*means[1])
    deltas = []
    for epsilon in epsilons:
        remove = np.maximum(p - math.exp(epsilon) * q, 0).sum() * step * step
        add = np.maximum(q - math.exp(epsilon) * p, 0).sum() * step * step
        deltas.append(max(remove, add))
    return deltas


# ---------------------------------------------------------------- soundness


@pytest.fixture(scope="module")
def one_bin():
    """b = 1, G = [2.25], sigma = 1.5: exactly the Gaussian mechanism with mu = 1."""
    return dp.bnb_mc_pld([2.25], 1, 1.5, DEFAULT)


EPSILONS = [0.0, 0.25, 0.5, 1.0, 2.0, 3.0, 4.0, 5.0]


@pytest.mark.parametrize("epsilon", EPSILONS)
def test_one_bin_delta_is_pessimistic_and_close(one_bin, epsilon):
    exact = gaussian_delta(1.0, epsilon)
    estimate = one_bin.delta_at(epsilon)
    assert estimate >= exact
    assert estimate - exact <= allowed_gap(exact, DEFAULT)


# Measured epsilon excess at the default configuration: 0.007 at delta 0.1, 0.014 at
# 1e-2, 0.042 at 1e-3, 0.13 at 1e-4; at delta = 2e-5, twice the unresolved mass, 0.4.
@pytest.mark.parametrize(
    "delta, gap", [(0.3, 0.02), (0.1, 0.02), (1e-2, 0.03), (1e-3, 0.07), (1e-4, 0.2), (2e-5, 0.6), (1e-5, math.inf)]
)
def test_one_bin_epsilon_is_pessimistic_and_close(one_bin, delta, gap):
    exact = gaussian_epsilon(1.0, delta)
    estimate = one_bin.epsilon_at(delta)
    assert estimate >= exact
    assert estimate - exact <= gap


def test_one_bin_carries_its_monte_carlo_metadata(one_bin):
    assert one_bin.mc_failure_probability == DEFAULT.mc_failure_probability
    assert 0 < one_bin.mc_resolution <= DEFAULT.mc_resolution
    assert one_bin.infinity_mass == one_bin.mc_resolution
    # A delta at or below the unresolved mass cannot be certified.
    assert one_bin.epsilon_at(one_bin.mc_resolution) == math.inf


@pytest.mark.parametrize(
    "gram, sigma",
    [
        ([1.0, 0.0, 0.0, 1.0], 1.0),  # orthogonal bins
        ([1.0, 0.5, 0.5, 1.0], 1.0),  # correlated, equal norms
        ([2.0, 0.3, 0.3, 0.5], 1.0),  # unequal norms
        ([4.0, -1.0, -1.0, 4.0], 2.5),
    ],
)
def test_two_bins_against_quadrature(gram, sigma):
    pld = dp.bnb_mc_pld(gram, 2, sigma, LIGHT)
    epsilons = [0.0, 0.5, 1.0, 2.0, 3.0]
    for epsilon, exact in zip(epsilons, two_bin_deltas(gram, sigma, epsilons)):
        estimate = pld.delta_at(epsilon)
        assert estimate >= exact - 1e-7, epsilon  # quadrature error
        assert estimate - exact <= allowed_gap(exact, LIGHT), epsilon


@pytest.mark.parametrize("b, g, sigma", [(2, 1.0, 1.0), (4, 2.0, 1.5), (8, 1.0, 0.7)])
def test_orthogonal_bins_are_one_out_of_b_random_allocation(b, g, sigma):
    """G = g I_b is the pair of 1-out-of-b random allocation with noise multiplier
    sigma / sqrt(g), computed deterministically by its own accountant."""
    gram = [g if i == j else 0.0 for i in range(b) for j in range(b)]
    estimate = dp.bnb_mc_pld(gram, b, sigma, LIGHT)
    deterministic = dp.random_allocation_gaussian_pld(sigma / math.sqrt(g), b, 1, DEFAULT)
    for epsilon in (0.0, 0.5, 1.0, 2.0, 3.0):
        reference = deterministic.delta_at(epsilon)
        # The deterministic curve is itself an upper bound, above the exact one
        # by its grid's rounding (measured below 0.1%).
        assert estimate.delta_at(epsilon) >= reference * (1 - 2e-3), epsilon
        assert estimate.delta_at(epsilon) - reference <= allowed_gap(reference, LIGHT), epsilon


def test_more_noise_means_less_loss():
    gram = [1.0, 0.2, 0.0, 0.2, 0.2, 1.0, 0.2, 0.0, 0.0, 0.2, 1.0, 0.2, 0.2, 0.0, 0.2, 1.0]
    deltas = [dp.bnb_mc_pld(gram, 4, sigma, LIGHT).delta_at(1.0) for sigma in (0.5, 1.0, 2.0)]
    assert deltas[0] > deltas[1] > deltas[2]


# ---------------------------------------------------------------- determinism


def test_same_seed_same_bits_other_seed_other_samples():
    gram = [1.0, 0.3, 0.3, 1.0]
    first = dp.bnb_mc_pld(gram, 2, 1.0, LIGHT)
    assert fingerprint(dp.bnb_mc_pld(gram, 2, 1.0, LIGHT)) == fingerprint(first)
    other = dp.bnb_mc_pld(gram, 2, 1.0, dp.DiscretizationConfig(mc_resolution=1e-4, seed=43))
    assert fingerprint(other) != fingerprint(first)
    wrapped = dp.bnb_mc_pld(gram, 2, 1.0, dp.DiscretizationConfig(mc_resolution=1e-4, seed=2**64 - 1))
    assert fingerprint(wrapped) != fingerprint(first)


# ---------------------------------------------------------------- bad input

NAN = float("nan")
INF = float("inf")


@pytest.mark.parametrize(
    "gram, num_bins, sigma, config, error, message",
    [
        ([1.0] * 5, 2, 1.0, LIGHT, ValueError, "Invalid parameter: Gram matrix size 5 doesn't match num_bins²=4"),
        ([1.0] * 5, 2, -1.0, LIGHT, ValueError, "Invalid parameter: Gram matrix size 5 doesn't match num_bins²=4"),
        ([], 0, 1.0, LIGHT, ValueError, "Invalid parameter: b must be >= 1"),
        ([], 0, 0.0, LIGHT, ValueError, "Invalid parameter: sigma must be > 0, got 0"),
        ([1.0], 1, -2.5, LIGHT, ValueError, "Invalid parameter: sigma must be > 0, got -2.5"),
        ([1.0], 1, NAN, LIGHT, ValueError, "Invalid parameter: sigma must be > 0, got NaN"),
        ([1.0], 1, -INF, LIGHT, ValueError, "Invalid parameter: sigma must be > 0, got -inf"),
        (
            [1.0, 2.0, 2.0, 1.0], 2, 1.0, LIGHT, RuntimeError,
            "Numerical error: Gram matrix is not positive semi-definite: pivot -3 at row 1 (b=2, cyclic bandwidth=1, "
            "max_diag=1). Refusing to regularise — the sampled covariance would not be the Gram matrix.",
        ),
        (
            [1.0, INF, INF, 1.0], 2, 1.0, LIGHT, RuntimeError,
            "Numerical error: Gram matrix is not positive semi-definite: pivot -inf at row 1 (b=2, cyclic "
            "bandwidth=1, max_diag=1). Refusing to regularise — the sampled covariance would not be the Gram matrix.",
        ),
        (
            [1.0] * 4, 2, 1.0, dp.DiscretizationConfig(mc_resolution=1e-4, max_grid_size=2), ValueError,
            "Invalid parameter: max_grid_size must be at least 3 for Monte Carlo PLDs",
        ),
        (
            # Configuration errors come before any look at the Gram matrix.
            [1.0] * 5, 2, 1.0, dp.DiscretizationConfig(mc_resolution=1e-300), ValueError,
            "Invalid parameter: requested mc_resolution=" + "0." + "0" * 299 + "1 requires too many samples",
        ),
    ],
)
def test_bad_input_is_refused_with_its_message(gram, num_bins, sigma, config, error, message):
    with pytest.raises(error) as caught:
        dp.bnb_mc_pld(gram, num_bins, sigma, config)
    assert str(caught.value) == message


@pytest.mark.parametrize("gram, shown", [([NAN], "NaN"), ([INF], r"-?(inf|NaN)"), ([1.0, NAN, NAN, 1.0], "NaN")])
def test_non_finite_gram_entries_give_non_finite_samples(gram, shown):
    # NaN is skipped by the factorisation; the losses it poisons are refused.
    b = int(math.isqrt(len(gram)))
    with pytest.raises(RuntimeError) as caught:
        dp.bnb_mc_pld(gram, b, 1.0, LIGHT)
    assert re.fullmatch(
        r"Numerical error: non-finite privacy loss sample " + shown + r" at index \d+ of \d+; the sampler is "
        r"ill-conditioned \(check the Cholesky factor and the Gram matrix\)",
        str(caught.value),
    )


def test_out_of_band_entry_fails_the_residual_check():
    b = 8
    gram = np.zeros((b, b))
    for i in range(b):
        gram[i, i] = 1.0
        gram[i, (i + 1) % b] = gram[(i + 1) % b, i] = 0.25
    gram[1, 4] = gram[4, 1] = 1e-7
    with pytest.raises(RuntimeError) as caught:
        dp.bnb_mc_pld(gram.ravel().tolist(), b, 1.0, LIGHT)
    assert str(caught.value) == (
        "Numerical error: Cholesky does not reproduce the Gram matrix: max|G - LLᵀ| = 0.0000001 "
        "(tolerance 0.00000001, b=8). The sampled covariance would not be G."
    )


def test_sample_counts_beyond_the_machine_are_refused_up_front():
    with pytest.raises(ValueError) as caught:
        dp.bnb_mc_pld([1.0], 1, 1.0, dp.DiscretizationConfig(mc_resolution=1e-13))
    assert re.fullmatch(
        r"Invalid parameter: Monte Carlo sampling of \d+ privacy losses per direction needs about [\d.]+ GiB of "
        r"memory, more than the [\d.]+ GiB this machine has; raise mc_resolution or mc_failure_probability",
        str(caught.value),
    )


def test_minutes_of_sampling_are_refused_up_front_with_the_estimate():
    identity = [float(i == j) for i in range(300) for j in range(300)]
    config = dp.DiscretizationConfig(mc_resolution=1e-6)
    refusal = (r"Invalid parameter: {} would run about \d+ weighted operations \(about \d+ s on one core\), "
               r"above the limit of 120000000000 for one call; reduce {}")
    n = config.resolved_num_mc_samples
    with pytest.raises(ValueError) as caught:
        dp.bnb_mc_pld(identity, 300, 1.0, config)
    assert re.fullmatch(
        refusal.format(rf"Monte Carlo sampling of {n} privacy losses per direction over 300 bins",
                       r"the samples \(raise mc_resolution or mc_failure_probability\) or the bins"),
        str(caught.value),
    )


def test_argument_conversion_errors():
    with pytest.raises(TypeError):
        dp.bnb_mc_pld("not a list", 1, 1.0, LIGHT)
    with pytest.raises((TypeError, OverflowError, ValueError)):
        dp.bnb_mc_pld([1.0], -1, 1.0, LIGHT)
    with pytest.raises(TypeError):
        dp.bnb_mc_pld([1.0], 1, 1.0, "config")
    assert dp.bnb_mc_pld([1.0], 1, 2, LIGHT).delta_at(0.0) > 0  # an integer sigma is accepted
