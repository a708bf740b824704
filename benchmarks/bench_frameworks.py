"""Our accountant inside Opacus and jax-privacy against the frameworks' own, in one process.

    python3 benchmarks/bench_frameworks.py [--repeat 1] [--skip-opacus] [--skip-jax]

Tables (delta 1e-5 unless a row says otherwise; grid step 1e-4 for every PLD):
1. get_epsilon of a history (sigma, q, steps) on a new accountant, after one
   warm-up call of each accountant in the process: Opacus's PRV
   (its defaults) and RDP, ``kesto.opacus.KestoAccountant``, and dp-accounting's
   optimistic PLD estimate (a lower estimate: no sound epsilon lies below it).
2. Calibration to epsilon 3 at q 0.01 over 10 000 steps: Opacus's
   ``get_noise_multiplier`` with "prv", "rdp" and our "kesto" (Opacus's own
   bisection over our accountant), and ``kesto.opacus.get_noise_multiplier``
   (our certified search, tolerance 1e-3 in sigma). Epsilon of every sigma is
   read by our accountant.
3. ``PrivacyEngine(accountant=...).make_private_with_epsilon`` on a 512-record
   linear model, batch 64, 3 epochs, target epsilon 3: calibration and training time.
4. jax-privacy's calibrations with its ``PldAccountantConfig`` and with
   ``KestoPldAccountantConfig`` (60 000 records, target epsilon 2).
Timings are wall clock on a shared machine, best of --repeat: read the ratios.
"""

import argparse
import time
import warnings

import kesto.accounting as dp

DELTA = 1e-5
HISTORIES = [
    (1.1, 0.01, 10_000, DELTA),
    (0.8, 0.001, 100_000, DELTA),
    (4.0, 0.02048, 10_000, DELTA),
    (9.66, 0.1, 512, 1e-6),
]


def timed(repeat, fn):
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        value = fn()
        seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
    return value, best


def table(title, header, rows):
    print(f"\n{title}\n")
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in rows:
        print("| " + " | ".join(row) + " |")


def optimistic_epsilon(sigma, q, steps, delta):
    from dp_accounting.pld import privacy_loss_distribution as peer

    one = peer.from_gaussian_mechanism(
        sigma, sampling_prob=q, value_discretization_interval=1e-4, pessimistic_estimate=False
    )
    return one.self_compose(steps).get_epsilon_for_delta(delta)


def opacus_tables(repeat):
    from opacus.accountants import PRVAccountant, RDPAccountant
    from opacus.accountants.utils import get_noise_multiplier

    import kesto.opacus

    def epsilon_of(kind, history, delta):
        accountant = kind()
        accountant.history = [history]
        return accountant.get_epsilon(delta)

    for kind in (PRVAccountant, RDPAccountant, kesto.opacus.KestoAccountant):  # first-call costs out of the table
        epsilon_of(kind, (1.0, 0.1, 10), DELTA)
    rows = []
    for sigma, q, steps, delta in HISTORIES:
        entry = (sigma, q, steps)
        prv, prv_s = timed(repeat, lambda: epsilon_of(PRVAccountant, entry, delta))
        rdp = epsilon_of(RDPAccountant, entry, delta)
        ours, ours_s = timed(repeat, lambda: epsilon_of(kesto.opacus.KestoAccountant, entry, delta))
        low = optimistic_epsilon(sigma, q, steps, delta)
        rows.append(
            [
                f"{sigma:g}, {q:g}, {steps}" + ("" if delta == DELTA else f" (δ {delta:g})"),
                f"{prv:.6f} in {prv_s * 1e3:.0f} ms",
                f"{rdp:.6f}",
                f"{ours:.6f} in {ours_s * 1e3:.0f} ms",
                f"{low:.6f}",
                f"{prv_s / ours_s:.1f}×",
                "yes" if low <= ours <= prv else "NO",
            ]
        )
    table(
        "get_epsilon on a new accountant",
        [
            "σ, q, steps",
            "Opacus PRV",
            "Opacus RDP",
            "kesto",
            "dp-accounting optimistic",
            "speed-up",
            "optimistic ≤ kesto ≤ PRV",
        ],
        rows,
    )

    task = {"target_epsilon": 3.0, "target_delta": DELTA, "sample_rate": 0.01, "steps": 10_000}

    def ours_epsilon(sigma):
        accountant = kesto.opacus.KestoAccountant()
        accountant.history = [(sigma, 0.01, 10_000)]
        return accountant.get_epsilon(DELTA)

    searches = [
        ('Opacus, accountant="prv"', lambda: get_noise_multiplier(**task, accountant="prv")),
        ('Opacus, accountant="rdp"', lambda: get_noise_multiplier(**task, accountant="rdp")),
        ('Opacus, accountant="kesto"', lambda: get_noise_multiplier(**task, accountant="kesto")),
        ("kesto.opacus.get_noise_multiplier", lambda: kesto.opacus.get_noise_multiplier(**task)),
    ]
    results = [(name, *timed(repeat, search)) for name, search in searches]
    prv_seconds = results[0][2]
    table(
        "Calibration: epsilon 3, delta 1e-5, q 0.01, 10 000 steps",
        ["search", "σ", "ε at σ (kesto)", "time", "PRV time / time"],
        [
            [name, f"{sigma:.6f}", f"{ours_epsilon(sigma):.6f}", f"{seconds:.2f} s", f"{prv_seconds / seconds:.1f}×"]
            for name, sigma, seconds in results
        ],
    )

    rows = []
    for name in ["prv", "kesto"]:
        calibration, training, sigma, epsilon = toy_training(name)
        rows.append([name, f"{sigma:.6f}", f"{epsilon:.6f}", f"{calibration:.2f} s", f"{training:.2f} s"])
    table(
        "PrivacyEngine.make_private_with_epsilon, 512 records, batch 64, 3 epochs, ε 3",
        ["accountant", "σ", "ε after training (own accountant)", "calibration", "training"],
        rows,
    )


def toy_training(accountant):
    import torch
    from opacus import PrivacyEngine

    torch.manual_seed(0)
    data = torch.utils.data.TensorDataset(torch.randn(512, 16), torch.randint(0, 2, (512,)))
    model = torch.nn.Sequential(torch.nn.Linear(16, 16), torch.nn.ReLU(), torch.nn.Linear(16, 2))
    optimizer = torch.optim.SGD(model.parameters(), lr=0.1)
    engine = PrivacyEngine(accountant=accountant)
    start = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model, optimizer, loader = engine.make_private_with_epsilon(
            module=model,
            optimizer=optimizer,
            data_loader=torch.utils.data.DataLoader(data, batch_size=64),
            target_epsilon=3.0,
            target_delta=DELTA,
            epochs=3,
            max_grad_norm=1.0,
        )
        calibrated = time.perf_counter()
        for _ in range(3):
            for x, y in loader:
                torch.nn.functional.cross_entropy(model(x), y).backward()
                optimizer.step()
                optimizer.zero_grad()
    trained = time.perf_counter()
    return calibrated - start, trained - calibrated, optimizer.noise_multiplier, engine.get_epsilon(DELTA)


def jax_table(repeat):
    from jax_privacy.accounting import accountants, analysis, calibrate

    from kesto.jax_privacy import KestoPldAccountantConfig

    run = {"target_epsilon": 2.0, "num_samples": 60_000, "target_delta": DELTA}
    calibrations = [
        ("noise multiplier", calibrate.calibrate_noise_multiplier, {"batch_sizes": 1116, "num_updates": 3712}),
        ("updates", calibrate.calibrate_num_updates, {"noise_multipliers": 2.4, "batch_sizes": 1116}),
        ("batch size", calibrate.calibrate_batch_size, {"noise_multipliers": 2.4, "num_updates": 3712}),
        (
            "noise multiplier, batches truncated at 1200",
            calibrate.calibrate_noise_multiplier,
            {"batch_sizes": 1116, "num_updates": 3712, "truncated_batch_size": 1200},
        ),
    ]
    rows = []
    for name, calibration, fixed in calibrations:
        answers = []
        for config in (accountants.PldAccountantConfig, KestoPldAccountantConfig):
            # A new config per run: ours keeps the runs it composed.
            answers.append(
                timed(
                    repeat,
                    lambda: calibration(
                        accountant=analysis.DpsgdTrainingAccountant(dp_accountant_config=config()), **run, **fixed
                    ),
                )
            )
        (peer, peer_s), (ours, ours_s) = answers
        rows.append([name, f"{peer:.6g} in {peer_s:.2f} s", f"{ours:.6g} in {ours_s:.2f} s", f"{peer_s / ours_s:.1f}×"])
    table(
        "jax-privacy calibrations, 60 000 records, ε 2 at δ 1e-5",
        ["calibrated", "PldAccountantConfig", "KestoPldAccountantConfig", "speed-up"],
        rows,
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--skip-opacus", action="store_true")
    parser.add_argument("--skip-jax", action="store_true")
    args = parser.parse_args()
    assert dp.DiscretizationConfig().discretization == 1e-4
    if not args.skip_opacus:
        opacus_tables(args.repeat)
    if not args.skip_jax:
        jax_table(args.repeat)


if __name__ == "__main__":
    main()
