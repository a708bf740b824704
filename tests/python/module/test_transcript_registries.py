"""Transcript corpora: registered draws replayed for any sigma, under integer handles."""

import os
import subprocess
import sys
import threading

import pytest

import kesto_accounting as dp
from conftest import fingerprint

# 1500 samples per direction (two shards, the second partial), quick to draw.
CONFIG = dp.DiscretizationConfig(discretization=1e-2, mc_resolution=1.5e-2, seed=2**64 - 3)
N = CONFIG.resolved_num_mc_samples
COEF = [1.0, 0.6, 0.3]
P = 0.2
STEPS = 9
# A cyclic tridiagonal Gram matrix over 4 bins.
B = 4
GRAM = [1.0 if i == j else 0.3 if (i - j) % B in (1, B - 1) else 0.0 for i in range(B) for j in range(B)]


def with_seed(config, seed):
    return dp.DiscretizationConfig(discretization=config.discretization, mc_resolution=config.mc_resolution,
                                   seed=seed)


@pytest.fixture
def b_min_sep_handle():
    handle = dp.register_b_min_sep_transcript_corpus(COEF, STEPS, P, N, CONFIG.seed)
    yield handle
    dp.drop_b_min_sep_transcript_corpus(handle)


@pytest.fixture
def bnb_handle():
    handle = dp.register_bnb_transcript_corpus(GRAM, B, N, CONFIG.seed)
    yield handle
    dp.drop_bnb_transcript_corpus(handle)


def test_handles_start_at_one_per_registry_and_failures_consume_none():
    # A fresh interpreter: no corpus registered yet.
    script = """
import kesto_accounting as dp
def attempt(register, *args):
    try:
        return register(*args)
    except ValueError as error:
        return str(error)
print(attempt(dp.register_b_min_sep_transcript_corpus, [1.0], 3, 0.5, 0, 1))
print(attempt(dp.register_b_min_sep_transcript_corpus, [1.0], 3, 0.5, 10, 1))
print(attempt(dp.register_b_min_sep_transcript_corpus, [1.0], 3, 1.5, 10, 1))
print(attempt(dp.register_b_min_sep_transcript_corpus, [1.0], 3, 0.5, 10, 1))
print(attempt(dp.register_bnb_transcript_corpus, [1.0], 1, 0, 1))
print(attempt(dp.register_bnb_transcript_corpus, [1.0], 1, 10, 1))
dp.drop_bnb_transcript_corpus(1)
print(attempt(dp.register_bnb_transcript_corpus, [1.0], 1, 10, 1))
"""
    env = {key: value for key, value in os.environ.items() if key in ("PATH", "PYTHONPATH", "HOME")}
    result = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, check=True,
                            timeout=120)
    assert result.stdout.splitlines() == [
        "Invalid parameter: num_samples must be > 0",
        "1",
        "Invalid parameter: p must be in (0, 1], got 1.5",
        "2",
        "Invalid parameter: num_samples must be > 0",
        "1",
        "2",  # never reused, even after a drop
    ]


def test_b_min_sep_corpus_replays_direct_sampling_for_every_sigma(b_min_sep_handle):
    results = []
    for sigma in (0.8, 1.5):
        direct = dp.bandmf_b_min_sep_warm_mc_pld(COEF, STEPS, P, sigma, CONFIG)
        replayed = dp.bandmf_b_min_sep_pld_from_transcript_handle(b_min_sep_handle, COEF, P, sigma, CONFIG)
        assert fingerprint(replayed) == fingerprint(direct)
        results.append(fingerprint(replayed))
    assert results[0] != results[1]
    # The configuration's own seed plays no part once the draws are stored.
    assert fingerprint(dp.bandmf_b_min_sep_pld_from_transcript_handle(
        b_min_sep_handle, COEF, P, 0.8, with_seed(CONFIG, 5))) == results[0]


def test_bnb_corpus_replays_direct_sampling_for_every_sigma(bnb_handle):
    results = []
    for sigma in (0.8, 1.5):
        direct = dp.bnb_mc_pld(GRAM, B, sigma, CONFIG)
        replayed = dp.bnb_pld_from_transcript_handle(bnb_handle, GRAM, B, sigma, CONFIG)
        assert fingerprint(replayed) == fingerprint(direct)
        results.append(fingerprint(replayed))
    assert results[0] != results[1]


def test_bnb_corpus_gives_distinct_pessimistic_plds_per_sigma(bnb_handle):
    # More noise, less privacy loss: the same draws give ordered curves.
    loud = dp.bnb_pld_from_transcript_handle(bnb_handle, GRAM, B, 2.0, CONFIG)
    quiet = dp.bnb_pld_from_transcript_handle(bnb_handle, GRAM, B, 0.7, CONFIG)
    assert all(loud.delta_at(e) <= quiet.delta_at(e) for e in (0.0, 0.5, 1.0, 2.0))
    assert loud.delta_at(0.5) < quiet.delta_at(0.5)
    assert loud.mc_failure_probability == CONFIG.mc_failure_probability


def test_corpora_smaller_than_the_configuration_needs_are_refused():
    handles = (dp.register_b_min_sep_transcript_corpus(COEF, STEPS, P, 10, 1),
               dp.register_bnb_transcript_corpus(GRAM, B, 10, 1))
    message = f"Invalid parameter: 10 samples are insufficient; {N} are required for mc_resolution=0.015"
    with pytest.raises(ValueError, match="^" + message):
        dp.bandmf_b_min_sep_pld_from_transcript_handle(handles[0], COEF, P, 1.0, CONFIG)
    with pytest.raises(ValueError, match="^" + message):
        dp.bnb_pld_from_transcript_handle(handles[1], GRAM, B, 1.0, CONFIG)
    dp.drop_b_min_sep_transcript_corpus(handles[0])
    dp.drop_bnb_transcript_corpus(handles[1])


def test_drops_are_quiet_and_dropped_handles_are_unknown(b_min_sep_handle, bnb_handle):
    for drop in (dp.drop_b_min_sep_transcript_corpus, dp.drop_bnb_transcript_corpus):
        assert drop(0) is None
        assert drop(2**64 - 1) is None
    assert dp.drop_b_min_sep_transcript_corpus(b_min_sep_handle) is None
    assert dp.drop_b_min_sep_transcript_corpus(b_min_sep_handle) is None
    assert dp.drop_bnb_transcript_corpus(bnb_handle) is None
    assert dp.drop_bnb_transcript_corpus(bnb_handle) is None
    with pytest.raises(ValueError) as info:
        dp.bandmf_b_min_sep_pld_from_transcript_handle(b_min_sep_handle, COEF, P, 1.0, CONFIG)
    assert str(info.value) == f"Invalid parameter: unknown transcript handle {b_min_sep_handle}"
    with pytest.raises(ValueError) as info:
        dp.bnb_pld_from_transcript_handle(bnb_handle, GRAM, B, 1.0, CONFIG)
    assert str(info.value) == f"Invalid parameter: unknown transcript handle {bnb_handle}"


def test_handle_zero():
    with pytest.raises(ValueError) as info:
        dp.bandmf_b_min_sep_pld_from_transcript_handle(0, COEF, P, 1.0, CONFIG)
    assert str(info.value) == "Invalid parameter: transcript handle must be non-zero"
    with pytest.raises(ValueError) as info:
        dp.bnb_pld_from_transcript_handle(0, GRAM, B, 1.0, CONFIG)
    assert str(info.value) == "Invalid parameter: unknown transcript handle 0"


NAN = float("nan")
B_MIN_SEP_MISMATCH = "Invalid parameter: transcript handle does not match strategy_coef / p"
BNB_MISMATCH = "Invalid parameter: transcript handle does not match gram / num_bins"


@pytest.mark.parametrize("coef, p", [
    (COEF, P + 1e-10 * P),
    (COEF + [0.1], P),
    (COEF[:-1], P),
    ([1.0, 0.6, 0.30000000000000004], P),
    ([1.0, 0.6, NAN], P),
])
def test_b_min_sep_key_must_match_exactly(b_min_sep_handle, coef, p):
    with pytest.raises(ValueError) as info:
        dp.bandmf_b_min_sep_pld_from_transcript_handle(b_min_sep_handle, coef, p, 1.0, CONFIG)
    assert str(info.value) == B_MIN_SEP_MISMATCH


def changed(values, index, value):
    out = list(values)
    out[index] = value
    return out


@pytest.mark.parametrize("gram, b", [
    (changed(GRAM, 5, GRAM[5] + 1e-12), B),
    (changed(GRAM, 0, NAN), B),
    (GRAM, B + 1),
    (GRAM[:9], 3),
])
def test_bnb_key_must_match_exactly(bnb_handle, gram, b):
    with pytest.raises(ValueError) as info:
        dp.bnb_pld_from_transcript_handle(bnb_handle, gram, b, 1.0, CONFIG)
    assert str(info.value) == BNB_MISMATCH


def test_p_of_one_tenth_is_not_a_nearby_float():
    handle = dp.register_b_min_sep_transcript_corpus([1.0, 0.5], 4, 0.1, 10, 3)
    with pytest.raises(ValueError, match=B_MIN_SEP_MISMATCH):
        dp.bandmf_b_min_sep_pld_from_transcript_handle(handle, [1.0, 0.5], 0.1000000001, 1.0, CONFIG)
    dp.drop_b_min_sep_transcript_corpus(handle)


def test_query_checks_follow_the_key_check(b_min_sep_handle, bnb_handle):
    with pytest.raises(ValueError, match=r"^Invalid parameter: sigma must be > 0, got 0$"):
        dp.bandmf_b_min_sep_pld_from_transcript_handle(b_min_sep_handle, COEF, P, 0.0, CONFIG)
    with pytest.raises(ValueError, match=r"^Invalid parameter: sigma must be > 0, got NaN$"):
        dp.bnb_pld_from_transcript_handle(bnb_handle, GRAM, B, NAN, CONFIG)


@pytest.mark.parametrize("register, args, message", [
    (dp.register_b_min_sep_transcript_corpus, ([], 3, 0.5, 10, 1), "Invalid parameter: strategy_coef must be non-empty"),
    (dp.register_b_min_sep_transcript_corpus, ([1.0], 0, 0.5, 10, 1), "Invalid parameter: n_steps must be > 0"),
    (dp.register_b_min_sep_transcript_corpus, ([1.0], 3, 0.0, 10, 1), "Invalid parameter: p must be in (0, 1], got 0"),
    (dp.register_b_min_sep_transcript_corpus, ([1.0], 2**40, 0.5, 2**30, 1),
     "Invalid parameter: sample count and horizon are too large"),
    (dp.register_b_min_sep_transcript_corpus, ([1.0], 1000, 0.5, 10**9, 1),
     "Invalid parameter: a b-min-sep transcript corpus of 1000000000 samples over 1000 steps needs about "
     "22351.8 GiB of memory, more than the "),
    (dp.register_bnb_transcript_corpus, ([1.0, 0.0, 0.0], 2, 10, 1),
     "Invalid parameter: Gram matrix size 3 doesn't match num_bins²=4"),
    (dp.register_bnb_transcript_corpus, ([1.0], 1, 2**64 - 1, 1), "Invalid parameter: a transcript corpus of "),
])
def test_registration_refuses_bad_input_and_corpora_that_cannot_fit(register, args, message):
    with pytest.raises(ValueError) as info:
        register(*args)
    assert str(info.value).startswith(message), str(info.value)


def test_conversion_failures_name_the_parameter():
    with pytest.raises(OverflowError) as info:
        dp.drop_b_min_sep_transcript_corpus(-1)
    assert "while processing 'handle'" in info.value.__notes__
    with pytest.raises(OverflowError) as info:
        dp.register_bnb_transcript_corpus(GRAM, B, N, 2**64)
    assert "while processing 'seed'" in info.value.__notes__


def test_threads_register_query_and_drop_without_mixing_corpora():
    # Each thread owns one key and seed; the direct result for it is known in advance.
    jobs = [([1.0, 0.5 + 0.1 * i], 0.1 + 0.05 * i, 100 + i) for i in range(4)]
    expected = {}
    for coef, p, seed in jobs:
        expected[seed] = fingerprint(dp.bandmf_b_min_sep_warm_mc_pld(coef, 6, p, 1.0, with_seed(CONFIG, seed)))
    bnb_expected = fingerprint(dp.bnb_pld_from_transcript_handle(
        shared := dp.register_bnb_transcript_corpus(GRAM, B, N, 7), GRAM, B, 1.0, CONFIG))
    failures = []

    def work(coef, p, seed):
        try:
            for _ in range(3):
                handle = dp.register_b_min_sep_transcript_corpus(coef, 6, p, N, seed)
                got = fingerprint(dp.bandmf_b_min_sep_pld_from_transcript_handle(handle, coef, p, 1.0, CONFIG))
                if got != expected[seed]:
                    failures.append(("b-min-sep", seed))
                # Everybody reads the one shared corpus too.
                if fingerprint(dp.bnb_pld_from_transcript_handle(shared, GRAM, B, 1.0, CONFIG)) != bnb_expected:
                    failures.append(("bnb", seed))
                dp.drop_b_min_sep_transcript_corpus(handle)
        except Exception as error:  # noqa: BLE001 - reported below
            failures.append(error)

    threads = [threading.Thread(target=work, args=job) for job in jobs]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    dp.drop_bnb_transcript_corpus(shared)
    assert failures == []

