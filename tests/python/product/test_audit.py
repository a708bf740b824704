"""kesto.audit: agreement with jax-privacy's auditor, soundness of every bound, and bad input.

Soundness is checked on simulated audits: the scores are the exact
likelihood-ratio attack on a mechanism whose curve is known (a Gaussian, and a
Poisson-subsampled Gaussian over a few steps), so each bound can be compared
with the true epsilon, and each test with the true curve.
"""

import json

import numpy as np
import pytest
from scipy import optimize, stats

import kesto
import kesto_accounting as dp
from kesto.audit import AccountedRun, BootstrapParams, CanaryScoreAuditor, Explicit, GaussianDP, Split
from kesto.audit.one_run import fdp_rejects
from kesto.cli import main

SIGNIFICANCE = 0.05
DELTA = 1e-5
AUDITS = 200
# Exceedances of a 95% bound over AUDITS audits stay below this with probability 0.999.
ALLOWED = int(stats.binom.ppf(0.999, AUDITS, SIGNIFICANCE))
CONFIG = dp.DiscretizationConfig(discretization=1e-3)


def gaussian_scores(rng, mu, held, audits):
    """The likelihood-ratio attack on mu-GDP (the score itself): held-in and held-out scores per audit."""
    return rng.normal(mu, 1, (audits, held)), rng.normal(0, 1, (audits, held))


def subsampled_scores(rng, rate, sigma, steps, held, audits):
    """The log-likelihood ratio of a canary's gradient sums over ``steps`` Poisson-sampled Gaussian steps."""

    def log_ratio(x):
        return np.sum(np.log1p(rate * np.expm1((x - 0.5) / sigma**2)), axis=-1)

    included = rng.random((audits, held, steps)) < rate
    held_in = log_ratio(rng.normal(included, sigma))
    held_out = log_ratio(rng.normal(0, sigma, (audits, held, steps)))
    return held_in, held_out


SUBSAMPLED = dict(rate=0.2, sigma=0.8, steps=10)


@pytest.fixture(scope="module")
def mechanisms():
    """(name, held-in scores, held-out scores, the run's family, its true noise) for each simulated mechanism."""
    rng = np.random.default_rng(20261213)
    gaussian_in, gaussian_out = gaussian_scores(rng, 1.0, 1000, AUDITS)
    sub_in, sub_out = subsampled_scores(rng, held=1000, audits=AUDITS, **SUBSAMPLED)
    return [
        ("gaussian", gaussian_in, gaussian_out, AccountedRun(kesto.Gaussian(), 1, CONFIG), 1.0),
        (
            "subsampled",
            sub_in,
            sub_out,
            AccountedRun(kesto.Poisson(SUBSAMPLED["rate"]), SUBSAMPLED["steps"], CONFIG),
            SUBSAMPLED["sigma"],
        ),
    ]


# --- Agreement with jax-privacy's auditor -----------------------------------------------------------

DATASETS = {
    "normal": lambda rng: (rng.normal(1, 1, 300), rng.normal(0, 1, 400)),
    "ties": lambda rng: (rng.integers(0, 12, 250).astype(float), rng.integers(0, 10, 200).astype(float)),
    "strong": lambda rng: (rng.normal(3, 1, 500), rng.normal(0, 1, 500)),
}

# (name, how to call it); each the same method on both sides.
SHARED = [
    ("tpr_at_given_fpr", lambda a, m: a.tpr_at_given_fpr([0.0, 0.001, 0.01, 0.1, 0.5, 1.0])),
    ("attack_auroc", lambda a, m: a.attack_auroc()),
    ("max_accuracy", lambda a, m: a.max_accuracy()),
    ("max_accuracy prevalence", lambda a, m: a.max_accuracy(prevalence=0.2)),
    ("max_accuracy significance", lambda a, m: a.max_accuracy(significance=0.05)),
    ("clopper_pearson", lambda a, m: a.epsilon_clopper_pearson(0.05)),
    ("clopper_pearson delta", lambda a, m: a.epsilon_clopper_pearson(0.05, 1e-3)),
    ("clopper_pearson two-sided", lambda a, m: a.epsilon_clopper_pearson(0.05, 0, False)),
    ("clopper_pearson explicit", lambda a, m: a.epsilon_clopper_pearson(0.1, 0, threshold_strategy=m.Explicit(2.0))),
    ("raw_counts", lambda a, m: a.epsilon_raw_counts(10)),
    ("raw_counts delta two-sided", lambda a, m: a.epsilon_raw_counts(10, 0.01, False)),
]
# The one-run search: jax-privacy stops it within about 1e-7; ours runs to full precision and rounds down.
ONE_RUN = [
    ("one_run", lambda a, m: a.epsilon_one_run(0.05, 1e-5)),
    ("one_run explicit", lambda a, m: a.epsilon_one_run(0.05, 1e-3, threshold_strategy=m.Explicit(1.5))),
]


@pytest.fixture(scope="module")
def peer():
    return pytest.importorskip("jax_privacy.auditing")


@pytest.mark.parametrize("dataset", DATASETS)
def test_shared_statistics_equal_the_peers(peer, dataset):
    import kesto.audit as ours

    held_in, held_out = DATASETS[dataset](np.random.default_rng(7))
    mine, theirs = ours.CanaryScoreAuditor(held_in, held_out), peer.CanaryScoreAuditor(held_in, held_out)
    for name, call in SHARED:
        np.testing.assert_allclose(call(mine, ours), call(theirs, peer), rtol=1e-9, atol=1e-12, err_msg=name)
    for name, call in ONE_RUN:
        np.testing.assert_allclose(call(mine, ours), call(theirs, peer), rtol=1e-6, err_msg=name)
    np.testing.assert_array_equal(mine.roc.true_positives, theirs._get_tp_counts())
    np.testing.assert_array_equal(mine.roc.false_positives, theirs._get_fp_counts())


def test_deliberate_differences_from_the_peer(peer):
    """One-run f-DP: our test is tighter (at least the peer's bound). Split and bootstrap: other random streams."""
    import kesto.audit as ours

    held_in, held_out = DATASETS["normal"](np.random.default_rng(7))
    mine, theirs = ours.CanaryScoreAuditor(held_in, held_out), peer.CanaryScoreAuditor(held_in, held_out)
    for strategy in ("Bonferroni", "Explicit"):
        args = () if strategy == "Bonferroni" else (1.0,)
        assert mine.epsilon_one_run_fdp(
            0.05, 1e-5, threshold_strategy=getattr(ours, strategy)(*args)
        ) >= theirs.epsilon_one_run_fdp(0.05, 1e-5, threshold_strategy=getattr(peer, strategy)(*args))
    params = dict(num_samples=300, quantiles=(0.05, 0.5, 0.95), seed=1)
    ours_q = mine.attack_auroc(bootstrap_params=ours.BootstrapParams(**params))
    theirs_q = theirs.attack_auroc(bootstrap_params=peer.BootstrapParams(**params))
    np.testing.assert_allclose(ours_q, theirs_q, atol=0.02)  # Monte Carlo error of 300 resamples
    split = mine.epsilon_clopper_pearson(0.05, threshold_strategy=Split(0.5, seed=3))
    assert 0 < split <= mine.epsilon_clopper_pearson(0.05, threshold_strategy=Explicit(1.0)) + 0.5


# --- Lower bounds are lower bounds ------------------------------------------------------------------


def test_lower_bounds_hold_at_their_significance(mechanisms):
    for name, held_in, held_out, run, sigma in mechanisms:
        true_epsilon = run.pld(sigma).epsilon_at(DELTA)
        true_curve = run.curve(sigma)
        exceed = {"clopper_pearson": 0, "one_run": 0, "gdp": 0, "curve test": 0, "one-run curve test": 0}
        for i in range(AUDITS):
            auditor = CanaryScoreAuditor(held_in[i], held_out[i])
            exceed["clopper_pearson"] += auditor.epsilon_clopper_pearson(SIGNIFICANCE, DELTA) > true_epsilon
            exceed["gdp"] += auditor.epsilon_from_gdp(SIGNIFICANCE, DELTA) > true_epsilon
            # The curve tests reject the true curve exactly when the noise multiplier (and the exact-curve
            # one-run f-DP bound) would pass the true one.
            exceed["curve test"] += auditor.rejects(true_curve, SIGNIFICANCE)
            exceed["one-run curve test"] += auditor.rejects(true_curve, SIGNIFICANCE, method="one_run_fdp")
            if i < AUDITS // 4:  # the slowest: a quarter of the audits, four times the margin
                exceed["one_run"] += 4 * (auditor.epsilon_one_run(SIGNIFICANCE, DELTA) > true_epsilon)
        assert max(exceed.values()) <= ALLOWED, (name, exceed)


def test_the_curve_test_catches_a_run_with_less_noise_than_accounted(mechanisms):
    """Scores of a run that used 30% less noise than its accounting claims: rejected almost always."""
    for name, held_in, held_out, run, sigma in mechanisms:
        claimed = run.curve(sigma / 0.7)
        rejected = sum(CanaryScoreAuditor(held_in[i], held_out[i]).rejects(claimed, SIGNIFICANCE) for i in range(40))
        assert rejected >= 36, name


def test_gaussian_dp_estimate_never_passes_the_truth():
    """3 000 scores of each kind from mu = 0.6: the peer's estimate reached 3.51 and 6.42 here (truth 2.445)."""
    rng = np.random.default_rng(11)
    held_in, held_out = gaussian_scores(rng, 0.6, 3000, 20)
    true_epsilon = kesto.audit.trade_off.gaussian_epsilon(0.6, DELTA)
    assert true_epsilon == pytest.approx(2.445, abs=1e-3)
    estimates = [
        CanaryScoreAuditor(i, o).epsilon_from_gdp(SIGNIFICANCE, DELTA) for i, o in zip(held_in, held_out, strict=True)
    ]
    assert max(estimates) <= true_epsilon
    assert min(estimates) > 0


def test_the_run_curve_gives_more_than_the_gaussian_fit(mechanisms):
    name, held_in, held_out, run, sigma = mechanisms[1]
    gains = []
    for i in range(3):
        auditor = CanaryScoreAuditor(held_in[i], held_out[i])
        exact = auditor.epsilon_one_run_fdp(SIGNIFICANCE, DELTA, run=run)
        fitted = auditor.epsilon_one_run_fdp(SIGNIFICANCE, DELTA)
        gains.append(exact - fitted)
    assert min(gains) >= 0, gains


def test_the_f_dp_bound_is_the_optimum_of_its_constraints():
    """The greedy mass placement against an independent solver of the same constraints (small cases)."""
    m, k, v = 60, 20, 17
    curve = GaussianDP(0.8)
    j = np.arange(k + 1)

    def largest_tail(probability_bound):
        constraints = [{"type": "eq", "fun": lambda p: p.sum() - 1}]
        for t in range(1, k + 1):
            constraints.append(
                {
                    "type": "ineq",
                    "fun": lambda p, t=t: (
                        1 - curve.beta(np.clip(2 / m * ((k - j) * p)[t - 1 :].sum(), 0, 1)) - 2 / m * (j * p)[t:].sum()
                    ),
                }
            )
        best = 0.0
        for seed in range(4):
            start = np.random.default_rng(seed).dirichlet(np.ones(k + 1))
            result = optimize.minimize(
                lambda p: -p[v:].sum(), start, constraints=constraints, bounds=[(0, 1)] * (k + 1), method="SLSQP"
            )
            if result.success:
                best = max(best, -result.fun)
        return best

    tail = largest_tail(None)
    assert fdp_rejects(m, np.array([k]), np.array([v]), curve, tail * 1.01)[0]
    assert not fdp_rejects(m, np.array([k]), np.array([v]), curve, tail * 0.99)[0]


# --- The accounted claim -----------------------------------------------------------------------------


def test_p_value_and_noise_multiplier_read_the_accounted_run():
    rng = np.random.default_rng(5)
    auditor = CanaryScoreAuditor(*[s[0] for s in gaussian_scores(rng, 1.0, 4000, 1)])
    run = AccountedRun(kesto.Gaussian(), 1, CONFIG)
    assert auditor.p_value(run.pld(1.0)) == 1.0
    assert auditor.p_value(run.pld(1.5)) < 1e-6
    assert auditor.p_value(GaussianDP(1 / 1.5)) <= auditor.p_value(run.pld(1.5)) * (1 + 1e-6)
    sigma = auditor.empirical_noise_multiplier(run)
    assert 1.0 < sigma < 1.5
    assert auditor.rejects(run.curve(sigma), SIGNIFICANCE)
    assert not auditor.rejects(run.curve(sigma / 1.01), SIGNIFICANCE)
    peer_event = pytest.importorskip("dp_accounting").GaussianDpEvent(1.5)
    assert auditor.p_value(peer_event) == pytest.approx(auditor.p_value(run.pld(1.5)), rel=0.5)


# --- Bad input ----------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "held_in, held_out, message",
    [
        ([], [1.0], "in_canary_scores is empty"),
        ([1.0], [], "out_canary_scores is empty"),
        ([1.0, float("nan")], [0.0], "not finite"),
        ([1.0], [float("inf")], "not finite"),
        ([[1.0, 2.0]], [0.0], "one-dimensional"),
        (["a"], [0.0], "must be numbers"),
    ],
)
def test_bad_scores_are_refused(held_in, held_out, message):
    with pytest.raises(ValueError, match=message):
        CanaryScoreAuditor(held_in, held_out)


@pytest.mark.parametrize("significance", [0.0, 1.0, -0.1, float("nan")])
@pytest.mark.parametrize(
    "call",
    [
        lambda a, s: a.epsilon_clopper_pearson(s),
        lambda a, s: a.epsilon_one_run(s, 1e-5),
        lambda a, s: a.epsilon_one_run_fdp(s, 1e-5),
        lambda a, s: a.epsilon_from_gdp(s, 1e-5),
        lambda a, s: a.max_accuracy(significance=s),
        lambda a, s: a.rejects(GaussianDP(1.0), s),
    ],
)
def test_significance_outside_zero_one_is_refused(call, significance):
    with pytest.raises(ValueError, match="significance must be in"):
        call(CanaryScoreAuditor([1.0, 2.0], [0.0, 1.0]), significance)


def test_other_bad_arguments_are_refused():
    auditor = CanaryScoreAuditor([1.0, 2.0], [0.0, 1.0])
    for call, message in [
        (lambda: auditor.epsilon_one_run(0.05, 1e-5, one_sided=False), "one_sided"),
        (lambda: auditor.epsilon_from_gdp(0.05, 0.0), "delta"),
        (lambda: auditor.tpr_at_given_fpr(1.5), "fpr"),
        (lambda: auditor.rejects(GaussianDP(1.0), 0.05, method="other"), "method"),
        (lambda: auditor.epsilon_clopper_pearson(0.05, threshold_strategy="best"), "threshold_strategy"),
        (lambda: BootstrapParams(num_samples=0), "num_samples"),
        (lambda: auditor.p_value("a run"), "accounted"),
    ]:
        with pytest.raises((ValueError, TypeError), match=message):
            call()


# --- The command line ---------------------------------------------------------------------------------


@pytest.fixture
def score_files(tmp_path):
    rng = np.random.default_rng(2)
    held_in, held_out = gaussian_scores(rng, 1.0, 500, 1)
    np.save(tmp_path / "in.npy", held_in[0])
    np.savetxt(tmp_path / "out.txt", held_out[0])
    return tmp_path / "in.npy", tmp_path / "out.txt"


def test_audit_command_prints_a_self_contained_record(score_files, capsys):
    held_in, held_out = score_files
    run = ["--sigma", "1", "--steps", "1", "--discretization", "1e-3"]
    assert main(["audit", "--in-scores", str(held_in), "--out-scores", str(held_out), *run, "--json"]) == 0
    record = json.loads(capsys.readouterr().out)
    assert set(record["lower_bounds"]) >= {"clopper_pearson", "one_run", "one_run_fdp", "one_run_fdp_accounted", "gdp"}
    assert max(record["lower_bounds"].values()) <= record["accounted_epsilon"]
    assert record["p_value"] > 0.05 and record["empirical_noise_multiplier"] > 1.0
    assert (record["delta"], record["significance"]) == (1e-5, 0.05)
    assert main(["audit", "--in-scores", str(held_in), "--out-scores", str(held_out), *run]) == 0
    text = capsys.readouterr().out
    assert "accounted epsilon" in text and "p-value" in text and "the attack did not reach the guarantee" in text


@pytest.mark.parametrize(
    "content, message",
    [
        ("1.0\nabc\n", "line 2: not a number"),
        ("", "out_canary_scores is empty"),
        ("1.0\nnan\n", "not finite"),
    ],
)
def test_audit_command_refuses_bad_files_in_one_line(score_files, tmp_path, capsys, content, message):
    bad = tmp_path / "bad.txt"
    bad.write_text(content)
    assert main(["audit", "--in-scores", str(score_files[0]), "--out-scores", str(bad)]) == 2
    error = capsys.readouterr().err
    assert message in error and error.count("\n") == 1


def test_audit_command_refuses_mismatched_files(score_files, tmp_path, capsys):
    held_in, _ = score_files
    np.save(tmp_path / "wide.npy", np.ones((3, 2)))
    for other, message in [
        (held_in, "same file"),
        (tmp_path / "wide.npy", "one-dimensional"),
        (tmp_path / "no", "No such"),
    ]:
        assert main(["audit", "--in-scores", str(held_in), "--out-scores", str(other)]) == 2
        assert message in capsys.readouterr().err
    assert main(["audit", "--in-scores", str(held_in), "--out-scores", str(score_files[1]), "--significance", "1"]) == 2


def test_audit_picture(score_files, tmp_path):
    pytest.importorskip("matplotlib")
    from kesto.audit.plot import plot_audit

    auditor = CanaryScoreAuditor(np.load(score_files[0]), np.loadtxt(score_files[1]))
    figure = plot_audit(auditor, tmp_path / "audit.png", pld=dp.gaussian_pld(1.0, CONFIG), log_axes=True)
    assert (tmp_path / "audit.png").stat().st_size > 0
    assert figure.axes[0].get_xscale() == "log"
