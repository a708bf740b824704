"""Our accountant inside Opacus, run against the installed Opacus and PyTorch on the CPU."""

import math
import warnings

import pytest

torch = pytest.importorskip("torch")
opacus = pytest.importorskip("opacus")

import dp_accounting  # noqa: E402
from opacus import PrivacyEngine  # noqa: E402
from opacus.accountants import PRVAccountant, RDPAccountant, create_accountant  # noqa: E402
from opacus.accountants.utils import get_noise_multiplier as opacus_noise_multiplier  # noqa: E402

import kesto  # noqa: E402
import kesto.opacus  # noqa: E402
from kesto.opacus import KestoAccountant  # noqa: E402

DELTA = 1e-5


@pytest.fixture
def toy_training():
    """A 64-record, 4-feature classification task, a linear model and its SGD optimizer."""
    torch.manual_seed(0)
    data = torch.utils.data.TensorDataset(torch.randn(64, 4), torch.randint(0, 2, (64,)))
    model = torch.nn.Linear(4, 2)
    return model, torch.optim.SGD(model.parameters(), lr=0.1), torch.utils.data.DataLoader(data, batch_size=8)


def train(model, optimizer, loader, epochs, accumulate=1):
    """Runs the loop; returns the optimizer steps taken."""
    steps = 0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for _ in range(epochs):
            for batch, (x, y) in enumerate(loader):
                torch.nn.functional.cross_entropy(model(x), y).backward()
                if (batch + 1) % accumulate == 0:
                    optimizer.step()
                    optimizer.zero_grad()
                    steps += 1
    return steps


def run_epsilon(history):
    """Epsilon of the same history through kesto.PLDAccountant directly."""
    accountant = kesto.PLDAccountant()
    for sigma, rate, steps in history:
        step = dp_accounting.PoissonSampledDpEvent(rate, dp_accounting.GaussianDpEvent(sigma))
        accountant.compose(step, steps)
    return accountant.get_epsilon(DELTA)


def test_privacy_engine_calibrates_and_trains_with_our_accountant(toy_training):
    engine = PrivacyEngine(accountant="kesto")
    model, optimizer, loader = engine.make_private_with_epsilon(
        module=toy_training[0],
        optimizer=toy_training[1],
        data_loader=toy_training[2],
        target_epsilon=3.0,
        target_delta=DELTA,
        epochs=2,
        max_grad_norm=1.0,
    )
    steps = train(model, optimizer, loader, epochs=2)

    assert isinstance(engine.accountant, KestoAccountant)
    assert sum(entry[2] for entry in engine.accountant.history) == steps
    assert engine.get_epsilon(DELTA) <= 3.0


def test_gradient_accumulation_is_accounted_as_larger_batches(toy_training):
    engine = PrivacyEngine(accountant="kesto")
    model, optimizer, loader = engine.make_private(
        module=toy_training[0],
        optimizer=toy_training[1],
        data_loader=toy_training[2],
        noise_multiplier=1.0,
        max_grad_norm=1.0,
        poisson_sampling=False,
    )
    steps = train(model, optimizer, loader, epochs=2, accumulate=2)
    assert engine.accountant.history == [(1.0, 2 * 8 / 64, steps)]


def test_history_merges_equal_steps_and_composes_every_entry():
    accountant = create_accountant("kesto")
    for sigma, rate in [(1.0, 0.1), (1.0, 0.1), (2.0, 0.1), (1.0, 0.1), (1.0, 0.2), (3.0, 1.0)]:
        accountant.step(noise_multiplier=sigma, sample_rate=rate)
    assert accountant.history == [(1.0, 0.1, 2), (2.0, 0.1, 1), (1.0, 0.1, 1), (1.0, 0.2, 1), (3.0, 1.0, 1)]
    assert (len(accountant), accountant.mechanism()) == (5, "kesto")
    assert accountant.get_epsilon(DELTA) == run_epsilon(accountant.history)
    # Opacus's own calibration replaces the history between reads.
    accountant.history = [(0.8, 0.01, 500)]
    assert accountant.get_epsilon(DELTA) == run_epsilon([(0.8, 0.01, 500)])
    assert KestoAccountant().get_epsilon(DELTA) == 0.0


@pytest.mark.parametrize("peer", [PRVAccountant, RDPAccountant, KestoAccountant])
def test_checkpoints_of_opacus_accountants_and_our_own_load(peer, tmp_path):
    saved = peer()
    for _ in range(300):
        saved.step(noise_multiplier=1.1, sample_rate=0.01)
    saved.step(noise_multiplier=0.9, sample_rate=0.02)
    torch.save(saved.state_dict(), tmp_path / "accountant.pt")

    resumed = KestoAccountant()
    resumed.load_state_dict(torch.load(tmp_path / "accountant.pt"))
    resumed.step(noise_multiplier=0.9, sample_rate=0.02)

    assert resumed.history == [(1.1, 0.01, 300), (0.9, 0.02, 2)]
    assert resumed.state_dict()["mechanism"] == "kesto"
    assert resumed.get_epsilon(DELTA) == run_epsilon(resumed.history)


@pytest.mark.parametrize(
    "state",
    [
        {"mechanism": "prv"},
        {"history": None, "mechanism": "other"},
        {"history": [(1.0, 0.1)], "mechanism": "other"},
        {"history": [(1.0, 0.1, 2.5)], "mechanism": "other"},
        {"history": [(-1.0, 0.1, 3)], "mechanism": "prv"},
        {"history": [(1.0, 1.5, 3)], "mechanism": "rdp"},
    ],
)
def test_states_without_an_opacus_history_are_refused(state):
    accountant = KestoAccountant()
    accountant.step(noise_multiplier=1.0, sample_rate=0.1)
    with pytest.raises(ValueError, match="cannot be loaded into the accountant with mechanism kesto"):
        accountant.load_state_dict(state)
    assert accountant.history == [(1.0, 0.1, 1)]


@pytest.mark.parametrize("length", [{"steps": 1000}, {"epochs": 10}])
def test_get_noise_multiplier_certifies_the_target(length):
    sigma = kesto.opacus.get_noise_multiplier(
        target_epsilon=2.0, target_delta=DELTA, sample_rate=0.01, tolerance=0.01, **length
    )
    accountant = KestoAccountant()
    accountant.history = [(sigma, 0.01, 1000)]
    assert accountant.get_epsilon(DELTA) <= 2.0
    accountant.history = [(sigma / 1.01, 0.01, 1000)]
    assert accountant.get_epsilon(DELTA) > 2.0


def test_get_noise_multiplier_wants_steps_or_epochs():
    for length in [{}, {"steps": 100, "epochs": 1}]:
        with pytest.raises(ValueError, match="exactly one of steps and epochs"):
            kesto.opacus.get_noise_multiplier(target_epsilon=2.0, target_delta=DELTA, sample_rate=0.01, **length)


@pytest.mark.parametrize(
    "sigma, rate, delta, message",
    [
        (-1.0, 0.01, DELTA, "noise_multiplier must be >= 0, got -1"),
        (math.nan, 0.01, DELTA, "noise_multiplier must be >= 0, got NaN"),
        (1.0, 0.0, DELTA, r"sample_rate must be in \(0, 1\), got 0"),
        (1.0, 1.5, DELTA, r"sample_rate must be in \(0, 1\), got 1.5"),
        (1.0, 0.01, 0.0, r"delta must be in \(0, 1\), got 0"),
        (1.0, 0.01, 1.0, r"delta must be in \(0, 1\), got 1"),
    ],
)
def test_bad_input_is_refused_at_every_entry_point(sigma, rate, delta, message):
    accountant = KestoAccountant()
    with pytest.raises(ValueError, match=message):
        accountant.step(noise_multiplier=sigma, sample_rate=rate)
        accountant.get_epsilon(delta)
    # Opacus's calibration sets the history directly and reads epsilon.
    accountant.history = [(sigma, rate, 10)]
    with pytest.raises(ValueError, match=message):
        accountant.get_epsilon(delta)
    if sigma >= 0:
        for search in (kesto.opacus.get_noise_multiplier, opacus_noise_multiplier):
            with pytest.raises(ValueError, match=message):
                search(target_epsilon=1.0, target_delta=delta, sample_rate=rate, steps=10, accountant="kesto")
