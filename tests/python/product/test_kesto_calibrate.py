"""Calibration guarantees: the answer meets the target at the caller's configuration,
and a value within the tolerance beyond it does not."""

import math
import re

import pytest

import kesto
import kesto.accounting as dp
from kesto import calibrate

CONFIG = dp.DiscretizationConfig(discretization=1e-3)
DELTA = 1e-5


def epsilon(scheme, sigma, steps, config=CONFIG, delta=DELTA):
    return kesto.run_pld(scheme, sigma, steps, config).epsilon_at(delta)


NOISE_CASES = [
    (kesto.Poisson(0.01), 1000, 1.0),
    (kesto.Poisson(0.01), 1000, 3.0),
    (kesto.Poisson(0.001), 20000, 0.5),
    (kesto.Gaussian(), 1, 0.5),
    (kesto.Gaussian(), 50, 8.0),
    (kesto.TruncatedPoisson(0.02, 40, 1000), 200, 2.0),
    (kesto.ParallelPoisson(0.01, 2), 200, 1.5),
    (kesto.RandomAllocation(t=100, k=2), 200, 2.0),
]


@pytest.mark.parametrize("scheme, steps, target", NOISE_CASES)
def test_noise_multiplier_meets_the_target_within_the_tolerance(scheme, steps, target):
    result = calibrate.noise_multiplier(scheme, target_epsilon=target, delta=DELTA, steps=steps, config=CONFIG)
    assert result.parameter == "noise_multiplier" and not result.at_limit
    # The stated epsilon is the one at the caller's configuration, and meets the target.
    assert result.epsilon == epsilon(scheme, result.value, steps)
    assert result.epsilon <= target
    # Less noise by at most the tolerance misses it: the answer is near the optimum.
    assert result.value / (1 + result.tolerance) <= result.bound < result.value
    assert epsilon(scheme, result.bound, steps) > target


def test_a_tighter_tolerance_lands_nearer_the_edge():
    loose = calibrate.noise_multiplier(kesto.Poisson(0.01), target_epsilon=2.0, delta=DELTA, steps=500, config=CONFIG, tolerance=0.05)
    tight = calibrate.noise_multiplier(kesto.Poisson(0.01), target_epsilon=2.0, delta=DELTA, steps=500, config=CONFIG)
    assert tight.value <= loose.value
    assert loose.value / loose.bound <= 1.05


@pytest.mark.parametrize(
    "scheme, sigma, target",
    [(kesto.Poisson(0.01), 1.1, 2.0), (kesto.Gaussian(), 20.0, 1.0), (kesto.ParallelPoisson(0.02, 3), 2.0, 1.0)],
)
def test_max_steps_meets_the_target_within_the_tolerance(scheme, sigma, target):
    result = calibrate.max_steps(scheme, noise_multiplier=sigma, target_epsilon=target, delta=DELTA, config=CONFIG)
    steps = result.value
    assert isinstance(steps, int) and not result.at_limit
    assert result.epsilon == epsilon(scheme, sigma, steps) <= target
    assert steps < result.bound <= steps + max(1, math.floor(result.tolerance * steps))
    assert epsilon(scheme, sigma, result.bound) > target


def test_max_steps_counts_whole_rounds_of_random_allocation():
    scheme = kesto.RandomAllocation(t=50)
    result = calibrate.max_steps(scheme, noise_multiplier=1.0, target_epsilon=2.0, delta=DELTA, config=CONFIG)
    assert result.value % 50 == 0 and result.bound % 50 == 0
    assert epsilon(scheme, 1.0, result.value) <= 2.0 < epsilon(scheme, 1.0, result.bound)


@pytest.mark.parametrize(
    "scheme, sigma, steps, target",
    [(kesto.Poisson(0.5), 1.1, 1000, 2.0), (kesto.TruncatedPoisson(0.01, 300, 10000), 1.0, 500, 1.0)],
)
def test_max_rate_meets_the_target_within_the_tolerance(scheme, sigma, steps, target):
    result = calibrate.max_rate(scheme, noise_multiplier=sigma, target_epsilon=target, delta=DELTA, steps=steps, config=CONFIG)
    rate = result.value
    assert result.epsilon == epsilon(kesto.schemes.with_rate(scheme, rate), sigma, steps) <= target
    assert rate < result.bound <= rate * (1 + result.tolerance)
    assert epsilon(kesto.schemes.with_rate(scheme, result.bound), sigma, steps) > target


def test_a_range_that_meets_the_target_everywhere_is_reported_as_its_end():
    result = calibrate.max_steps(kesto.Poisson(0.001), noise_multiplier=10.0, target_epsilon=8.0, delta=DELTA, config=CONFIG, limit=5000)
    assert result.at_limit and result.bound is None and result.value == 5000
    assert result.epsilon <= 8.0
    assert "end of the searched range" in str(result)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: calibrate.noise_multiplier(kesto.Poisson(0.1), target_epsilon=1e-3, delta=DELTA, steps=100000, max_noise_multiplier=5.0, config=CONFIG),
         "no noise multiplier up to 5 meets epsilon 0.001"),
        (lambda: calibrate.max_steps(kesto.Gaussian(), noise_multiplier=0.5, target_epsilon=1.0, delta=DELTA, config=CONFIG),
         "not even 1 step"),
    ],
)
def test_an_unreachable_target_is_reported(call, message):
    with pytest.raises(kesto.CalibrationError, match=message):
        call()


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(target_epsilon=0.0), "target_epsilon must be positive"),
        (dict(target_epsilon=-1.0), "target_epsilon must be positive"),
        (dict(target_epsilon=math.inf), "target_epsilon must be positive"),
        (dict(delta=0.0), r"delta must be in \(0, 1\)"),
        (dict(delta=1.0), r"delta must be in \(0, 1\)"),
        (dict(tolerance=0.0), "tolerance must be in"),
        (dict(steps=0), "steps must be a positive integer"),
        (dict(max_noise_multiplier=0.001), "max_noise_multiplier must be"),
    ],
)
def test_bad_values_are_refused(kwargs, message):
    arguments = dict(target_epsilon=1.0, delta=DELTA, steps=100, config=CONFIG) | kwargs
    with pytest.raises(ValueError, match=message):
        calibrate.noise_multiplier(kesto.Poisson(0.01), **arguments)


def test_the_rate_of_a_scheme_without_one_cannot_be_calibrated():
    with pytest.raises(ValueError, match="has no sampling rate"):
        calibrate.max_rate(kesto.Gaussian(), noise_multiplier=1.0, target_epsilon=1.0, delta=DELTA, steps=10)


def test_coarser_grids_of_the_ladder_keep_every_other_setting():
    config = dp.DiscretizationConfig(discretization=1e-4, log_mass_truncation_bound=-40.0, seed=7)
    ladder = calibrate.ladder(config)
    assert ladder[-1] is config
    assert [c.discretization for c in ladder] == pytest.approx([6.4e-3, 1.6e-3, 4e-4, 1e-4])
    assert all(c.log_mass_truncation_bound == -40.0 and c.seed == 7 for c in ladder)


def test_printed_values_hold_as_printed():
    result = calibrate.noise_multiplier(kesto.Poisson(0.01), target_epsilon=1.0, delta=DELTA, steps=300, config=CONFIG)
    sigma, missing = (float(x) for x in re.match(r"noise_multiplier = (\S+): .*\((\S+) misses", str(result)).groups())
    assert missing <= result.bound < result.value <= sigma  # the answer shown up, the miss shown down
    assert epsilon(kesto.Poisson(0.01), sigma, 300) <= 1.0 < epsilon(kesto.Poisson(0.01), missing, 300)
    assert result.grid == CONFIG.discretization
    rate = calibrate.max_rate(kesto.Poisson(0.01), noise_multiplier=1.1, target_epsilon=1.0, delta=DELTA, steps=300, config=CONFIG)
    shown_rate, missing_rate = (float(x) for x in re.match(r"rate = (\S+): .*\((\S+) misses", str(rate)).groups())
    assert shown_rate <= rate.value < rate.bound <= missing_rate


@pytest.mark.parametrize(
    "limit",
    [RuntimeError("Exact self-composition requires an FFT buffer of 2 elements, exceeding the 1-element limit"),
     ValueError("Invalid parameter: the FFT buffer would hold too many bytes for one call")],
    ids=["fft-size", "work-limit"],
)
def test_a_point_that_cannot_be_computed_is_not_a_miss(monkeypatch, limit):
    # Below noise 0.5 the library refuses, as it does past its limits; the target is met wherever it computes.
    def run_pld(scheme, sigma, steps, config):
        if sigma < 0.5:
            raise limit
        return kesto.run_pld(scheme, sigma, steps, config)

    monkeypatch.setattr(calibrate, "run_pld", run_pld)
    result = calibrate.noise_multiplier(kesto.Gaussian(), target_epsilon=1000.0, delta=DELTA, steps=1, config=CONFIG)
    assert result.bound is None and not result.at_limit and "FFT buffer" in result.stopped_by
    assert 0.5 <= result.value <= 0.5 * (1 + result.tolerance)
    assert result.epsilon == epsilon(kesto.Gaussian(), result.value, 1) <= 1000.0
    assert "misses the target" not in str(result) and "could not be computed" in str(result)

    # Where nothing can be computed, the library's own error is raised.
    with pytest.raises(type(limit), match="FFT buffer"):
        calibrate.noise_multiplier(kesto.Gaussian(), target_epsilon=1.0, delta=DELTA, steps=1, config=CONFIG,
                                   max_noise_multiplier=0.4)

