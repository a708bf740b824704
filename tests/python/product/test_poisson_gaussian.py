"""The Poisson-subsampled Gaussian PLD discretized once from its exact curves.

Oracles: the subsampled Gaussian's hockey-stick curves in closed form, evaluated
with mpmath at 50 digits, and dp-accounting's pessimistic and optimistic PLDs.
"""

import mpmath
import pytest

import kesto
import kesto_accounting as dp

peer_pld = pytest.importorskip("dp_accounting.pld.privacy_loss_distribution")

mpmath.mp.dps = 50


def exact_delta(epsilon, sigma, q):
    """The larger of the two directions' delta(epsilon), sensitivity 1, to 50 digits."""
    eps, sigma, q = mpmath.mpf(epsilon), mpmath.mpf(sigma), mpmath.mpf(q)
    cdf = lambda x: mpmath.ncdf(x / sigma)  # noqa: E731
    deltas = [mpmath.mpf(0)]
    # Remove: (1 - q) N(0) + q N(1) against N(0); the region is x > x_r.
    if mpmath.exp(eps) > 1 - q:
        x = sigma**2 * mpmath.log((mpmath.exp(eps) - (1 - q)) / q) + mpmath.mpf(1) / 2
        deltas.append((1 - q) * (1 - cdf(x)) + q * (1 - cdf(x - 1)) - mpmath.exp(eps) * (1 - cdf(x)))
    # Add: N(0) against (1 - q) N(0) + q N(1); the region is x < x_a.
    if mpmath.exp(-eps) > 1 - q:
        x = sigma**2 * mpmath.log((mpmath.exp(-eps) - (1 - q)) / q) + mpmath.mpf(1) / 2
        deltas.append(cdf(x) - mpmath.exp(eps) * ((1 - q) * cdf(x) + q * cdf(x - 1)))
    return float(max(deltas))


@pytest.mark.parametrize(
    "sigma, q",
    [(0.3, 1e-5), (0.3, 0.5), (1.0, 1 - 1e-6), (1.1, 0.01), (5.0, 0.2), (50.0, 1e-5), (50.0, 1 - 1e-6)],
)
def test_never_below_the_exact_curve_at_the_grid_points(sigma, q):
    step = 1e-2
    pld = kesto.poisson_gaussian_pld(sigma, q, dp.DiscretizationConfig(discretization=step))
    largest = max(pld.epsilon_at(1e-15), step)
    for k in range(0, int(largest / step) + 2, max(1, int(largest / step) // 40)):
        epsilon = k * step
        assert pld.delta_at(epsilon) >= exact_delta(epsilon, sigma, q), epsilon


def peer_epsilon(sigma, q, steps, delta, pessimistic):
    pld = peer_pld.from_gaussian_mechanism(
        sigma,
        value_discretization_interval=1e-4,
        pessimistic_estimate=pessimistic,
        use_connect_dots=True,
        log_mass_truncation_bound=-50,
        sampling_prob=q,
    )
    return pld.self_compose(steps).get_epsilon_for_delta(delta)


@pytest.mark.parametrize(
    "sigma, q, steps, delta",
    [(1.1, 0.01, 1000, 1e-5), (0.8, 0.001, 100_000, 1e-5), (9.66, 0.1, 512, 1e-6), (20.0, 0.01, 1000, 1e-5),
     (2.0, 0.05, 100, 1e-7), (0.5, 0.1, 10, 1e-7)],
)
def test_within_the_peers_brackets(sigma, q, steps, delta):
    ours = kesto.poisson_gaussian_pld(sigma, q).self_compose(steps).epsilon_at(delta)
    assert peer_epsilon(sigma, q, steps, delta, False) <= ours <= peer_epsilon(sigma, q, steps, delta, True) + 1e-6


@pytest.mark.parametrize("sigma, q", [(0.8, 0.001), (2.0, 0.05), (1.1, 0.2)])
def test_tighter_than_subsampling_the_discretized_gaussian(sigma, q):
    config = dp.DiscretizationConfig(discretization=1e-3)
    fine = dp.DiscretizationConfig(discretization=1e-4)
    ours = kesto.poisson_gaussian_pld(sigma, q, config).self_compose(30).epsilon_at(1e-6)
    twice_rounded = dp.poisson_pld(dp.gaussian_pld(sigma, config), q).self_compose(30).epsilon_at(1e-6)
    limit = dp.poisson_pld(dp.gaussian_pld(sigma, fine), q).self_compose(30).epsilon_at(1e-6)
    assert ours <= twice_rounded
    assert abs(ours - limit) <= 0.02 * limit


def test_several_steps_at_once_match_one_by_one():
    steps = [(1.5 + 0.3 * i, 0.001 * (i + 1)) for i in range(5)]
    config = dp.DiscretizationConfig(discretization=1e-3)
    together = kesto.poisson_gaussian_plds(steps, config)
    alone = [kesto.poisson_gaussian_pld(sigma, q, config) for sigma, q in steps]
    assert [pld.__reduce__() for pld in together] == [pld.__reduce__() for pld in alone]


@pytest.mark.parametrize(
    "arguments, message",
    [
        ((1e-7, 0.1), "Invalid parameter: noise_multiplier must be >= 0.000001, got 0.0000001"),
        ((1.0, 0.0), "Invalid parameter: sampling rate must be in (0, 1), got 0"),
        ((1.0, 1.0), "Invalid parameter: sampling rate must be in (0, 1), got 1"),
        ((1.0, float("nan")), "Invalid parameter: sampling rate must be in (0, 1), got NaN"),
    ],
)
def test_bad_input_gets_the_module_functions_messages(arguments, message):
    with pytest.raises(ValueError) as ours:
        kesto.poisson_gaussian_pld(*arguments)
    assert message in str(ours.value)
    sigma, q = arguments
    with pytest.raises(ValueError) as module:
        dp.poisson_pld(dp.gaussian_pld(sigma, dp.DiscretizationConfig()), q)
    assert str(module.value) == str(ours.value)


def test_bad_sensitivity_and_step_lists_are_refused():
    with pytest.raises(ValueError, match="sensitivity must be a positive finite number, got -1"):
        kesto.poisson_gaussian_pld(1.0, 0.1, sensitivity=-1.0)
    with pytest.raises(ValueError, match="sampling rate must be in"):
        kesto.poisson_gaussian_plds([(1.0, 0.1), (1.0, 2.0)])


@pytest.mark.parametrize(
    "batch_size_max, dataset_size, untruncated",
    [(1000, 1000, True), (5000, 1000, True), (300, 10_000, False)],
)
def test_truncated_batches_take_the_exact_path_only_without_truncation(batch_size_max, dataset_size, untruncated):
    from kesto.poisson_gaussian import truncated_poisson_gaussian_pld

    config = dp.DiscretizationConfig(discretization=1e-3)
    ours = truncated_poisson_gaussian_pld(1.1, 0.02, batch_size_max, dataset_size, config)
    expected = (
        kesto.poisson_gaussian_pld(1.1, 0.02, config)
        if untruncated
        else dp.truncated_poisson_gaussian_pld(1.1, 0.02, batch_size_max, dataset_size, config)
    )
    assert ours.__reduce__() == expected.__reduce__()


@pytest.mark.parametrize("arguments", [(1e-7, 0.1, 10, 10), (1.0, 1.5, 10, 10), (1.0, 0.1, 0, 10), (1.0, 0.1, 10, 0)])
def test_truncated_batches_refuse_as_the_module_does(arguments):
    from kesto.poisson_gaussian import truncated_poisson_gaussian_pld

    config = dp.DiscretizationConfig()
    with pytest.raises(ValueError) as ours:
        truncated_poisson_gaussian_pld(*arguments, config)
    with pytest.raises(ValueError) as module:
        dp.truncated_poisson_gaussian_pld(*arguments, config)
    assert str(ours.value) == str(module.value)
