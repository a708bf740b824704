"""The kesto package: the module under its package name, schemes and balanced composition."""

import importlib
import re
import sys

import pytest

import kesto
import kesto.accounting as dp
import kesto_accounting

CONFIG = dp.DiscretizationConfig(discretization=1e-3)


def test_accounting_is_the_extension_module():
    assert dp is kesto_accounting
    assert dp.Pld is kesto_accounting.Pld
    assert re.fullmatch(r"\d+\.\d+\.\d+", kesto.__version__)


def test_the_pld_docstring_example_runs_given_a_config():
    pld = dp.gaussian_pld(1.1, CONFIG)
    composed = pld.self_compose(1000)
    assert 0 < pld.epsilon_at(1e-5) < composed.epsilon_at(1e-5)


def test_compose_all_matches_a_left_fold():
    plds = [dp.gaussian_pld(s, CONFIG) for s in (1.0, 2.0, 3.0, 4.0, 5.0)]
    plds.append(dp.poisson_pld(dp.gaussian_pld(1.5, CONFIG), 0.1))
    plds.append(dp.eps_delta_pld(0.1, 1e-7, CONFIG))
    folded = plds[0]
    for pld in plds[1:]:
        folded = folded | pld
    balanced = kesto.compose_all(plds)
    # Each composition adds its own rigorous round-off bound to every mass, so
    # the order of composition moves epsilon by about 1e-7 here.
    assert balanced.epsilon_at(1e-5) == pytest.approx(folded.epsilon_at(1e-5), rel=1e-6)
    assert kesto.compose_all(plds[:1]) is plds[0]


@pytest.mark.parametrize("plds, error", [([], ValueError), ([1.0], TypeError)])
def test_compose_all_refuses_bad_input(plds, error):
    with pytest.raises(error):
        kesto.compose_all(plds)


@pytest.mark.parametrize(
    "build, message",
    [
        (lambda: kesto.Poisson(0.0), "sampling rate must be in"),
        (lambda: kesto.Poisson(1.0), "sampling rate must be in"),
        (lambda: kesto.TruncatedPoisson(0.01, 0, 100), "batch_size_max must be a positive integer"),
        (lambda: kesto.ParallelPoisson(0.01, 2.5), "microbatches must be a positive integer"),
        (lambda: kesto.RandomAllocation(t=10, k=11), "k must be at most t=10"),
        (lambda: kesto.run_pld(kesto.Gaussian(), 1.0, 0, CONFIG), "steps must be a positive integer"),
        (lambda: kesto.run_pld(kesto.RandomAllocation(t=10), 1.0, 15, CONFIG), "multiple of t=10"),
    ],
)
def test_schemes_refuse_bad_values(build, message):
    with pytest.raises(ValueError, match=message):
        build()


def test_scheme_calibration_and_accountant_agree_on_dpsgd():
    dp_accounting = pytest.importorskip("dp_accounting")
    config = dp.DiscretizationConfig()
    found = kesto.calibrate.noise_multiplier(kesto.Poisson(0.01), target_epsilon=2.0, delta=1e-5, steps=500)
    event = dp_accounting.SelfComposedDpEvent(
        dp_accounting.PoissonSampledDpEvent(0.01, dp_accounting.GaussianDpEvent(found.value)), 500
    )
    accountant = kesto.PLDAccountant(config=config).compose(event).get_epsilon(1e-5)
    scheme = kesto.run_pld(kesto.Poisson(0.01), found.value, 500, config).epsilon_at(1e-5)
    assert found.epsilon == scheme == accountant


def test_a_gaussian_run_is_the_accountants_folded_gaussian():
    dp_accounting = pytest.importorskip("dp_accounting")
    config = dp.DiscretizationConfig()
    event = dp_accounting.SelfComposedDpEvent(dp_accounting.GaussianDpEvent(20.0), 100_000)
    accountant = kesto.PLDAccountant(config=config).compose(event).get_epsilon(1e-5)
    assert kesto.run_pld(kesto.Gaussian(), 20.0, 100_000, config).epsilon_at(1e-5) == accountant


@pytest.mark.parametrize(
    "adapter, framework, extra", [("kesto.opacus", "opacus", "opacus"), ("kesto.jax_privacy", "jax_privacy", "jax")]
)
def test_a_framework_adapter_without_its_framework_names_the_extra(adapter, framework, extra, monkeypatch):
    pytest.importorskip("dp_accounting")
    for name in [name for name in sys.modules if name.split(".")[0] == framework] + [framework]:
        monkeypatch.setitem(sys.modules, name, None)  # as if not installed
    monkeypatch.delitem(sys.modules, adapter, raising=False)
    with pytest.raises(
        ModuleNotFoundError, match=rf"{adapter} needs {framework}: pip install 'kesto_accounting\[{extra}\]'"
    ):
        importlib.import_module(adapter)
