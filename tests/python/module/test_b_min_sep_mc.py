"""BandMF under warm-start b-min-sep sampling, by Monte Carlo."""

import math

import pytest

import kesto_accounting as dp
from conftest import fingerprint

# 24 608 samples per direction: enough to see the confidence band, quick to draw.
MC = dp.DiscretizationConfig(discretization=1e-3, mc_resolution=1e-3)
FAILURE = 1e-6


def band_radius(config):
    """The KL radius ln(2n/beta)/n of the confidence band for config's sample count."""
    n = config.resolved_num_mc_samples
    return math.log(2 * n / config.mc_failure_probability) / n


def poisson_gaussian_reference(noise_multiplier, p, n, discretization):
    config = dp.DiscretizationConfig(discretization=discretization)
    base = dp.gaussian_pld(noise_multiplier, config)
    return (dp.poisson_pld(base, p) if p < 1 else base).self_compose(n)


# With bandwidth 1 every step is an independent Poisson-subsampled Gaussian with
# noise multiplier sigma / c0 (p = 1: the plain Gaussian), so the n-fold
# composition of that PLD is the exact answer up to its own discretization.
@pytest.mark.parametrize("c0, sigma, p, n", [(2.0, 2.0, 0.1, 20), (1.0, 0.8, 0.05, 30), (0.5, 0.75, 1.0, 3)])
def test_bandwidth_one_is_composed_poisson_subsampled_gaussian(c0, sigma, p, n):
    mc = dp.bandmf_b_min_sep_warm_mc_pld([c0], n, p, sigma, MC)
    fine = poisson_gaussian_reference(sigma / c0, p, n, 1e-4)
    coarse = poisson_gaussian_reference(sigma / c0, p, n, 1e-3)
    radius = band_radius(MC)
    assert mc.mc_resolution <= MC.mc_resolution * (1 + 1e-9)
    assert mc.mc_failure_probability == MC.mc_failure_probability
    for epsilon in (0.0, 0.25, 0.5, 1.0, 2.0, 3.0):
        reference = fine.delta_at(epsilon)
        # The reference is itself an upper bound; its discretization gap is at most
        # what refining the grid tenfold removed (measured below 0.0004).
        gap = coarse.delta_at(epsilon) - reference
        assert 0 <= gap < 5e-4
        assert mc.delta_at(epsilon) >= reference - gap, epsilon
        # Close: the band lowers a CDF value q by about sqrt(2 r q) + r (measured: at most 0.026 above).
        assert mc.delta_at(epsilon) <= reference + 1.5 * (math.sqrt(2 * radius * reference) + 2 * radius), epsilon
    for delta in (1e-1, 1e-2):
        assert mc.epsilon_at(delta) >= fine.epsilon_at(delta) - 1e-3, delta


def test_same_seed_same_pld_and_other_seeds_differ():
    coef = [1.0, 0.6, 0.3]
    first = dp.bandmf_b_min_sep_warm_mc_pld(coef, 12, 0.2, 1.1, MC)
    again = dp.bandmf_b_min_sep_warm_mc_pld(coef, 12, 0.2, 1.1, MC)
    other = dp.bandmf_b_min_sep_warm_mc_pld(coef, 12, 0.2, 1.1, dp.DiscretizationConfig(
        discretization=1e-3, mc_resolution=1e-3, seed=43))
    assert fingerprint(first) == fingerprint(again)
    assert fingerprint(first) != fingerprint(other)


def test_wider_band_with_more_participation_costs_more_privacy():
    # Coefficient mass spread over the band and a higher rate both raise the loss.
    narrow = dp.bandmf_b_min_sep_warm_mc_pld([1.0], 16, 0.05, 1.0, MC)
    wide = dp.bandmf_b_min_sep_warm_mc_pld([1.0, 0.8, 0.6, 0.4], 16, 0.05, 1.0, MC)
    frequent = dp.bandmf_b_min_sep_warm_mc_pld([1.0, 0.8, 0.6, 0.4], 16, 0.2, 1.0, MC)
    assert narrow.epsilon_at(1e-2) < wide.epsilon_at(1e-2) < frequent.epsilon_at(1e-2)


NAN = float("nan")
INF = float("inf")


@pytest.mark.parametrize("coef, n_steps, p, sigma, config, message", [
    ([], 0, NAN, NAN, dp.DiscretizationConfig(mc_resolution=1e-20),
     "Invalid parameter: requested mc_resolution=0.00000000000000000001 requires too many samples"),
    ([], 0, NAN, NAN, MC, "Invalid parameter: strategy_coef must be non-empty"),
    ([1.0], 0, NAN, NAN, MC, "Invalid parameter: n_steps must be > 0"),
    ([1.0], 4, 0.0, NAN, MC, "Invalid parameter: p must be in (0, 1], got 0"),
    ([1.0], 4, 1.0000001, 1.0, MC, "Invalid parameter: p must be in (0, 1], got 1.0000001"),
    ([1.0], 4, NAN, 1.0, MC, "Invalid parameter: p must be in (0, 1], got NaN"),
    ([1.0], 4, 0.5, 0.0, MC, "Invalid parameter: sigma must be > 0, got 0"),
    ([1.0], 4, 0.5, -1e-7, MC, "Invalid parameter: sigma must be > 0, got -0.0000001"),
    ([1.0], 4, 0.5, NAN, MC, "Invalid parameter: sigma must be > 0, got NaN"),
])
def test_bad_arguments_in_order(coef, n_steps, p, sigma, config, message):
    with pytest.raises(ValueError) as info:
        dp.bandmf_b_min_sep_warm_mc_pld(coef, n_steps, p, sigma, config)
    assert str(info.value) == message


@pytest.mark.parametrize("coef", [[1.0, NAN], [INF, 0.5], [1.0, -INF]])
def test_non_finite_coefficients_give_the_non_finite_sample_error(coef):
    with pytest.raises(RuntimeError, match="^Numerical error: non-finite privacy loss sample .* at index 0 of 24608;"):
        dp.bandmf_b_min_sep_warm_mc_pld(coef, 5, 0.3, 1.0, MC)


def test_huge_horizons_are_refused_before_anything_is_allocated():
    with pytest.raises(ValueError, match=r"^Invalid parameter: Monte Carlo sampling of 24608 privacy losses per "
                                         r"direction over 1099511627776 steps needs about [\d.]+ GiB of memory, "
                                         r"more than the [\d.]+ GiB this machine has; raise mc_resolution or "
                                         r"mc_failure_probability, or use fewer steps$"):
        dp.bandmf_b_min_sep_warm_mc_pld([1.0], 2**40, 0.5, 1.0, MC)
    with pytest.raises(OverflowError) as info:
        dp.bandmf_b_min_sep_warm_mc_pld([1.0], 2**64, 0.5, 1.0, MC)
    assert "while processing 'n_steps'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        dp.bandmf_b_min_sep_warm_mc_pld("1.0", 3, 0.5, 1.0, MC)
    assert "while processing 'strategy_coef'" in info.value.__notes__


def test_long_work_is_refused_up_front_with_its_estimate():
    # Within the memory, beyond minutes of work: a long chain, and a long band within the horizon.
    for coef, n_steps in (([1.0, 0.624], 10**6), ([0.5] * 20000, 20000)):
        with pytest.raises(ValueError, match=r"^Invalid parameter: Monte Carlo sampling of 24608 privacy losses per "
                                             rf"direction over {n_steps} steps would run about \d+ weighted "
                                             r"operations \(about \d+ s on one core\), above the limit of "
                                             r"120000000000 for one call; reduce the samples"):
            dp.bandmf_b_min_sep_warm_mc_pld(coef, n_steps, 0.05, 1.0, MC)
    band = [0.5] * 10**5
    handle = dp.register_b_min_sep_transcript_corpus(band, 10**5, 0.05, 50, 3)
    try:
        with pytest.raises(ValueError, match=r"^Invalid parameter: evaluating 50 stored samples per direction "
                                             r"over 100000 steps would run about \d+ weighted operations"):
            dp.bandmf_b_min_sep_pld_from_transcript_handle(handle, band, 0.05, 1.0, MC)
    finally:
        dp.drop_b_min_sep_transcript_corpus(handle)


def test_coefficients_past_the_horizon_are_never_read():
    # Only the band's length matters past the horizon (it sets the separation of participations).
    short = [0.9, 0.4, 0.2]
    results = [
        fingerprint(dp.bandmf_b_min_sep_warm_mc_pld(short + [tail] * 5000, 3, 0.3, 1.0, MC))
        for tail in (0.0, 7.0, float("nan"))
    ]
    assert results[0] == results[1] == results[2]
    handle = dp.register_b_min_sep_transcript_corpus(short + [0.0] * 5000, 3, 0.3, MC.resolved_num_mc_samples, MC.seed)
    try:
        stored = dp.bandmf_b_min_sep_pld_from_transcript_handle(handle, short + [0.0] * 5000, 0.3, 1.0, MC)
    finally:
        dp.drop_b_min_sep_transcript_corpus(handle)
    assert fingerprint(stored) == results[0]


def test_keywords_bind_like_positions():
    by_position = dp.bandmf_b_min_sep_warm_mc_pld([1.0, 0.5], 6, 0.3, 1.2, MC)
    by_name = dp.bandmf_b_min_sep_warm_mc_pld(config=MC, sigma=1.2, p=0.3, n_steps=6, strategy_coef=[1.0, 0.5])
    assert fingerprint(by_position) == fingerprint(by_name)
    with pytest.raises(TypeError, match=r"unexpected keyword argument 'steps'"):
        dp.bandmf_b_min_sep_warm_mc_pld([1.0], 6, 0.3, 1.2, MC, steps=3)

