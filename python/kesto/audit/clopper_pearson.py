"""Clopper–Pearson bounds on a binomial rate, vectorized over counts."""

from __future__ import annotations

import numpy as np
import numpy.typing as npt
from scipy import stats

Floats = npt.NDArray[np.float64]


def upper(successes: npt.ArrayLike, trials: int, failure: npt.ArrayLike) -> Floats:
    """The rate that ``successes`` of ``trials`` exceed with probability at most ``failure`` (1 when all succeed)."""
    k = np.asarray(successes, dtype=np.float64)
    bound = stats.beta.ppf(1 - np.asarray(failure, dtype=np.float64), k + 1, np.maximum(trials - k, 1))
    return np.where(k >= trials, 1.0, bound)


def lower(successes: npt.ArrayLike, trials: int, failure: npt.ArrayLike) -> Floats:
    """The rate below which ``successes`` of ``trials`` fall with probability at most ``failure`` (0 for none)."""
    k = np.asarray(successes, dtype=np.float64)
    bound = stats.beta.ppf(np.asarray(failure, dtype=np.float64), np.maximum(k, 1), trials - k + 1)
    return np.where(k <= 0, 0.0, bound)
