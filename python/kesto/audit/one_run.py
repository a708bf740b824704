"""Audits in one training run: guesses on many canaries at once, counted against a privacy claim.

The adversary guesses "held in" on the ``k`` canaries scoring at least a
threshold, out of ``m`` canaries each held in with probability 1/2, and ``v``
of its guesses are right. Each function bounds the probability of ``v`` or more
right guesses under a privacy claim; a small probability rejects the claim.
"""

from __future__ import annotations

import math

import numpy as np
import numpy.typing as npt
from scipy import stats

from .trade_off import TradeOff

# Constraints of the f-DP bound kept per test (every one when there are fewer right guesses).
FDP_CONSTRAINTS = 256


def epsilon_delta_p_value(m: int, k: int, v: int, epsilon: float, delta: float) -> float:
    """The probability of ``v`` or more right guesses out of ``k`` under ``(epsilon, delta)``-DP.

    Steinke, Nasr and Jagielski (2023), "Privacy auditing with one (1) training
    run", Theorem 5.2: the right guesses are dominated by a binomial of rate
    ``e^epsilon / (1 + e^epsilon)``, plus ``2 m delta`` times the largest mean
    of the binomial's mass just below ``v``.
    """
    if v <= 0:
        return 1.0
    q = 1 / (1 + math.exp(-epsilon))
    tail = float(stats.binom.sf(v - 1, k, q))
    below = stats.binom.pmf(np.arange(v - 1, -1, -1), k, q)
    spread = float(np.max(np.cumsum(below) / np.arange(1, v + 1)))
    return min(1.0, tail + spread * delta * 2 * m)


def fdp_rejects(
    m: int, k: npt.NDArray[np.int64], v: npt.NDArray[np.int64], curve: TradeOff, level: float
) -> npt.NDArray[np.bool_]:
    """Whether each count of right guesses ``v`` of ``k`` is below ``level`` in probability under the curve ``f``.

    The argument, for an ``f``-DP mechanism: fix ``t`` and canary ``i``, and
    test "held in" by "``i`` is guessed, and ``t - 1`` or more of the other
    guesses are right" (a test on the output, the other canaries being known).
    Averaged over the canaries (``f`` is convex), its two error rates give
    ``E[W 1{W >= t}] <= (m/2) (1 - f(2 E[(k - W) 1{W >= t - 1}] / m))`` for the
    right guesses ``W``, the reconstruction argument of Mahloujifar, Melis and
    Chaudhuri (2024), "Auditing f-differential privacy in one run". The largest
    ``P[W >= v]`` these constraints allow is reached by putting mass ``P`` at
    ``v`` and, constraint by constraint downward, the least mass at ``t - 1``
    that meets constraint ``t``; when that needs more than probability 1,
    ``P[W >= v] < P``. Keeping only some constraints (at most
    :data:`FDP_CONSTRAINTS`, every one near ``v``, where they bind most, and
    geometrically sparser below) only loosens the bound.

    Args:
        m: Canaries in all.
        k: Guesses at each threshold.
        v: Right guesses at each threshold.
        curve: The claimed trade-off curve.
        level: The probability tested.

    Returns:
        One boolean per threshold: True where ``P[W >= v] < level`` under ``f``.
    """
    k = np.asarray(k, dtype=np.float64)
    v = np.asarray(v, dtype=np.float64)
    most = max(1.0, float(v.max(initial=1.0)))
    # Constraint t for each threshold, from v down to 1: the distances below v spread geometrically.
    distances = np.concatenate([[0.0], np.geomspace(1 / most, 1, FDP_CONSTRAINTS - 1)])
    ts = np.maximum(np.ceil(v[None, :] - np.outer(distances, np.maximum(v - 1, 0))), 1.0)
    right, wrong, total = v * level, (k - v) * level, np.full(v.shape, level)
    previous = np.full(v.shape, np.inf)
    rejected = np.zeros(v.shape, dtype=bool)
    with np.errstate(invalid="ignore"):  # past an unmeetable constraint (infinite mass)
        for t in ts:
            fresh = t < previous  # rounding may repeat a constraint
            previous = t
            share = np.minimum(1.0, 2 * right / m)
            need = np.where(share >= 1.0, np.inf, m / 2 * curve.alpha(1 - share))
            extra = np.where(fresh & (v > 0), np.maximum(0.0, (need - wrong) / (k - t + 1)), 0.0)
            right, wrong, total = right + (t - 1) * extra, wrong + (k - t + 1) * extra, total + extra
            # Infinite mass makes later arithmetic meaningless (inf - inf): the verdict is kept when reached.
            rejected |= total > 1
    return rejected & (v > 0)
