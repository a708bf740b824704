"""A short use of kesto as a user's first session would make: the accountant, calibration,
and the command line. Run by test_fresh_install.py inside a bare system."""

import subprocess
import sys
from pathlib import Path

import dp_accounting

import kesto

accountant = kesto.PLDAccountant()
accountant.compose(dp_accounting.PoissonSampledDpEvent(0.01, dp_accounting.GaussianDpEvent(1.1)), 1000)
epsilon = accountant.get_epsilon(1e-5)
assert 1.4 < epsilon < 1.6, epsilon

result = kesto.calibrate.noise_multiplier(kesto.Poisson(0.01), target_epsilon=3.0, delta=1e-5, steps=1000)
assert result.epsilon <= 3.0 and 0.7 < result.value < 0.9, result

command = Path(sys.executable).with_name("kesto-accounting")
run = ["epsilon", "--rate", "0.01", "--steps", "1000", "--delta", "1e-5"]
shown = subprocess.run([command, *run, "--sigma", "1.1"], check=True, capture_output=True, text=True).stdout
assert shown.startswith("epsilon = 1.51538 at delta = 1e-05"), shown
refused = subprocess.run([command, *run, "--sigma", "-1"], capture_output=True, text=True)
assert refused.returncode == 2 and "--sigma must be" in refused.stderr, refused
print("smoke: accountant, calibration and command line work")
