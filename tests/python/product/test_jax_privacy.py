"""Our accountant inside jax-privacy, run against the installed jax-privacy."""

import math

import pytest

pytest.importorskip("jax_privacy")

import dp_accounting  # noqa: E402
from jax_privacy.accounting import accountants, analysis, calibrate  # noqa: E402

import kesto  # noqa: E402
from kesto.jax_privacy import KestoPldAccountantConfig  # noqa: E402

DELTA = 1e-5
RUN = {"num_samples": 10_000, "target_delta": DELTA}


def training(config):
    return analysis.DpsgdTrainingAccountant(dp_accountant_config=config)


def params(**changes):
    values = {"noise_multipliers": 1.0, "num_samples": 10_000, "batch_size": 100, "delta": DELTA} | changes
    return analysis.DpParams(**values)


def test_the_config_is_a_pld_config_that_creates_our_accountant():
    config = KestoPldAccountantConfig(value_discretization_interval=1e-3)
    assert isinstance(config, accountants.PldAccountantConfig)
    assert isinstance(config.create_accountant(), kesto.PLDAccountant)
    assert config == KestoPldAccountantConfig(value_discretization_interval=1e-3)


@pytest.mark.parametrize(
    "batching",
    [
        {},
        {"sampling_method": analysis.SamplingMethod.FIXED_BATCH_SIZE},
        {"truncated_batch_size": 110},
        {"noise_multipliers": [(0, 1.0), (100, 2.0)]},
    ],
    ids=["poisson", "fixed-batch", "truncated", "noise-schedule"],
)
def test_compute_epsilon_agrees_with_the_peer_pld_accountant(batching):
    ours = training(KestoPldAccountantConfig()).compute_epsilon(300, params(**batching))
    peer = training(accountants.PldAccountantConfig()).compute_epsilon(300, params(**batching))
    assert ours == pytest.approx(peer, rel=1e-2)


def test_shared_plds_give_our_accountants_epsilon_on_the_configs_grid():
    config = KestoPldAccountantConfig()
    step = dp_accounting.PoissonSampledDpEvent(0.01, dp_accounting.GaussianDpEvent(1.0))
    for updates in (300, 200, 300):  # a new run of a known step, then a known run
        direct = kesto.PLDAccountant()
        direct.compose(step, updates)
        assert training(config).compute_epsilon(updates, params()) == direct.get_epsilon(DELTA)
    config.value_discretization_interval = 1e-2
    assert training(config).compute_epsilon(300, params()) > direct.get_epsilon(DELTA)


@pytest.mark.parametrize(
    "calibration, calibrated, fixed",
    [
        (calibrate.calibrate_noise_multiplier, "noise_multipliers", {"batch_sizes": 100, "num_updates": 300}),
        (calibrate.calibrate_num_updates, "num_updates", {"noise_multipliers": 1.0, "batch_sizes": 100}),
        (calibrate.calibrate_batch_size, "batch_size", {"noise_multipliers": 1.0, "num_updates": 300}),
        (
            calibrate.calibrate_noise_multiplier,
            "noise_multipliers",
            {"batch_sizes": 100, "num_updates": 300, "truncated_batch_size": 110},
        ),
    ],
    ids=["noise-multiplier", "num-updates", "batch-size", "truncated-noise-multiplier"],
)
def test_calibrations_meet_the_target_and_nearly_exhaust_it(calibration, calibrated, fixed):
    accountant = training(KestoPldAccountantConfig())
    value = calibration(target_epsilon=2.0, accountant=accountant, **RUN, **fixed)

    def epsilon(value):
        run = {"batch_size" if name == "batch_sizes" else name: v for name, v in fixed.items()} | {calibrated: value}
        return accountant.compute_epsilon(run.pop("num_updates"), params(**run))

    # 5% less noise, or 5% more updates or records per batch, misses the target.
    beyond = value / 1.05 if calibrated == "noise_multipliers" else math.ceil(value * 1.05)
    assert epsilon(value) <= 2.0 < epsilon(beyond)


@pytest.mark.parametrize(
    "bad, error, message",
    [
        ({"noise_multipliers": -1.0}, dp_accounting.UnsupportedEventError, "noise_multiplier must be >= 0"),
        ({"batch_size": 20_000}, dp_accounting.UnsupportedEventError, r"sampling_probability must be in \(0, 1\), got 2"),
        ({"batch_size": 0}, dp_accounting.UnsupportedEventError, r"sampling_probability must be in \(0, 1\), got 0"),
        ({"delta": 0.0}, ValueError, r"delta must be in \(0, 1\), got 0"),
        ({"delta": 1.5}, ValueError, r"delta must be in \(0, 1\), got 1.5"),
    ],
)
def test_bad_input_gets_our_errors(bad, error, message):
    with pytest.raises(error, match=message):
        training(KestoPldAccountantConfig()).compute_epsilon(300, params(**bad))
    arguments = {"batch_sizes": bad.get("batch_size", 100), "num_updates": 300, "num_samples": 10_000}
    if "delta" in bad:
        with pytest.raises(error, match=message):
            calibrate.calibrate_noise_multiplier(
                target_epsilon=2.0,
                accountant=training(KestoPldAccountantConfig()),
                target_delta=bad["delta"],
                **arguments,
            )
