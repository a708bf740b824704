import os
import shutil
import subprocess
import sys

import pytest

# Results must not depend on how many workers the pool has: the same script run
# on one CPU and on every CPU prints the same bits.
SCRIPT = """
import kesto_accounting as dp
config = dp.DiscretizationConfig(discretization=1e-4)
base = dp.gaussian_pld(0.8, config)                # 10 000+ grid points: evaluated on the pool
subsampled = dp.poisson_pld(base, 0.05)
mixed = dp.parallel_poisson_gaussian_pld(1.2, 0.02, 3, config)
composed = subsampled.self_compose(300) | mixed.self_compose(7)
# Blocks of 3 and 4 steps: geometric convolutions split over the pool in 64 chunks.
allocated = dp.random_allocation_gaussian_pld(1.0, 7, 2, dp.DiscretizationConfig(max_conv_grid=4096))
for value in (base.delta_at(0.5), subsampled.epsilon_at(1e-6), composed.epsilon_at(1e-6),
              composed.delta_at(2.0), composed.beta_at(0.01), repr(composed),
              allocated.epsilon_at(1e-6), allocated.delta_at(1.0), repr(allocated)):
    print(value.hex() if isinstance(value, float) else value)
"""


def run(prefix, script=SCRIPT):
    env = {key: value for key, value in os.environ.items() if key in ("PATH", "PYTHONPATH", "HOME")}
    result = subprocess.run(prefix + [sys.executable, "-c", script], env=env, capture_output=True, text=True,
                            check=True, timeout=300)
    return result.stdout


@pytest.mark.skipif(shutil.which("taskset") is None or len(os.sched_getaffinity(0)) < 2,
                    reason="needs taskset and at least two CPUs")
def test_results_do_not_depend_on_the_worker_count():
    assert run(["taskset", "-c", "0"]) == run([])


# Balls-in-bins Monte Carlo: shards of 1024 samples, each from its own generator,
# are spread over however many workers there are.
BNB_SCRIPT = """
import kesto_accounting as dp
config = dp.DiscretizationConfig(mc_resolution=1e-4, seed=7)
gram = [1.0, 0.4, 0.0, 0.4, 0.4, 1.0, 0.4, 0.0, 0.0, 0.4, 1.0, 0.4, 0.4, 0.0, 0.4, 1.0]
pld = dp.bnb_mc_pld(gram, 4, 0.9, config)
for value in (pld.delta_at(0.0), pld.delta_at(1.5), pld.epsilon_at(1e-3), pld.mc_resolution, repr(pld)):
    print(value.hex() if isinstance(value, float) else value)
"""


@pytest.mark.skipif(shutil.which("taskset") is None or len(os.sched_getaffinity(0)) < 2,
                    reason="needs taskset and at least two CPUs")
def test_monte_carlo_results_do_not_depend_on_the_worker_count():
    assert run(["taskset", "-c", "0"], BNB_SCRIPT) == run([], BNB_SCRIPT)


# BandMF b-min-sep Monte Carlo, drawn directly and replayed from a corpus of the
# same seed: both are the same on one worker and on all of them.
B_MIN_SEP_SCRIPT = """
import kesto_accounting as dp
config = dp.DiscretizationConfig(discretization=1e-3, mc_resolution=2e-3)
coef = [1.0, 0.5, 0.25]
direct = dp.bandmf_b_min_sep_warm_mc_pld(coef, 20, 0.1, 0.9, config)
handle = dp.register_b_min_sep_transcript_corpus(coef, 20, 0.1, config.resolved_num_mc_samples, config.seed)
replayed = dp.bandmf_b_min_sep_pld_from_transcript_handle(handle, coef, 0.1, 0.9, config)
for pld in (direct, replayed):
    for value in (pld.delta_at(0.5), pld.epsilon_at(1e-2), pld.beta_at(0.01), pld.mc_resolution, repr(pld)):
        print(value.hex() if isinstance(value, float) else value)
"""


@pytest.mark.skipif(shutil.which("taskset") is None or len(os.sched_getaffinity(0)) < 2,
                    reason="needs taskset and at least two CPUs")
def test_b_min_sep_results_do_not_depend_on_the_worker_count():
    one_cpu = run(["taskset", "-c", "0"], B_MIN_SEP_SCRIPT)
    assert one_cpu == run([], B_MIN_SEP_SCRIPT)
    lines = one_cpu.splitlines()
    assert lines[:5] == lines[5:]  # the replay is the direct result
