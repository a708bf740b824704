"""Trade-off curves an audit tests against: Gaussian-DP, and the curve of an accounted run.

A curve ``f`` says: any test between a canary held in and held out that wrongly
flags a held-out canary with probability ``alpha`` misses a held-in one with
probability at least ``f(alpha)``. Each curve here gives ``f`` and its inverse,
vectorized; the accounted one is a lower bound on the run's curve, so a test
that rejects it rejects the run's own claim.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Protocol

import numpy as np
import numpy.typing as npt
from scipy import optimize, special, stats

import kesto_accounting as dp

Floats = npt.NDArray[np.float64]

# Lines read from an accounted PLD: half at epsilons spread evenly, half at deltas spread geometrically.
ACCOUNTED_LINES = 128
# The smallest delta whose epsilon is read: its lines matter only at false-positive rates below 1e-12,
# beyond what any audit resolves; the lines are better spent above it.
SMALLEST_DELTA = 1e-12
# Lines steeper than e^this are left out: they only matter at false-positive rates below any test's reach.
LARGEST_EPSILON = 200.0


class TradeOff(Protocol):
    """A trade-off curve ``f``: convex, non-increasing, ``f(alpha) <= 1 - alpha``."""

    def beta(self, alpha: npt.ArrayLike) -> Floats:
        """The least miss rate ``f(alpha)`` at each false-positive rate."""
        ...

    def alpha(self, beta: npt.ArrayLike) -> Floats:
        """The least false-positive rate at which the miss rate can be ``beta``: ``f^{-1}(beta)``."""
        ...


@dataclass(frozen=True)
class GaussianDP:
    """The curve of mu-Gaussian DP: ``f(alpha) = Phi(Phi^{-1}(1 - alpha) - mu)`` (Dong, Roth and Su 2019)."""

    mu: float

    def beta(self, alpha: npt.ArrayLike) -> Floats:
        # Phi(Phi^{-1}(1 - alpha) - mu), with 1 - alpha read as -Phi^{-1}(alpha): exact for tiny alpha.
        return np.asarray(special.ndtr(-special.ndtri(np.asarray(alpha, dtype=np.float64)) - self.mu))

    def alpha(self, beta: npt.ArrayLike) -> Floats:
        # The curve is symmetric: it is its own inverse.
        return self.beta(beta)


@dataclass(frozen=True)
class PiecewiseLinear:
    """A convex piecewise-linear curve through its vertices (``alphas`` ascending, ``betas`` descending)."""

    alphas: Floats
    betas: Floats

    def beta(self, alpha: npt.ArrayLike) -> Floats:
        return np.interp(np.asarray(alpha, dtype=np.float64), self.alphas, self.betas)

    def alpha(self, beta: npt.ArrayLike) -> Floats:
        # Past its first zero the curve stays at zero: the inverse reads the vertices up to it.
        end = int(np.argmax(self.betas <= 0)) + 1 if self.betas[-1] <= 0 else len(self.betas)
        return np.interp(np.asarray(beta, dtype=np.float64), self.betas[:end][::-1], self.alphas[:end][::-1])


def accounted_trade_off(pld: dp.Pld, lines: int = ACCOUNTED_LINES) -> PiecewiseLinear:
    """A lower bound on the trade-off curve of an accounted PLD.

    The PLD is ``(epsilon, delta(epsilon))``-DP at every epsilon, in both
    directions of the neighbouring relation, so its curve lies above each line
    ``1 - delta - e^epsilon alpha`` and ``e^-epsilon (1 - delta - alpha)``
    (Kairouz, Oh and Viswanath 2015); the curve returned is the upper envelope
    of these lines at ``lines`` epsilons: never above the PLD's own curve, and
    a convex curve as a test needs.
    """
    top = pld.epsilon_at(max(SMALLEST_DELTA, 2 * pld.infinity_mass))
    top = min(top, LARGEST_EPSILON) if math.isfinite(top) and top > 0 else LARGEST_EPSILON
    pairs = [(e, pld.delta_at(e)) for e in np.linspace(0.0, top, lines // 2)]
    for delta in np.geomspace(0.5, max(SMALLEST_DELTA, 2 * pld.infinity_mass), lines - lines // 2):
        epsilon = pld.epsilon_at(delta)
        if epsilon <= LARGEST_EPSILON:
            pairs.append((epsilon, delta))
    epsilons, deltas = np.array(pairs).T
    return envelope(
        np.concatenate([1 - deltas, np.exp(-epsilons) * (1 - deltas), [0.0]]),
        np.concatenate([np.exp(epsilons), np.exp(-epsilons), [0.0]]),
    )


def envelope(intercepts: Floats, slopes: Floats) -> PiecewiseLinear:
    """The upper envelope on [0, 1] of the lines ``intercept - slope * alpha``."""
    order = np.lexsort((-intercepts, -slopes))  # steepest first; of equal slopes, the highest first
    kept: list[int] = []
    for i in order:
        if kept and slopes[kept[-1]] == slopes[i]:
            continue
        while len(kept) >= 2 and _crossing(kept[-2], i, intercepts, slopes) <= _crossing(
            kept[-2], kept[-1], intercepts, slopes
        ):
            kept.pop()
        kept.append(i)
    kinks = [_crossing(a, b, intercepts, slopes) for a, b in zip(kept, kept[1:], strict=False)]
    alphas = np.unique(np.clip(np.concatenate([[0.0, 1.0], kinks]), 0.0, 1.0))
    values = np.max(intercepts[kept][None, :] - np.outer(alphas, slopes[kept]), axis=1)
    return PiecewiseLinear(alphas, np.clip(values, 0.0, 1.0))


def _crossing(a: int, b: int, intercepts: Floats, slopes: Floats) -> float:
    return float((intercepts[a] - intercepts[b]) / (slopes[a] - slopes[b]))


def gaussian_delta(mu: float, epsilon: float) -> float:
    """The delta of mu-Gaussian DP at ``epsilon`` (Dong, Roth and Su 2019, Corollary 2.13)."""
    return float(stats.norm.cdf(-epsilon / mu + mu / 2) - math.exp(epsilon) * stats.norm.cdf(-epsilon / mu - mu / 2))


def gaussian_mu(epsilon: float, delta: float) -> float:
    """The mu of the Gaussian-DP curve that is exactly ``(epsilon, delta)``-DP."""
    if gaussian_delta(1e-9, epsilon) >= delta:
        return 1e-9
    high = 1.0
    while gaussian_delta(high, epsilon) < delta:
        high *= 2
    return float(optimize.brentq(lambda mu: gaussian_delta(mu, epsilon) - delta, 1e-9, high, xtol=1e-15))


def gaussian_epsilon(mu: float, delta: float, tolerance: float = 1e-12) -> float:
    """The smallest epsilon at which mu-Gaussian DP has ``delta``, to ``tolerance`` and rounded down."""
    if mu <= 0 or gaussian_delta(mu, 0.0) <= delta:
        return 0.0
    high = 1.0
    while gaussian_delta(mu, high) > delta:
        high *= 2
    low, high = 0.0, high
    while high - low > tolerance * max(1.0, high):
        middle = (low + high) / 2
        low, high = (middle, high) if gaussian_delta(mu, middle) > delta else (low, middle)
    return low
